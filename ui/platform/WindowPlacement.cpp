#include "platform/WindowPlacement.h"

#include "platform/XConnection.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

class EventLoopClock : public PlacementClock
{
public:
    void After(QObject *owner, int ms, std::function<void()> then) override
    {
        QTimer::singleShot(ms, owner, std::move(then));
    }
};

PlacementClock *g_clock = nullptr;

} // namespace

PlacementClock &PlacementClock::Current()
{
    static EventLoopClock eventLoop;
    return g_clock ? *g_clock : eventLoop;
}

void PlacementClock::Use(PlacementClock *clock)
{
    g_clock = clock;
}

WindowPlacement::WindowPlacement(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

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

// The windows a frame hangs from: the root, and the virtual roots of a
// window manager that has them (EWMH _NET_VIRTUAL_ROOTS).
std::vector<xcb_window_t> Roots(xcb_connection_t *connection, xcb_window_t root)
{
    static const xcb_atom_t virtualRoots = XAtom("_NET_VIRTUAL_ROOTS");
    std::vector<xcb_window_t> roots{root};
    if (virtualRoots == XCB_ATOM_NONE)
        return roots;
    const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, virtualRoots, XCB_ATOM_WINDOW, 0, 64), nullptr));
    if (reply && reply->format == 32) {
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
        roots.insert(roots.end(), windows, windows + xcb_get_property_value_length(reply.get()) / 4);
    }
    return roots;
}

// The frame around a top-level X window as the window tree holds it at this
// moment; null margins while the window has no frame or only part of one.
// The frame's extents (EWMH _NET_FRAME_EXTENTS) where the window manager
// publishes them, else the window's ancestor just below the root, its
// border included.
QMargins MeasuredFrameMargins(xcb_connection_t *connection, xcb_window_t window)
{
    static const xcb_atom_t extentsAtom = XAtom("_NET_FRAME_EXTENTS");
    const xcb_screen_t *screen = XScreen();
    if (!screen)
        return QMargins();
    const xcb_get_property_cookie_t extentsCookie =
        xcb_get_property(connection, 0, window, extentsAtom, XCB_ATOM_CARDINAL, 0, 4);
    const std::vector<xcb_window_t> roots = Roots(connection, screen->root);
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
    const XReply<xcb_get_property_reply_t> extents(xcb_get_property_reply(connection, extentsCookie, nullptr));
    QMargins margins;
    bool published = false;
    // A window manager clears or zeroes the extents of a window it lets go
    // of, and a window it has not framed yet is its own outer window.
    if (outer != window && extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
        const auto *sides = static_cast<const uint32_t *>(xcb_get_property_value(extents.get()));
        // Left, right, top, bottom.
        margins = QMargins(int(sides[0]), int(sides[2]), int(sides[1]), int(sides[3]));
        published = true;
    }
    if (published || outer == window || parent == XCB_WINDOW_NONE)
        return margins;

    const xcb_get_geometry_cookie_t frameCookie = xcb_get_geometry(connection, outer);
    const xcb_get_geometry_cookie_t clientCookie = xcb_get_geometry(connection, window);
    const xcb_translate_coordinates_cookie_t cornerCookie =
        xcb_translate_coordinates(connection, window, parent, 0, 0);
    const XReply<xcb_get_geometry_reply_t> frame(xcb_get_geometry_reply(connection, frameCookie, nullptr));
    const XReply<xcb_get_geometry_reply_t> client(xcb_get_geometry_reply(connection, clientCookie, nullptr));
    const XReply<xcb_translate_coordinates_reply_t> corner(
        xcb_translate_coordinates_reply(connection, cornerCookie, nullptr));
    if (frame && client && corner) {
        const int border = frame->border_width;
        margins = KnownFrameMargins(QRect(frame->x, frame->y, frame->width + 2 * border, frame->height + 2 * border),
                                    QRect(corner->dst_x, corner->dst_y, client->width, client->height));
    }
    return margins;
}

// Whether the window manager takes EWMH _NET_MOVERESIZE_WINDOW requests.
bool TakesMoveRequests(xcb_connection_t *connection, const xcb_screen_t *screen)
{
    static const xcb_atom_t supported = XAtom("_NET_SUPPORTED");
    static const xcb_atom_t moveResize = XAtom("_NET_MOVERESIZE_WINDOW");
    if (supported == XCB_ATOM_NONE || moveResize == XCB_ATOM_NONE)
        return false;
    const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen->root, supported, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const auto *end = atoms + xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, end, moveResize) != end;
}

// Asks the window manager itself to move a mapped window's client corner to
// `at` (root coordinates): a window manager may refuse a window's own
// configure requests for its position (spectrwm does, for dialogs) and still
// take this request.
void RequestMove(xcb_window_t window, QPoint at)
{
    xcb_connection_t *connection = XConnection();
    const xcb_screen_t *screen = XScreen();
    if (!connection || !screen || !TakesMoveRequests(connection, screen))
        return;
    static const xcb_atom_t moveResize = XAtom("_NET_MOVERESIZE_WINDOW");
    // Static gravity (the client's own corner), x and y given, from an
    // application.
    constexpr uint32_t kStaticGravity = 10;
    constexpr uint32_t kXAndY = (1u << 8) | (1u << 9);
    constexpr uint32_t kFromApplication = 1u << 12;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = moveResize;
    message.data.data32[0] = kStaticGravity | kXAndY | kFromApplication;
    message.data.data32[1] = static_cast<uint32_t>(at.x());
    message.data.data32[2] = static_cast<uint32_t>(at.y());
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

} // namespace

