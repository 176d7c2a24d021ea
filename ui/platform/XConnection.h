#pragma once

#include <xcb/xcb.h>

// The program's connection to the X server, or null on any other window
// system (the offscreen platform of the tests among them).
xcb_connection_t *XConnection();

// The connection's screen, whose root window holds the others; null off X.
const xcb_screen_t *XScreen();
