#!/usr/bin/python3
# A stand-in for the desktop's notification service on the session bus
# (org.freedesktop.Notifications), as a notification daemon answers it.
#
# The test scripts it through standard input, one command a line:
#   invoke ID KEY     the user chose action KEY of notification ID (ActionInvoked)
#   close ID          notification ID went away, dismissed by the user
#   vanish            exit at once
# and reads what it was asked on standard output, one event a line:
#   ready NAME
#   Notify {"id": …, "app": …, "icon": …, "summary": …, "body": …,
#           "actions": […], "hints": {…}, "timeout": …}
#   done COMMAND
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "relvane-tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) if replaces else self.next_id
        if not replaces:
            self.next_id += 1
        say("Notify", json.dumps({
            "id": nid, "app": str(app), "icon": str(icon), "summary": str(summary),
            "body": str(body), "actions": [str(a) for a in actions],
            "hints": {str(k): str(v) for k, v in hints.items()}, "timeout": int(timeout),
        }, ensure_ascii=False))
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        say("CloseNotification", int(nid))
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say("taken", NAME)
        return 1
    loop = GLib.MainLoop()

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if not words:
            return True
        if words[0] == "invoke":
            service.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        elif words[0] == "close":
            service.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(2))
        elif words[0] == "vanish":
            sys.exit(0)
        say("done", words[0])
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    say("ready", NAME)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
