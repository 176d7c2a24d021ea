// The busy pointer during work that holds the event loop.

#include "platform/BusyPointer.h"

#include "platform/ShowAtOnce.h"

#include <QCursor>
#include <QGuiApplication>

BusyPointer::BusyPointer()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The work holds the event loop, which would send the change only after.
    SendToWindowSystemNow();
}

BusyPointer::~BusyPointer()
{
    QGuiApplication::restoreOverrideCursor();
}
