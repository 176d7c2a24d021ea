#include "platform/XConnection.h"

#include <QGuiApplication>

xcb_connection_t *XConnection()
{
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11->connection();
    return nullptr;
}

const xcb_screen_t *XScreen()
{
    xcb_connection_t *connection = XConnection();
    return connection ? xcb_setup_roots_iterator(xcb_get_setup(connection)).data : nullptr;
}
