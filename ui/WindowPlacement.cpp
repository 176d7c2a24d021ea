/*
 * Positions a window by a rule that works on its outer size, frame included. If no frame is known
 * yet, the window is placed without one, and the event filter places it once more when the margins
 * appear.
 */
#include "WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

WindowPlacement::WindowPlacement(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

QMargins WindowPlacement::margins() const
{
    const QRect frame = m_window->frameGeometry();
    const QRect client = m_window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void WindowPlacement::place(Rule rule)
{
    m_rule = std::move(rule);
    apply();
    m_waitingForFrame = m_placedWith.isNull();
}

void WindowPlacement::apply()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    m_placedWith = margins();
    // With margins of 4, 30, 4 and 4, a client of 298 by 213 counts as 306 by 247 for the rule.
    const QSize outer = m_window->size().grownBy(m_placedWith);
    const QPoint corner = m_rule(outer, screen);
    // The client rectangle is set rather than the frame's corner, so that no
    // window manager can read the position another way.
    m_window->setGeometry(QRect(corner + QPoint(m_placedWith.left(), m_placedWith.top()), m_window->size()));
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && m_waitingForFrame
        && (event->type() == QEvent::Paint || event->type() == QEvent::Move)) {
        const QMargins now = margins();
        if (!now.isNull()) {
            // Cleared before apply, because setGeometry can send a Move event that comes straight
            // back into this filter.
            m_waitingForFrame = false;
            if (now != m_placedWith)
                apply();
        }
    }
    return false;
}
