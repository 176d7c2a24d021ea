#include "platform/WindowFrame.h"

#include "platform/Ewmh.h"
#include "platform/XConnection.h"

#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <vector>

QMargins KnownFrameMargins(const QRect &frame, const QRect &client)
{
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    // While the window manager is still building its frame, the frame may be
    // smaller than the window it holds: that frame is not known yet.
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        return QMargins();
    return margins;
}

namespace {

xcb_window_t XWindowOf(const QWidget *window)
{
    return xcb_window_t(window->internalWinId());
}

QMargins MarginsOf(const xcb_ewmh_get_extents_reply_t &extents)
{
    return QMargins(int(extents.left), int(extents.top), int(extents.right), int(extents.bottom));
}

// The windows a frame hangs from: the root, and the virtual roots of a
// window manager that has them (EWMH _NET_VIRTUAL_ROOTS).
std::vector<xcb_window_t> Roots(xcb_ewmh_connection_t *ewmh)
{
    std::vector<xcb_window_t> roots{ewmh->screens[kEwmhScreen]->root};
    xcb_ewmh_get_windows_reply_t virtualRoots;
    if (xcb_ewmh_get_virtual_roots_reply(ewmh, xcb_ewmh_get_virtual_roots(ewmh, kEwmhScreen), &virtualRoots,
                                         nullptr)) {
        roots.insert(roots.end(), virtualRoots.windows, virtualRoots.windows + virtualRoots.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&virtualRoots);
    }
    return roots;
}

// The frame around a top-level X window as the window tree holds it at this
// moment: the frame's extents (EWMH _NET_FRAME_EXTENTS) where the window
// manager publishes them, else the window's ancestor just below the root,
// its border included.
QMargins MeasuredXFrame(xcb_ewmh_connection_t *ewmh, xcb_window_t window)
{
    xcb_connection_t *connection = ewmh->connection;
    const xcb_get_property_cookie_t extentsCookie = xcb_ewmh_get_frame_extents(ewmh, window);
    const std::vector<xcb_window_t> roots = Roots(ewmh);
    xcb_window_t outer = window;
    xcb_window_t parent = XCB_WINDOW_NONE;
    for (;;) {
        const XReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, outer), nullptr));
        if (!tree)
            break;
        parent = tree->parent;
        if (parent == XCB_WINDOW_NONE || std::find(roots.begin(), roots.end(), parent) != roots.end())
            break;
        outer = parent;
    }
    xcb_ewmh_get_extents_reply_t extents;
    const bool published = xcb_ewmh_get_frame_extents_reply(ewmh, extentsCookie, &extents, nullptr);
    // A window manager clears or zeroes the extents of a window it lets go
    // of, and a window it has not framed yet is its own outer window.
    if (outer != window && published)
        return MarginsOf(extents);
    if (outer == window || parent == XCB_WINDOW_NONE)
        return QMargins();

    const xcb_get_geometry_cookie_t frameCookie = xcb_get_geometry(connection, outer);
    const xcb_get_geometry_cookie_t clientCookie = xcb_get_geometry(connection, window);
    const xcb_translate_coordinates_cookie_t cornerCookie = xcb_translate_coordinates(connection, window, parent, 0, 0);
    const XReply<xcb_get_geometry_reply_t> frame(xcb_get_geometry_reply(connection, frameCookie, nullptr));
    const XReply<xcb_get_geometry_reply_t> client(xcb_get_geometry_reply(connection, clientCookie, nullptr));
    const XReply<xcb_translate_coordinates_reply_t> corner(
        xcb_translate_coordinates_reply(connection, cornerCookie, nullptr));
    if (!frame || !client || !corner)
        return QMargins();
    const int border = frame->border_width;
    return KnownFrameMargins(QRect(frame->x, frame->y, frame->width + 2 * border, frame->height + 2 * border),
                             QRect(corner->dst_x, corner->dst_y, client->width, client->height));
}

} // namespace

QMargins MeasuredFrame(const QWidget *window)
{
    // The toolkit keeps the frame it last measured until some notices of the
    // window manager come, and a box shown again can keep the frame it was
    // measured with while unframed (none) under the frame it has since got.
    // On X the frame is measured anew each time.
    if (xcb_ewmh_connection_t *ewmh = Ewmh()) {
        const xcb_window_t id = XWindowOf(window);
        return id ? MeasuredXFrame(ewmh, id) : QMargins();
    }
    return KnownFrameMargins(window->frameGeometry(), window->geometry());
}

QMargins FrameBeforeMapping(const QWidget *window)
{
    // Cleared once a window manager has left a request unanswered.
    static bool answers = true;
    xcb_ewmh_connection_t *ewmh = Ewmh();
    const xcb_window_t id = XWindowOf(window);
    if (!answers || !ewmh || !id || !WindowManagerSupports(ewmh->_NET_REQUEST_FRAME_EXTENTS))
        return QMargins();
    xcb_connection_t *connection = ewmh->connection;
    // Extents left from an earlier showing are not this showing's answer:
    // they go first, and the answer is the property set again.
    xcb_delete_property(connection, id, ewmh->_NET_FRAME_EXTENTS);
    xcb_ewmh_request_frame_extents(ewmh, kEwmhScreen, id);
    xcb_flush(connection);
    QElapsedTimer waited;
    waited.start();
    do {
        xcb_ewmh_get_extents_reply_t extents;
        if (xcb_ewmh_get_frame_extents_reply(ewmh, xcb_ewmh_get_frame_extents(ewmh, id), &extents, nullptr))
            return MarginsOf(extents);
        QThread::usleep(500);
    } while (waited.elapsed() < kFrameAnswerMs);
    answers = false;
    return QMargins();
}

void RequestMove(const QWidget *window, QPoint at)
{
    xcb_ewmh_connection_t *ewmh = Ewmh();
    const xcb_window_t id = XWindowOf(window);
    if (!ewmh || !id || !WindowManagerSupports(ewmh->_NET_MOVERESIZE_WINDOW))
        return;
    // Static gravity (the client's own corner), x and y given, from an
    // application.
    xcb_ewmh_request_moveresize_window(
        ewmh, kEwmhScreen, id, XCB_GRAVITY_STATIC, XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL,
        xcb_ewmh_moveresize_window_opt_flags_t(XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y),
        uint32_t(at.x()), uint32_t(at.y()), 0, 0);
    xcb_flush(ewmh->connection);
}

bool PointerButtonMayBeHeld()
{
    xcb_connection_t *connection = XConnection();
    const xcb_screen_t *screen = XScreen();
    if (!screen)
        return true;
    const XReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr));
    if (!pointer)
        return true;
    constexpr uint16_t kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;
    return pointer->mask & kButtons;
}
