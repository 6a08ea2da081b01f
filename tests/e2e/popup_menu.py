#!/usr/bin/env python3
"""The items of the next popup menu that a running program shows, as the accessibility bus
announces it: Qt leaves popup menus out of the tree's children, and tells of one with a
`showing` state change whose source holds the items.

    popup_menu.py PID SECONDS

prints "ready" once it listens, then one line per item of the first menu of process PID that
shows within SECONDS: "x y width height name" (screen pixels). Exit status 1: no menu came.
"""
import sys

import pyatspi
from gi.repository import GLib

pid, seconds = int(sys.argv[1]), float(sys.argv[2])
found = []


def on_showing(event):
    if found or not event.detail1:
        return
    menu = event.source
    try:
        if menu.get_process_id() != pid or "menu" not in menu.getRoleName():
            return
        items = []
        for item in menu:
            if item is None or not item.name:  # separators
                continue
            box = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            items.append(f"{box.x} {box.y} {box.width} {box.height} {item.name}")
    except Exception:  # a menu that went away while we looked
        return
    found.extend(items)
    pyatspi.Registry.stop()


pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
GLib.idle_add(lambda: print("ready", flush=True) and False)
pyatspi.Registry.start()
for line in found:
    print(line)
sys.exit(0 if found else 1)
