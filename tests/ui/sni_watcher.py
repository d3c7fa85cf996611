#!/usr/bin/python3
"""A stand-in desktop tray for the tests, on the session bus it is given.

It owns org.kde.StatusNotifierWatcher (with a registered host, so Qt offers a
system tray) and org.freedesktop.Notifications (so tray messages can be
counted). Everything that happens is appended to the events file as one JSON
object per line. Commands come one per line on standard input:

  click LABEL   click the menu entry LABEL of the newest registered item
  activate      click the newest registered item's icon
  tooltip       write the newest item's tooltip title and text as an event
  menu          write the labels of the newest item's menu entries as an event

End of standard input or loss of the bus ends it.
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPS = "org.freedesktop.DBus.Properties"

WATCHER_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""

events_path = sys.argv[1]


def emit(**event):
    with open(events_path, "a", encoding="utf-8") as f:
        f.write(json.dumps(event, ensure_ascii=False) + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        return WATCHER_XML

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Qt passes a bus name; others pass an object path.
        if service.startswith("/"):
            service = sender
        service = str(service)
        bus = self.connection
        pid = int(bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                    "s", (sender,)))
        self.items.append(service)
        emit(event="item", service=service, pid=pid)
        self.StatusNotifierItemRegistered(service)

        # Like a real watcher, forget an item whose owner left the bus.
        def owner_changed(owner, service=service):
            if not owner and service in self.items:
                self.items.remove(service)
                emit(event="item_gone", service=service)
        bus.watch_name_owner(service, owner_changed)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        emit(event="notify", app=str(app), summary=str(summary), body=str(body),
             timeout=int(timeout))
        return self.next_id

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, nid):
        pass


def find_entry(layout, label):
    item_id, props, children = layout
    text = str(props.get("label", "")).replace("_", "")
    if text == label:
        return int(item_id)
    for child in children:
        found = find_entry(child, label)
        if found is not None:
            return found
    return None


def labels(layout):
    item_id, props, children = layout
    out = [str(props.get("label", "")).replace("_", "")] if item_id else []
    for child in children:
        out += labels(child)
    return out


def menu_object(bus, watcher):
    item = item_object(bus, watcher)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=PROPS)
    menu = bus.get_object(watcher.items[-1], menu_path)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                               dbus_interface="com.canonical.dbusmenu")
    return menu, layout


def item_object(bus, watcher):
    if not watcher.items:
        raise RuntimeError("no item registered")
    return bus.get_object(watcher.items[-1], "/StatusNotifierItem")


def command(bus, watcher, line):
    words = line.split(None, 1)
    if not words:
        return
    try:
        if words[0] == "click":
            menu, layout = menu_object(bus, watcher)
            entry = find_entry(layout, words[1])
            if entry is None:
                raise RuntimeError("no menu entry " + words[1])
            menu.Event(entry, "clicked", dbus.Int32(0), dbus.UInt32(0),
                       dbus_interface="com.canonical.dbusmenu")
            emit(event="clicked", label=words[1])
        elif words[0] == "menu":
            emit(event="menu", labels=labels(menu_object(bus, watcher)[1]))
        elif words[0] == "activate":
            item_object(bus, watcher).Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")
            emit(event="activated")
        elif words[0] == "tooltip":
            tip = item_object(bus, watcher).Get("org.kde.StatusNotifierItem", "ToolTip",
                                                dbus_interface=PROPS)
            emit(event="tooltip", title=str(tip[2]), text=str(tip[3]))
        else:
            raise RuntimeError("unknown command " + words[0])
    except Exception as e:  # reported to the test, which fails on it
        emit(event="error", command=line, error=str(e))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    watcher = Watcher(bus)
    Notifications(bus)
    names = [dbus.service.BusName(WATCHER, bus, do_not_queue=True),
             dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)]

    pending = [b""]

    def on_stdin(source, condition):
        data = os.read(source, 4096)
        if not data:
            loop.quit()
            return False
        pending[0] += data
        while b"\n" in pending[0]:
            line, pending[0] = pending[0].split(b"\n", 1)
            command(bus, watcher, line.decode().strip())
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    emit(event="ready")
    loop.run()
    del names


if __name__ == "__main__":
    main()
