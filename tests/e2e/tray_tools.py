"""The desktop side of a tray, for the journeys: a StatusNotifierWatcher and a
com.canonical.dbusmenu client.

Run as a script, this file is the watcher: it owns org.kde.StatusNotifierWatcher on the
session bus and prints one line per event to standard output ("ready", then
"registered <sender> <service>"), flushing each, so the journey reads them as they happen.
The client side (DbusMenuClient, item properties) makes plain synchronous calls and needs
no main loop.
"""

import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"

# The interface, shared with the tray tests' watcher.
WATCHER_XML_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                                "status_notifier_watcher.xml")


def run_watcher():
    items = []
    loop = GLib.MainLoop()
    with open(WATCHER_XML_FILE, encoding="utf-8") as xml:
        info = Gio.DBusNodeInfo.new_for_xml(xml.read()).interfaces[0]

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may pass its object path instead of a bus name; then the sender is it.
            items.append(service if not service.startswith("/") else sender + service)
            print("registered %s %s" % (sender, service), flush=True)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (items[-1],)))
        invocation.return_value(None)

    def on_get(connection, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def on_bus(connection, _name):
        connection.register_object(WATCHER_PATH, info, on_call, on_get, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    def on_lost(_connection, _name):
        print("lost", flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    loop.run()


def _bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def item_property(service, prop, path="/StatusNotifierItem"):
    reply = _bus().call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (ITEM_INTERFACE, prop)),
                             GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()[0]


class DbusMenuClient:
    def __init__(self, service, path):
        self.service = service
        self.path = path

    def _call(self, method, params, reply_type):
        return _bus().call_sync(self.service, self.path, MENU_INTERFACE, method, params,
                                GLib.VariantType(reply_type) if reply_type else None,
                                Gio.DBusCallFlags.NONE, 10000, None)

    def layout(self):
        """The top level of the menu as a list of dicts: id, type, label, toggle-type,
        toggle-state, enabled, visible (the protocol's defaults filled in)."""
        reply = self._call("GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _revision, (_root_id, _root_props, kids) = reply.unpack()
        entries = []
        for kid in kids:
            item_id, props, _ = kid
            entries.append({
                "id": item_id,
                "type": props.get("type", "standard"),
                "label": props.get("label", ""),
                "toggle-type": props.get("toggle-type", ""),
                "toggle-state": props.get("toggle-state", -1),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
            })
        return entries

    def click(self, item_id):
        self._call("Event", GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0),
                                                    0)), None)


if __name__ == "__main__":
    if sys.argv[1:] == ["watcher"]:
        run_watcher()
    else:
        sys.exit("usage: tray_tools.py watcher")
