#!/usr/bin/python3
# A stand-in for the freedesktop desktop portal on the session bus, as much of
# it as push-to-talk uses: org.freedesktop.portal.GlobalShortcuts with its
# request objects and sessions, org.freedesktop.host.portal.Registry and the
# interface's version property.
#
# The test scripts it through standard input, one command a line:
#   session-code N          the next CreateSession answers with code N
#   session-handle KIND     the session handle travels as "string", "path" or "none"
#   list-trigger TEXT|-     ListShortcuts reports "ptt" bound to TEXT (- : nothing)
#   bind-code N             BindShortcuts answers with code N
#   bind-trigger TEXT|-|=   BindShortcuts assigns TEXT (- : no key, = : the preferred one)
#   press [SESSION|-] [ID]  Activated for SESSION (- : the newest) and ID (default ptt)
#   release [SESSION|-] [ID]
#   reassign TEXT           ShortcutsChanged: "ptt" is now TEXT
#   vanish                  exit at once, as a crashed portal does
# and reports what it was asked on standard output, one event a line.
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
GS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
REGISTRY = "org.freedesktop.host.portal.Registry"
PROPS = "org.freedesktop.DBus.Properties"


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass

    def answer_later(self, code, results):
        # The reply to the method carries the handle; the answer follows it.
        def fire():
            self.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            self.remove_from_connection()
            return False

        GLib.timeout_add(5, fire)


class Session(dbus.service.Object):
    def __init__(self, portal, bus, path, owner):
        super().__init__(bus, path)
        self.portal = portal
        self.path = path
        self.owner = owner

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        say("Close", self.path)
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}
        self.newest = ""
        self.session_code = 0
        self.handle_kind = "string"
        self.list_trigger = None
        self.bind_code = 0
        self.bind_trigger = "="
        self.bound = {}  # session path -> trigger description

    def request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % int(time.time() * 1000)))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        return Request(self.bus, path)

    @dbus.service.method(REGISTRY, in_signature="sa{sv}", out_signature="", sender_keyword="sender")
    def Register(self, app_id, options, sender=None):
        say("Register", app_id)

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == GS and name == "version":
            say("version")
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException(
            "no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == GS else {}

    @dbus.service.method(GS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        req = self.request(sender, options)
        token = str(options.get("session_handle_token", "s"))
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        say("CreateSession", path)
        if self.session_code != 0:
            req.answer_later(self.session_code, {})
            return req.path
        self.sessions[path] = Session(self, self.bus, path, sender)
        self.newest = path
        results = {}
        if self.handle_kind == "string":
            results["session_handle"] = dbus.String(path)
        elif self.handle_kind == "path":
            results["session_handle"] = dbus.ObjectPath(path)
        req.answer_later(0, results)
        return req.path

    def shortcut_list(self, trigger):
        opts = dbus.Dictionary({"description": "Push to talk"}, signature="sv")
        if trigger:
            opts["trigger_description"] = dbus.String(trigger)
        return dbus.Array([dbus.Struct(("ptt", opts), signature="sa{sv}")], signature="(sa{sv})")

    @dbus.service.method(GS, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session, options, sender=None):
        say("ListShortcuts", session)
        req = self.request(sender, options)
        results = {}
        if self.list_trigger:
            results["shortcuts"] = self.shortcut_list(self.list_trigger)
        req.answer_later(0, results)
        return req.path

    @dbus.service.method(GS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        preferred = ""
        ids = []
        for sid, opts in shortcuts:
            ids.append(str(sid))
            if sid == "ptt":
                preferred = str(opts.get("preferred_trigger", ""))
        say("BindShortcuts", session, ",".join(ids), "preferred=" + preferred)
        req = self.request(sender, options)
        if self.bind_code != 0:
            req.answer_later(self.bind_code, {})
            return req.path
        trigger = preferred if self.bind_trigger == "=" else self.bind_trigger
        if self.bind_trigger == "-":
            trigger = ""
        self.bound[str(session)] = trigger
        req.answer_later(0, {"shortcuts": self.shortcut_list(trigger)})
        return req.path

    @dbus.service.signal(GS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(GS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(GS, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session, shortcuts):
        pass

    def command(self, line):
        words = line.split()
        if not words:
            return
        cmd, args = words[0], words[1:]
        if cmd == "session-code":
            self.session_code = int(args[0])
        elif cmd == "session-handle":
            self.handle_kind = args[0]
        elif cmd == "list-trigger":
            self.list_trigger = None if args[0] == "-" else args[0]
        elif cmd == "bind-code":
            self.bind_code = int(args[0])
        elif cmd == "bind-trigger":
            self.bind_trigger = args[0]
        elif cmd in ("press", "release"):
            session = args[0] if args and args[0] != "-" else self.newest
            sid = args[1] if len(args) > 1 else "ptt"
            signal = self.Activated if cmd == "press" else self.Deactivated
            signal(dbus.ObjectPath(session), sid, dbus.UInt64(int(time.time() * 1000)),
                   dbus.Dictionary({}, signature="sv"))
        elif cmd == "reassign":
            self.ShortcutsChanged(dbus.ObjectPath(self.newest), self.shortcut_list(args[0]))
        elif cmd == "vanish":
            sys.stdout.flush()
            loop.quit()
            return
        else:
            say("unknown", cmd)
            return
        say("done", cmd)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus)
name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
loop = GLib.MainLoop()


def on_stdin(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    portal.command(line.strip())
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
say("ready", bus.get_unique_name())
loop.run()
