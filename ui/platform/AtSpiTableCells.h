#pragma once

#include <QList>
#include <QString>

class QAccessibleInterface;

// Table cells over AT-SPI. Qt's own bridge to AT-SPI (6.4) does not carry
// the table-cell interface, so a screen reader could not ask a cell for its
// row, its column or its column header without walking the table. Once
// assistive technology turns accessibility on, this takes the bridge's
// messages first: it answers org.a11y.atspi.TableCell (and its properties)
// for every cell that has QAccessibleTableCellInterface, adds it to the
// cell's interfaces, and hands every other message on to Qt unchanged.
//
// It also answers GetChildren for a table that says which of its children
// are shown (ShownChildren): a book of millions of rows would otherwise be
// listed cell by cell in one reply.
//
// And it treats a reader's actions as input: while background work runs
// they wait, as keys and clicks do, and are answered after it; a press or a
// focus move obeys the focus rule of a click (FocusGuard::KeeperAgainst),
// the refusal told once the call has its answer.
//
// This reaches into the bridge's private layout (the name of its bus
// connection, the scheme of its object paths, one virtual object for all
// of them), so it is built only for the Qt versions whose bridge it was
// written against; built for another, it does nothing.
//
// Call once, after the application object exists; idempotent.
void ServeTableCellsOverAtSpi();

// Empty once the bridge's messages are taken, else why they are not (yet):
// accessibility is off, the Qt version is not one this was built for, or
// the bridge is not laid out as expected.
QString TableCellsOverAtSpiMissing();

// An accessible table whose children are too many to list at once: the
// indexes of the children worth listing (those on screen).
class ShownChildren
{
public:
    virtual ~ShownChildren() = default;
    virtual QList<int> ShownChildIndexes() const = 0;
};
