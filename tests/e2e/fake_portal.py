"""A stand-in for the desktop portal's Settings interface on a private session bus.

It answers the appearance colour scheme only, starting from the value given on
the command line, and lets the harness change it through one extra method,
SetColorScheme(u), which emits SettingChanged as the real portal does when the
user switches between light and dark. It prints "ready" once it owns its name.
"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.halvorn.E2E.Appearance"
APPEARANCE = "org.freedesktop.appearance"
COLOR_SCHEME = "color-scheme"

INTERFACES = Gio.DBusNodeInfo.new_for_xml(f"""
<node>
  <interface name="{SETTINGS}">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="{CONTROL}">
    <method name="SetColorScheme">
      <arg type="u" name="value" direction="in"/>
    </method>
  </interface>
</node>
""").interfaces


class Portal:
    def __init__(self, color_scheme):
        self.color_scheme = color_scheme

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if interface == CONTROL:
            (self.color_scheme,) = parameters.unpack()
            connection.emit_signal(None, OBJECT_PATH, SETTINGS, "SettingChanged",
                                   GLib.Variant("(ssv)", (APPEARANCE, COLOR_SCHEME, GLib.Variant("u", self.color_scheme))))
            return invocation.return_value(None)
        namespace, key = parameters.unpack()
        if (namespace, key) != (APPEARANCE, COLOR_SCHEME):
            return invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        value = GLib.Variant("u", self.color_scheme)
        # Version 1's Read wraps the value in a second variant; ReadOne does not.
        if method == "Read":
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))

    def property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    def acquired(self, connection, name):
        print("ready", flush=True)

    def bus_ready(self, connection, name):
        for interface in INTERFACES:
            connection.register_object(OBJECT_PATH, interface, self.call, self.property, None)


def main():
    portal = Portal(int(sys.argv[1]))
    loop = GLib.MainLoop()
    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
                     portal.bus_ready, portal.acquired, lambda *args: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
