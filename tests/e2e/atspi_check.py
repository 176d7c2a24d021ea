#!/usr/bin/python3
"""What a screen reader finds of the running program over AT-SPI.

    atspi_check.py ROWS

The program runs with a book of ROWS contacts loaded, row r (from 0) being
"Voornaam<r>,Achternaam<r>,...,mail<r>@example.nl". This reads the main
window, the grid's cells through the table-cell interface, and edits the
postcode field through the editable-text interface, as assistive technology
does. Exits non-zero with a message on the first thing that is not so.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

APP_NAME = "Tarnwick 4"


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def expect(got, want, what):
    if got != want:
        fail(f"{what}: {got!r}, not {want!r}")


def wait(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        pump(0.05)
    fail(f"{what} within {seconds} s")


def pump(seconds):
    """Lets events arrive for a while."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.01)


def find_app():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP_NAME:
            return app
    return None


def descendants(node, depth=0):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child
        # The grid's cells are reached through its table interface only.
        if child.get_role() != Atspi.Role.TABLE and depth < 4:
            yield from descendants(child, depth + 1)


def listed_children(node):
    """The children a GetChildren call lists, as object paths."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    reply = bus.call_sync(node.app.bus_name, node.path, "org.a11y.atspi.Accessible", "GetChildren", None,
                          GLib.VariantType("(a(so))"), Gio.DBusCallFlags.NONE, 30000, None)
    bus.close_sync(None)
    return [path for _, path in reply.unpack()[0]]


def check_window(app):
    window = app.get_child_at_index(0)
    expect(window.get_role(), Atspi.Role.FRAME, "the main window's role")
    expect(window.get_name(), "Velquorn", "the main window's name")
    return window


def check_grid(window, rows):
    grid = next((c for c in descendants(window) if c.get_role() == Atspi.Role.TABLE), None)
    if grid is None:
        fail("no table in the main window")
    expect(grid.get_name(), "Contacten", "the grid's name")
    expect(Atspi.Table.get_n_rows(grid), rows, "the table's rows")
    expect(Atspi.Table.get_n_columns(grid), 7, "the table's columns")
    # A cell anywhere in the book knows where it is and what heads it.
    for row, column, text, header in [
        (0, 0, "Voornaam0", "Voornaam"),
        (rows // 2, 3, f"Woonplaats{rows // 2}", "Woonplaats"),
        (rows - 1, 6, f"mail{rows - 1}@example.nl", "Emailadres"),
    ]:
        cell = Atspi.Table.get_accessible_at(grid, row, column)
        if cell is None:
            fail(f"no cell at {row},{column}")
        expect(cell.get_role(), Atspi.Role.TABLE_CELL, "a cell's role")
        expect(cell.get_name(), text, f"the cell at {row},{column}")
        if "TableCell" not in cell.get_interfaces():
            fail(f"the cell at {row},{column} offers {cell.get_interfaces()}, no TableCell")
        ok, got_row, got_column = Atspi.TableCell.get_position(cell)
        expect((ok, got_row, got_column), (True, row, column), "the cell's position")
        expect(tuple(Atspi.TableCell.get_row_column_span(cell)), (row, column, 1, 1),
               "the cell's row, column and spans")
        headers = Atspi.TableCell.get_column_header_cells(cell)
        expect([(h.get_role(), h.get_name()) for h in headers],
               [(Atspi.Role.TABLE_COLUMN_HEADER, header)], "the cell's column header")
        expect(Atspi.TableCell.get_table(cell), grid, "the cell's table")
        expect(cell.get_parent(), grid, "the cell's parent")
        expect(cell.get_index_in_parent(), (row + 1) * 7 + column, "the cell's index in the table")
    # Listing the table's children lists the headers and the rows in view,
    # not a book's worth of cells.
    listed = listed_children(grid)
    first = Atspi.Table.get_accessible_at(grid, 0, 0)
    if not 14 <= len(listed) <= 7 * 40 or first.path not in listed:
        fail(f"the table lists {len(listed)} children (the first cell {'among' if first.path in listed else 'not among'} them)")
    return grid


def check_postcode(window):
    field = next((c for c in descendants(window)
                  if c.get_role() == Atspi.Role.TEXT and c.get_name() == "Postcode"), None)
    if field is None:
        fail("no postcode field")
    if "EditableText" not in field.get_interfaces():
        fail(f"the postcode field offers {field.get_interfaces()}, no EditableText")

    changes = []

    def on_change(event):
        if event.source == field:
            changes.append((event.type, event.detail1, event.detail2, event.any_data))

    listener = Atspi.EventListener.new(on_change)
    listener.register("object:text-changed")

    def text():
        return Atspi.Text.get_text(field, 0, -1)

    expect(text(), "       ", "the empty postcode field's text")
    # Setting the whole text is a paste: letters become capitals.
    Atspi.EditableText.set_text_contents(field, "1234 ab")
    wait(lambda: text() == "1234 AB", 5, "the postcode set to 1234 AB")
    # Inserting is typing: a letter refused where a digit belongs leaves
    # the field as it was.
    changes.clear()
    Atspi.EditableText.insert_text(field, 1, "x", 1)
    pump(0.5)
    expect(text(), "1234 AB", "the postcode after a refused letter")
    # Deleting one place is told as that one place.
    Atspi.EditableText.delete_text(field, 6, 7)
    wait(lambda: text() == "1234 A ", 5, "the postcode's last place deleted")
    wait(lambda: len(changes) >= 2, 5, "the text-change events of the deletion")
    kinds = sorted((kind, start, length, data) for kind, start, length, data in changes)
    expect(kinds, [("object:text-changed:delete", 6, 1, "B"), ("object:text-changed:insert", 6, 1, " ")],
           "the events of deleting one place")
    listener.deregister("object:text-changed")


def main():
    rows = int(sys.argv[1])
    Atspi.init()
    app = wait(find_app, 30, "the program on the accessibility bus")
    window = check_window(app)
    check_grid(window, rows)
    check_postcode(window)
    print("ok")


if __name__ == "__main__":
    main()
