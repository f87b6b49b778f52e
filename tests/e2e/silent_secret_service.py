#!/usr/bin/python3
"""A Secret Service that takes its name on the session bus and never answers a call, as the
keyring does while its unlock prompt waits for the person. Prints "ready" once it owns the name
and "call METHOD" for each call it holds.
"""
import sys

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
</node>
"""

held = []  # unanswered calls stay alive, so no error reply goes out


def on_call(connection, sender, path, interface, method, parameters, invocation):
    held.append(invocation)
    print("call " + method, flush=True)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACES).interfaces[0]
    connection.register_object("/org/freedesktop/secrets", info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("could not own " + name, file=sys.stderr, flush=True)
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()
