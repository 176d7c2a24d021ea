#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// The program's connection to the X server, or null on any other window
// system (the offscreen platform of the tests among them).
xcb_connection_t *XConnection();

// The connection's screen, whose root window holds the others; null off X.
const xcb_screen_t *XScreen();

// The atom of a name, interned on the program's connection; XCB_ATOM_NONE
// off X or when the server does not answer.
xcb_atom_t XAtom(const char *name);

// A reply of the X server, freed when it goes out of scope.
struct XReplyFree
{
    void operator()(void *reply) const { std::free(reply); }
};
template <class Reply>
using XReply = std::unique_ptr<Reply, XReplyFree>;
