#include "platform/FocusGuard.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

FocusGuard::FocusGuard(QWidget *window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
}

FocusGuard::~FocusGuard()
{
    qApp->removeEventFilter(this);
}

namespace {

// The widget that a press on w gives the focus to, as QApplication chooses
// it, or null when the press moves no focus.
QWidget *ClickFocusTarget(QWidget *w)
{
    for (; w; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

} // namespace

FocusKeeper *FocusGuard::KeeperAgainst(QWidget *target, bool press)
{
    QWidget *focused = QApplication::focusWidget();
    auto *keeper = dynamic_cast<FocusKeeper *>(focused);
    if (!keeper || !target || focused == target || focused->isAncestorOf(target)
        || focused->window() != target->window())
        return nullptr;
    // A press moves the focus as a click does; a focus move wherever the
    // target takes it.
    QWidget *next = press ? ClickFocusTarget(target) : (target->focusPolicy() != Qt::NoFocus ? target : nullptr);
    if (!next || next == focused)
        return nullptr;
    return keeper->MayLoseFocusQuietly() ? nullptr : keeper;
}

bool FocusGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    // The press as the window system delivers it, to the window, before
    // Qt hands it to a widget and moves the focus.
    if (watched != m_window->windowHandle())
        return false;
    const auto *press = static_cast<QMouseEvent *>(event);
    QWidget *target = m_window->childAt(press->position().toPoint());
    if (!target)
        target = m_window;
    QWidget *focused = QApplication::focusWidget();
    auto *keeper = dynamic_cast<FocusKeeper *>(focused);
    if (!keeper || focused == target || focused->isAncestorOf(target))
        return false;
    QWidget *next = ClickFocusTarget(target);
    if (!next || next == focused)
        return false;
    return !keeper->MayLoseFocus();
}
