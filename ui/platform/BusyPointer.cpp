// The busy pointer during long work.

#include "platform/BusyPointer.h"

#include "platform/ShowAtOnce.h"

#include <QCursor>
#include <QGuiApplication>

BusyPointer::BusyPointer()
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // At once, before the work's first moment.
    SendToWindowSystemNow();
}

BusyPointer::~BusyPointer()
{
    QGuiApplication::restoreOverrideCursor();
}
