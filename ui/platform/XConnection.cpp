/*
 * Reaches the X server through the connection Qt already holds, so nothing here opens or closes
 * one. Where Qt has none, the null passes on as a null screen or XCB_ATOM_NONE.
 */
#include "platform/XConnection.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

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

xcb_atom_t XAtom(const char *name)
{
    xcb_connection_t *connection = XConnection();
    if (!connection)
        return XCB_ATOM_NONE;
    // The 0 has the server create an unknown name.
    const XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
