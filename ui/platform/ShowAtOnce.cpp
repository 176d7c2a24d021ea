#include "platform/ShowAtOnce.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

void ShowAtOnce(QWidget *window)
{
    window->show();
    SendToWindowSystemNow();
}

void SendToWindowSystemNow()
{
    // On X the requests wait in the connection's buffer until the event
    // loop flushes it; elsewhere the window system takes them as they come.
    // (The offscreen platform answers as X too, without a connection.)
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t *connection = x11->connection())
            xcb_flush(connection);
}
