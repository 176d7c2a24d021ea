#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;

// The window manager's frame around a top-level window, as the window
// system tells it, and the requests that placing a window makes of the
// window manager. On X each is asked of the server at the moment of the
// call; elsewhere the toolkit's own account stands in.

// The frame's width on each side of a window, or null margins while the
// window has no frame or its frame is not complete yet.
QMargins KnownFrameMargins(const QRect &frame, const QRect &client);

// The frame around window as the window system holds it now; null margins
// while it has no frame or only part of one.
QMargins MeasuredFrame(const QWidget *window);

// The frame the window manager will give a window that is not mapped yet,
// asked of it beforehand (EWMH _NET_REQUEST_FRAME_EXTENTS) where it takes
// such requests; null margins where it does not, or does not answer within
// kFrameAnswerMs. A window manager that once leaves the request unanswered
// is not asked again.
QMargins FrameBeforeMapping(const QWidget *window);
constexpr int kFrameAnswerMs = 100;

// Asks the window manager itself to move a mapped window's client corner
// to at (root coordinates), where it takes such requests (EWMH
// _NET_MOVERESIZE_WINDOW): a window manager may refuse a window's own
// configure requests for its position (spectrwm does, for dialogs) and
// still take this one.
void RequestMove(const QWidget *window, QPoint at);

// Whether a mouse button is held (so a move may be the user's dragging),
// or the window system cannot tell.
bool PointerButtonMayBeHeld();
