#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

// The window manager's conventions (the Extended Window Manager Hints) on
// the program's X connection: their atoms interned once, for the calls of
// xcb-ewmh. Null off X or when the server did not answer.
xcb_ewmh_connection_t *Ewmh();

// The screen of the program's windows, as xcb-ewmh numbers screens.
constexpr int kEwmhScreen = 0;

// Whether the window manager says it knows hint (its _NET_SUPPORTED list),
// asked now: a window manager can be replaced while the program runs.
bool WindowManagerSupports(xcb_atom_t hint);
