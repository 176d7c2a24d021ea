#include "platform/WindowPlacement.h"

#include "platform/XConnection.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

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

QMargins WindowPlacement::Margins() const
{
    return KnownFrameMargins(m_window->frameGeometry(), m_window->geometry());
}

bool WindowPlacement::UserMayHaveMoved() const
{
    xcb_connection_t *connection = XConnection();
    const xcb_screen_t *screen = XScreen();
    if (!screen)
        return true;
    xcb_query_pointer_reply_t *pointer =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (!pointer)
        return true;
    constexpr uint16_t kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;
    const bool held = pointer->mask & kButtons;
    std::free(pointer);
    return held;
}

QPoint WindowPlacement::Centred(QSize outer, QRect area)
{
    return area.topLeft() + QPoint((area.width() - outer.width()) / 2, (area.height() - outer.height()) / 2);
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
    m_nudges = 0;
    m_nudgeScheduled = false;
    Apply();
}

QSize WindowPlacement::KeptSize() const
{
    return m_window->size().expandedTo(m_window->minimumSize()).boundedTo(m_window->maximumSize());
}

bool WindowPlacement::AtKeptSize() const
{
    return m_window->size() == KeptSize();
}

void WindowPlacement::Apply()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    const QRect screen = m_area == Area::Free ? primary->availableGeometry() : primary->geometry();
    m_placedWith = Margins();
    const QSize size = KeptSize();
    const QPoint corner = m_rule(size.grownBy(m_placedWith), screen);
    // The client rectangle is set rather than the frame's corner, so that no
    // window manager can read the position another way.
    m_placedAt = corner + QPoint(m_placedWith.left(), m_placedWith.top());
    m_window->setGeometry(QRect(m_placedAt, size));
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
        Apply();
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
    if (type == QEvent::Move && !m_placedWith.isNull() && Margins() == m_placedWith
        && m_window->geometry().topLeft() != m_placedAt) {
        if (!UserMayHaveMoved() && m_placings < kMaxPlacings) {
            ++m_placings;
            Apply();
        } else {
            m_watching = false;
        }
        return false;
    }
    // The window is placed again for each new frame, until a frame has
    // stayed unchanged for a while; a maximized, full-screen or minimized
    // window is the window manager's to place.
    if (!FollowFrame() && type == QEvent::Paint && !m_nudgeScheduled
        && QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_nudgeScheduled = true;
        const int showing = m_showing;
        PlacementClock::Current().After(this, kNudgeDelayMs, [this, showing] {
            if (showing == m_showing)
                Nudge();
        });
    }
    return false;
}

bool WindowPlacement::FollowFrame()
{
    const QMargins now = Margins();
    if (now.isNull())
        return false;
    if (now != m_placedWith && m_placings < kMaxPlacings
        && !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
        ++m_placings;
        Apply();
    }
    return true;
}

void WindowPlacement::Nudge()
{
    // A window manager that frames a window without moving it sends no word
    // of its new frame, and the toolkit goes on reporting none. Moving the
    // window there and back brings that word.
    if (!m_watching || !m_window->isVisible())
        return;
    if (AtKeptSize()) {
        if (FollowFrame())
            return;
        const QPoint pos = m_window->pos();
        m_window->move(pos + QPoint(0, 1));
        m_window->move(pos);
    }
    // A busy window manager may frame the window only later.
    if (++m_nudges < kMaxNudges) {
        const int showing = m_showing;
        PlacementClock::Current().After(this, kNudgeDelayMs, [this, showing] {
            if (showing == m_showing)
                Nudge();
        });
    }
}
