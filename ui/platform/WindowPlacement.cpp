#include "platform/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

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
    Apply();
    m_waitingForFrame = m_placedWith.isNull();
    m_settling = true;
}

void WindowPlacement::Apply()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    const QRect screen = m_area == Area::Free ? primary->availableGeometry() : primary->geometry();
    m_placedWith = Margins();
    const QSize outer = m_window->size().grownBy(m_placedWith);
    const QPoint corner = m_rule(outer, screen);
    // The client rectangle is set rather than the frame's corner, so that no
    // window manager can read the position another way.
    m_window->setGeometry(QRect(corner + QPoint(m_placedWith.left(), m_placedWith.top()), m_window->size()));
}

void WindowPlacement::PlaceEachShowing(Rule rule, Area area)
{
    m_rule = std::move(rule);
    m_area = area;
    m_placeEachShowing = true;
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && m_placeEachShowing && event->type() == QEvent::Show) {
        Apply();
        m_waitingForFrame = m_placedWith.isNull();
        m_settling = true;
    }
    // A window still laying itself out when it was placed (a box sizes
    // itself to its text as it shows) is placed again for its final size,
    // up to its first paint.
    if (watched == m_window && m_settling) {
        if (event->type() == QEvent::Resize)
            Apply();
        else if (event->type() == QEvent::Paint)
            m_settling = false;
    }
    if (watched == m_window && m_waitingForFrame
        && (event->type() == QEvent::Paint || event->type() == QEvent::Move)) {
        // A frame may be built in steps: the window is placed again for each
        // new frame, until one is seen again unchanged.
        const QMargins now = Margins();
        if (!now.isNull()) {
            if (now != m_placedWith)
                Apply();
            else
                m_waitingForFrame = false;
        } else if (event->type() == QEvent::Paint && !m_nudgeScheduled
                   && QGuiApplication::platformName() == QLatin1String("xcb")) {
            m_nudgeScheduled = true;
            QTimer::singleShot(kNudgeDelayMs, this, &WindowPlacement::Nudge);
        }
    }
    return false;
}

void WindowPlacement::Nudge()
{
    // A window manager that frames a window without moving it sends no word
    // of its new frame, and the toolkit goes on reporting none. Moving the
    // window there and back brings that word.
    if (!m_waitingForFrame || !m_window->isVisible())
        return;
    const QPoint pos = m_window->pos();
    m_window->move(pos + QPoint(0, 1));
    m_window->move(pos);
    // A busy window manager may frame the window only later.
    if (++m_nudges < kMaxNudges)
        QTimer::singleShot(kNudgeDelayMs, this, &WindowPlacement::Nudge);
}
