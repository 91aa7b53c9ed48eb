#!/usr/bin/python3
"""A stand-in desktop notification server on the bus at BUS_ADDRESS.

Usage: fake_notifications.py BUS_ADDRESS SHOWN_FILE READY_FILE
Each Notify call appends its application name, summary and body as one JSON line to
SHOWN_FILE and answers the id 7.
"""
import json
import sys
from gi.repository import Gio, GLib

address, shown_file, ready_file = sys.argv[1:4]
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def method(conn, sender, path, iface, name, params, invocation):
    app, _replaces, _icon, summary, body = params.unpack()[:5]
    with open(shown_file, "a") as f:
        f.write(json.dumps({"app": app, "summary": summary, "body": body}, ensure_ascii=False) + "\n")
    invocation.return_value(GLib.Variant("(u)", (7,)))


bus.register_object("/org/freedesktop/Notifications", node.interfaces[0], method, None, None)


def owned(*args):
    with open(ready_file, "w") as f:
        f.write("ready")


Gio.bus_own_name_on_connection(bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
