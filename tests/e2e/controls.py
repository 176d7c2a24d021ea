#!/usr/bin/python3
"""Where the running program's controls are, as it tells assistive technology.

    controls.py

Prints one line for each control of the main window ("Velquorn") that has
a name: its centre in the window's client area, its role and its name,
separated by tabs,

    X	Y	ROLE	NAME

as AT-SPI gives them on the session bus (the accessibility bus is found
through it). The scenarios click controls by these places, not by places
copied from the program's source. Exits non-zero with a message when the
window is not found within 20 s.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_check import APP_NAME, find_app  # noqa: E402

WINDOW_TITLE = "Velquorn"


def main_window():
    app = find_app()
    if app is None:
        return None
    for j in range(app.get_child_count()):
        window = app.get_child_at_index(j)
        if window is not None and window.get_name() == WINDOW_TITLE:
            return window
    return None


def named_controls(node, depth=0):
    """The named descendants of node, the grid's cells left out."""
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        role = child.get_role()
        name = child.get_name()
        if name and role not in (Atspi.Role.TABLE_CELL, Atspi.Role.COLUMN_HEADER, Atspi.Role.ROW_HEADER):
            yield child, name
        if role != Atspi.Role.TABLE:
            yield from named_controls(child, depth + 1)


def main():
    deadline = time.monotonic() + 20
    window = main_window()
    while window is None and time.monotonic() < deadline:
        time.sleep(0.1)
        window = main_window()
    if window is None:
        print(f"no window {WINDOW_TITLE!r} of {APP_NAME!r} on the accessibility bus", file=sys.stderr)
        return 1
    origin = window.get_extents(Atspi.CoordType.SCREEN)
    for control, name in named_controls(window):
        box = control.get_extents(Atspi.CoordType.SCREEN)
        if box.width <= 0 or box.height <= 0:
            continue
        x = box.x - origin.x + box.width // 2
        y = box.y - origin.y + box.height // 2
        print(x, y, control.get_role_name(), name, sep="\t")
    return 0


if __name__ == "__main__":
    sys.exit(main())
