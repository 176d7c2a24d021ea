#include "platform/StayRestored.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

StayRestored::StayRestored(QWidget *dialog) : QObject(dialog), m_dialog(dialog)
{
    dialog->installEventFilter(this);
}

void StayRestored::Restore(QWidget *dialog)
{
    // Its owner first, so that the dialog ends up in front of it.
    QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!owner && dialog->windowHandle() && dialog->windowHandle()->transientParent())
        owner = QWidget::find(dialog->windowHandle()->transientParent()->winId());
    if (owner && owner != dialog && owner->isMinimized())
        owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
    if (dialog->isMinimized())
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

bool StayRestored::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dialog && event->type() == QEvent::WindowStateChange && m_dialog->isMinimized()
        && !m_restoreQueued) {
        // After the window manager has finished minimizing it.
        m_restoreQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_restoreQueued = false;
            if (m_dialog->isVisible() || m_dialog->isMinimized())
                Restore(m_dialog);
        });
    }
    return false;
}
