#include "platform/WindowPlacement.h"

#include "platform/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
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

QMargins WindowPlacement::Margins() const
{
    return MeasuredFrame(m_window);
}

QMargins WindowPlacement::AskedFrame() const
{
    return FrameBeforeMapping(m_window);
}

bool WindowPlacement::UserMayHaveMoved() const
{
    return PointerButtonMayBeHeld();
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
    // A window not mapped yet has no frame to measure: where the window
    // manager tells the frame it will give, the window is placed for it
    // from the start, and its frame need not be followed.
    QMargins frame = Margins();
    if (frame.isNull() && !m_window->testAttribute(Qt::WA_Mapped))
        frame = AskedFrame();
    Apply(frame);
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
    if (m_window->isVisible())
        RequestMove(m_window, m_requestedAt);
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
