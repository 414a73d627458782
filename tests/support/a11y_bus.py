#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""a11y_bus.py SESSION A11Y [--silent]: the session bus's side of a desktop's accessibility, as at-spi does it.

On the session bus at address SESSION, owns org.a11y.Bus: its org.a11y.Status says accessibility
is enabled, and GetAddress names the accessibility bus A11Y. When A11Y is a working bus, owns
org.a11y.atspi.Registry there too, as at-spi's registry does, and reports each client of that bus:
"client NAME PID T" when it connects and "gone NAME T" when it leaves, T on the system's monotonic
clock. With --silent, A11Y is a bus that does not answer, only handed out. Prints "ready" once
it owns its names.
"""

import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_XML = """<node>
  <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="read"/>
    <property name="ScreenReaderEnabled" type="b" access="read"/>
  </interface>
</node>"""
REGISTRY_XML = """<node><interface name="org.a11y.atspi.Socket">
  <method name="Embed"><arg type="(so)" direction="in"/><arg type="(so)" direction="out"/></method>
</interface></node>"""
ROOT = "/org/a11y/atspi/accessible/root"


def connect(address):
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def own(connection, name):
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", (name, 4)), None,
                                 Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        sys.exit("cannot own " + name)


def report_clients(connection):
    def on_owner(_c, _sender, _path, _interface, _signal, parameters):
        name, _old, new = parameters.unpack()
        if not name.startswith(":") or name == connection.get_unique_name():
            return
        if not new:
            print("gone %s %.6f" % (name, time.monotonic()), flush=True)
            return
        try:
            pid = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                       GLib.Variant("(s)", (name,)), None,
                                       Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        except GLib.Error:
            pid = 0  # gone already
        print("client %s %d %.6f" % (name, pid, time.monotonic()), flush=True)

    connection.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", "/org/freedesktop/DBus", None,
                                Gio.DBusSignalFlags.NONE, on_owner)


def main():
    session_address, a11y_address = sys.argv[1:3]
    session = connect(session_address)

    def on_bus_call(_c, _sender, _path, _interface, _method, _args, invocation):
        invocation.return_value(GLib.Variant("(s)", (a11y_address,)))

    def on_status(_c, _sender, _path, _interface, _name):
        return GLib.Variant("b", True)

    info = Gio.DBusNodeInfo.new_for_xml(BUS_XML)
    session.register_object("/org/a11y/bus", info.interfaces[0], on_bus_call, None, None)
    session.register_object("/org/a11y/bus", info.interfaces[1], None, on_status, None)
    own(session, "org.a11y.Bus")

    if "--silent" not in sys.argv[3:]:
        a11y = connect(a11y_address)
        def on_embed(connection, _sender, _path, _interface, _method, _args, invocation):
            print("embedded", flush=True)
            invocation.return_value(
                GLib.Variant("((so))", ((connection.get_unique_name(), ROOT),)))

        registry = Gio.DBusNodeInfo.new_for_xml(REGISTRY_XML)
        a11y.register_object(ROOT, registry.interfaces[0], on_embed, None, None)
        own(a11y, "org.a11y.atspi.Registry")
        report_clients(a11y)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
