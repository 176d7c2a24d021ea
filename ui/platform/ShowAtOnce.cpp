#include "platform/ShowAtOnce.h"

#include "platform/XConnection.h"

#include <QWidget>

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
    if (xcb_connection_t *connection = XConnection())
        xcb_flush(connection);
}