QMargins WindowPlacement::Margins() const
{
    // The toolkit keeps the frame it last measured until some notices of the
    // window manager come, and a box shown again can keep the frame it was
    // measured with while unframed (none) under the frame it has since got.
    // On X the frame is measured anew each time.
    if (xcb_connection_t *connection = XConnection()) {
        const WId window = m_window->internalWinId();
        return window ? MeasuredFrameMargins(connection, xcb_window_t(window)) : QMargins();
    }
    return KnownFrameMargins(m_window->frameGeometry(), m_window->geometry());
}

bool WindowPlacement::UserMayHaveMoved() const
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

QPoint WindowPlacement::Centred(QSize outer, QRect area)
{
    return area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
}

QPoint WindowPlacement::CentredClamped(QSize outer, QRect area)
{
    return area.topLeft()
           + QPoint(std::max(0, (area.width() - outer.width()) / 2), std::max(0, (area.height() - outer.height()) / 2));
}

QPoint WindowPlacement::AtAThird(QSize outer, QRect area)
{
    return area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 3);
}

void WindowPlacement::Place(Rule rule, Area area)
{
    m_rule = std::move(rule);
    m_area = area;
    Start();
}

void WindowPlacement::PlaceEachShowing(Rule rule, Area area)
{
    m_rule = std::move(rule);
    m_area = area;
    m_placeEachShowing = true;
}

void WindowPlacement::Start()
{
    ++m_showing;
    m_watching = true;
    m_settling = true;
    m_placings = 0;
    m_correction = QPoint();
    Apply(Margins());
    CheckFrameLater(m_showing);
}

QSize WindowPlacement::KeptSize() const
{
    return m_window->size().expandedTo(m_window->minimumSize()).boundedTo(m_window->maximumSize());
}

bool WindowPlacement::AtKeptSize() const
{
    return m_window->size() == KeptSize();
}

void WindowPlacement::Apply(QMargins frame)
{
    QScreen *primary = QGuiApplication::primaryScreen();
    const QRect screen = m_area == Area::Free ? primary->availableGeometry() : primary->geometry();
    m_placedWith = frame;
    const QSize size = KeptSize();
    const QPoint corner = m_rule(size.grownBy(m_placedWith), screen);
    // The client rectangle is set rather than the frame's corner, so that no
    // window manager can read the position another way.
    m_placedAt = corner + QPoint(m_placedWith.left(), m_placedWith.top());
    // Asked for where a window manager that puts the window off by a
    // constant from where it was asked (Window Maker: by its frame's border)
    // puts it at the rule's place.
    m_requestedAt = m_placedAt + m_correction;
    m_window->setGeometry(QRect(m_requestedAt, size));
    if (m_window->isVisible() && XConnection()) {
        if (const WId window = m_window->internalWinId())
            RequestMove(xcb_window_t(window), m_requestedAt);
    }
    AwaitSettling();
}

void WindowPlacement::AwaitSettling()
{
    // The frame is final once it stays as it is for a while; a window whose
    // frame is still not known by then is left as it is too.
    const int placement = ++m_placement;
    PlacementClock::Current().After(this, kSettledFrameMs, [this, placement] {
        if (placement == m_placement)
            m_watching = false;
    });
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    const QEvent::Type type = event->type();
    if (m_placeEachShowing && type == QEvent::Show)
        Start();
    if (!m_watching || (type != QEvent::Resize && type != QEvent::Move && type != QEvent::Paint))
        return false;
    // While the window manager holds the window at a size it will not keep,
    // the frame reported around it is no measure of the real one.
    if (!AtKeptSize())
        return false;
    // A window still laying itself out when it was placed (a box sizes
    // itself to its text as it shows) is placed again for its final size,
    // up to its first paint.
    if (m_settling && type == QEvent::Resize) {
        Apply(Margins());
        return false;
    }
    if (type == QEvent::Paint)
        m_settling = false;
    // Moved under the frame it was placed with: the user dragged it, and
    // it is theirs from now on. With no button held, though, no one dragged
    // it: the window manager moved it as it mapped the window, by a
    // placement policy of its own or by reading the position asked for as
    // the frame's corner (a box shown again is placed with the frame it
    // had), and the window is placed again.
    const QMargins frame = Margins();
    if (type == QEvent::Move && !m_placedWith.isNull() && frame == m_placedWith
        && m_window->geometry().topLeft() != m_placedAt) {
        if (!UserMayHaveMoved() && m_placings < kMaxPlacings) {
            ++m_placings;
            // Put a pixel or two off from where it was asked: the window
            // manager's own offset (a frame's border), made up for from now
            // on. Farther is a placement of its own, which asking again
            // answers.
            const QPoint off = m_window->geometry().topLeft() - m_requestedAt;
            if (std::abs(off.x()) <= kMaxOffset && std::abs(off.y()) <= kMaxOffset)
                m_correction -= off;
            Apply(frame);
        } else {
            m_watching = false;
        }
        return false;
    }
    // The window is placed again for each new frame, until a frame has
    // stayed unchanged for a while; a maximized, full-screen or minimized
    // window is the window manager's to place.
    FollowFrame(frame);
    return false;
}

void WindowPlacement::FollowFrame(QMargins frame)
{
    if (frame.isNull())
        return;
    if (frame != m_placedWith && m_placings < kMaxPlacings
        && !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
        ++m_placings;
        Apply(frame);
    }
}

void WindowPlacement::CheckFrameLater(int showing)
{
    // A window manager may frame a window without moving it, and so without
    // any word to the window: the frame is looked at now and then too, for as
    // long as new frames are followed.
    PlacementClock::Current().After(this, kFrameCheckMs, [this, showing] {
        if (showing != m_showing || !m_watching)
            return;
        if (m_window->isVisible() && AtKeptSize())
            FollowFrame(Margins());
        CheckFrameLater(showing);
    });
}
