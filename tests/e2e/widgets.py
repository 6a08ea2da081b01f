#!/usr/bin/env python3
"""Where a widget of a running program is on the screen, found on the accessibility bus by its
role and name: what the end-to-end tests look at before they click.

    widgets.py PID ROLE [NAME]

prints "x y width height" (screen pixels) of the first widget of process PID that is showing and
enabled, whose role is ROLE ("push button", "label", "text", ...) and whose name is exactly NAME
(any name when NAME is left out).
Exit status 1: no such widget yet; 2: the program is not on the accessibility bus yet.
"""
import sys

import pyatspi

MAX_DEPTH = 40


def usable(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_ENABLED)


def find(node, role, name, depth=0):
    if node is None or depth > MAX_DEPTH:
        return None
    try:
        if node.getRoleName() == role and name in (None, node.name) and usable(node):
            return node
        # Hidden parts of the window (the login panel after a login) hold nothing to click.
        if depth > 1 and not node.getState().contains(pyatspi.STATE_SHOWING):
            return None
        for child in node:
            found = find(child, role, name, depth + 1)
            if found is not None:
                return found
    except Exception:  # a widget that went away while we looked
        return None
    return None


def main():
    pid, role = int(sys.argv[1]), sys.argv[2]
    name = sys.argv[3] if len(sys.argv) > 3 else None
    program = None
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is not None and application.get_process_id() == pid:
                program = application
                break
        except Exception:
            continue
    if program is None:
        return 2
    widget = find(program, role, name)
    if widget is None:
        return 1
    try:
        box = widget.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(box.x, box.y, box.width, box.height)
    except NotImplementedError:  # the application itself has no place on the screen
        print(0, 0, 0, 0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
