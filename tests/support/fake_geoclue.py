#!/usr/bin/python3
"""A stand-in GeoClue 2 service on the bus of DBUS_STARTER/argv, for the location tests.

Usage: fake_geoclue.py BUS_ADDRESS MODE READY_FILE
MODE: "fix" answers a fix at 51.50735, -0.12776 with accuracy 35 at 1740816930.75;
"deny" refuses Start with AccessDenied; "silent" never produces a fix.
"""
import sys
from gi.repository import Gio, GLib

address, mode, ready_file = sys.argv[1:4]
XML = """
<node>
  <interface name="org.freedesktop.GeoClue2.Manager"><method name="GetClient"><arg type="o" direction="out"/></method></interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/><method name="Stop"/>
    <property name="Location" type="o" access="read"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/><property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/><property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
state = {"started": False, "props": {}}
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def method(conn, sender, path, iface, name, params, invocation):
    if name == "GetClient":
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/GeoClue2/Client/1",)))
    elif name == "Start" and mode == "deny":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "denied")
    else:
        state["started"] = state["started"] or name == "Start"
        invocation.return_value(None)


def get_prop(conn, sender, path, iface, name):
    values = {"Latitude": GLib.Variant("d", 51.50735), "Longitude": GLib.Variant("d", -0.12776),
              "Accuracy": GLib.Variant("d", 35.0), "Timestamp": GLib.Variant("(tt)", (1740816930, 750000))}
    if name == "Location":
        fix = state["started"] and mode == "fix"
        return GLib.Variant("o", "/org/freedesktop/GeoClue2/Location/1" if fix else "/")
    if name in values:
        return values[name]
    return state["props"].get(name)


def set_prop(conn, sender, path, iface, name, value):
    state["props"][name] = value
    return True


bus.register_object("/org/freedesktop/GeoClue2/Manager", node.interfaces[0], method, get_prop, set_prop)
bus.register_object("/org/freedesktop/GeoClue2/Client/1", node.interfaces[1], method, get_prop, set_prop)
bus.register_object("/org/freedesktop/GeoClue2/Location/1", node.interfaces[2], method, get_prop, set_prop)


def owned(*args):
    with open(ready_file, "w") as f:
        f.write("ready")


Gio.bus_own_name_on_connection(bus, "org.freedesktop.GeoClue2", Gio.BusNameOwnerFlags.NONE, owned, None)
GLib.MainLoop().run()
