#!/usr/bin/python3
# A small org.kde.StatusNotifierWatcher for the tray tests. It prints "WATCHER READY" once it
# owns its name, and "REGISTERED <service> <sender>" for every item that registers.
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
# The interface, shared with the journeys' watcher.
XML_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support",
                        "status_notifier_watcher.xml")

items = []


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        service = parameters.unpack()[0]
        items.append(service)
        print("REGISTERED", service, sender, flush=True)
        connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_get(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    with open(XML_FILE, encoding="utf-8") as xml:
        info = Gio.DBusNodeInfo.new_for_xml(xml.read()).interfaces[0]
    connection.register_object(PATH, info, on_call, on_get, None)
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", (NAME, 4)),  # DO_NOT_QUEUE
                                 GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        print("could not own", NAME, file=sys.stderr, flush=True)
        return 1
    print("WATCHER READY", flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
