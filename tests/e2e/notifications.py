#!/usr/bin/python3
# A stand-in for the desktop's notification service on the run's private session bus: each
# notification becomes one JSON line (app, summary, body) in the file named by the argument.
# Prints "ready" once it owns the service's name.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface>
</node>
"""

record = sys.argv[1]
sent = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global sent
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        return
    app, _, _, summary, body, _, _, _ = parameters.unpack()
    with open(record, "a", encoding="utf-8") as out:
        out.write(json.dumps({"app": app, "summary": summary, "body": body}) + "\n")
    sent += 1
    invocation.return_value(GLib.Variant("(u)", (sent,)))


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
