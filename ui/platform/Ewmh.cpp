#include "platform/Ewmh.h"

#include "platform/XConnection.h"

#include <algorithm>

xcb_ewmh_connection_t *Ewmh()
{
    // The atoms are interned on first use, in one round trip, and held for
    // the life of the program's one connection.
    static xcb_ewmh_connection_t ewmh = {};
    static const bool ready = [] {
        xcb_connection_t *connection = XConnection();
        if (!connection)
            return false;
        xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(connection, &ewmh);
        return cookies && xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr) != 0;
    }();
    return ready ? &ewmh : nullptr;
}

bool WindowManagerSupports(xcb_atom_t hint)
{
    xcb_ewmh_connection_t *ewmh = Ewmh();
    if (!ewmh || hint == XCB_ATOM_NONE)
        return false;
    xcb_ewmh_get_atoms_reply_t supported;
    if (!xcb_ewmh_get_supported_reply(ewmh, xcb_ewmh_get_supported(ewmh, kEwmhScreen), &supported, nullptr))
        return false;
    const bool listed = std::find(supported.atoms, supported.atoms + supported.atoms_len, hint)
                        != supported.atoms + supported.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    return listed;
}
