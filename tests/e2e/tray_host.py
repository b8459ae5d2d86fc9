#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher on the session bus of $DBUS_SESSION_BUS_ADDRESS, for tests of
the tray: it takes the registrations of tray items and says whether a host (the panel that draws
their icons) is registered, as a desktop's watcher does.

Commands on standard input, one a line:
  host on     a host registers (StatusNotifierHostRegistered)
  host off    the host goes away (StatusNotifierHostUnregistered)
  leave       the watcher gives up its bus name, as when the panel ends
  sync        asks every registered item a property twice, one question after the other
Prints "ready" once it owns the name, "item SERVICE" for each item that registers, and
"done COMMAND" once a command is carried out. An item's program answers on its main loop, after
what the bus brought it before the question: once "done sync" is printed, the program has taken
every change said before, and had its own question about the host answered.
Run with Debian's python3 (python3-gi).
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
# One question to an item's program, answered at once; the room is for a loaded machine.
SYNC_MS = 10000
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


def ask_items(then):
    """Asks each item its Id in turn, then calls `then`. An answer comes back after this
    watcher's own main loop has answered what the program asked it before answering."""
    pending = list(items)

    def next_item():
        if not pending:
            then()
            return
        service, slash, path = pending.pop(0).partition("/")
        bus.call(service, "/" + path if slash else "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), None,
                 Gio.DBusCallFlags.NONE, SYNC_MS, None, answered)

    def answered(connection, result):
        try:
            connection.call_finish(result)
        except GLib.Error as error:  # the item has gone: what it had taken no longer matters
            print(f"tray_host: {error.message}", file=sys.stderr, flush=True)
        next_item()

    next_item()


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
    elif command == "sync":
        # The first round lets the program take the change and ask about it; the second
        # reaches it after this watcher has answered that question.
        ask_items(lambda: ask_items(lambda: say("done sync")))
        return True
    say(f"done {command}")
    return True


info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object(PATH, info, on_call, on_get, None)
owner = Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, lambda *_: say("ready"), None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
loop = GLib.MainLoop()
loop.run()
