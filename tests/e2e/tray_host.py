#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher on the session bus of $DBUS_SESSION_BUS_ADDRESS, for tests of
the tray: it takes the registrations of tray items and says whether a host (the panel that draws
their icons) is registered, as a desktop's watcher does.

Commands on standard input, one a line:
  host on     a host registers (StatusNotifierHostRegistered)
  host off    the host goes away (StatusNotifierHostUnregistered)
  leave       the watcher gives up its bus name, as when the panel ends
Prints "ready" once it owns the name, and "item SERVICE" for each item that registers.
Run with Debian's python3 (python3-gi).
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = f"""<node><interface name="{NAME}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""

host = "--host" in sys.argv[1:]
items = []
bus = Gio.DBusConnection.new_for_address_sync(
    GLib.getenv("DBUS_SESSION_BUS_ADDRESS"),
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def say(line):
    print(line, flush=True)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item names its object path, or its bus name (then the path is the usual one).
        item = service if not service.startswith("/") else sender + service
        items.append(item)
        connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        say(f"item {item}")
    invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host)
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    return GLib.Variant("i", 0)


def set_host(on):
    global host
    host = on
    bus.emit_signal(None, PATH, NAME, "StatusNotifierHostRegistered" if on else "StatusNotifierHostUnregistered", None)
    changed = GLib.Variant("(sa{sv}as)", (NAME, {"IsStatusNotifierHostRegistered": GLib.Variant("b", on)}, []))
    bus.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged", changed)


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command = line.strip()
    if command in ("host on", "host off"):
        set_host(command == "host on")
    elif command == "leave":
        Gio.bus_unown_name(owner)
    say(f"done {command}")
    return True


info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object(PATH, info, on_call, on_get, None)
owner = Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, lambda *_: say("ready"), None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
loop = GLib.MainLoop()
loop.run()
