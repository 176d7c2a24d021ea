/*
 * Brings minimized dialogs back along two paths that meet in RestoreSoon: the toolkit's state
 * change, heard by each guard's event filter, and on X a new WM_STATE, heard by one native filter
 * for all guards. RestoreSoon waits for the event loop and then looks at the dialog afresh, asking
 * the X server where the toolkit does not call it minimized. Guards enter the shared list when
 * made and leave it when destroyed, so the native filter meets living guards only.
 */
#include "platform/StayRestored.h"

#include "platform/Ewmh.h"
#include "platform/WindowPlacement.h"
#include "platform/XConnection.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

// IconicState as the ICCCM numbers it in the first item of WM_STATE.
constexpr uint32_t kIconicState = 3;

xcb_atom_t WmStateAtom()
{
    static const xcb_atom_t atom = XAtom("WM_STATE");
    return atom;
}

// Asks the window manager to bring a window back and make it active, as a
// pager or task bar asks (EWMH _NET_ACTIVE_WINDOW).
void AskActive(xcb_window_t window)
{
    xcb_ewmh_connection_t *ewmh = Ewmh();
    if (!ewmh)
        return;
    xcb_ewmh_request_change_active_window(ewmh, kEwmhScreen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_WINDOW_NONE);
    xcb_flush(ewmh->connection);
}

} // namespace

// Hears the window manager change a watched dialog's X state, for all the
// watched dialogs at once; in the application's filters only while there
// are any.
class WindowStateWatch : public QAbstractNativeEventFilter
{
public:
    static WindowStateWatch &Instance()
    {
        static WindowStateWatch watch;
        return watch;
    }

    void Add(StayRestored *guard)
    {
        // Tested before the guard is added: only the first one installs the filter.
        if (m_guards.empty())
            QCoreApplication::instance()->installNativeEventFilter(this);
        m_guards.push_back(guard);
    }

    void Remove(StayRestored *guard)
    {
        // Off X the guard was never added, and this erases nothing.
        m_guards.erase(std::remove(m_guards.begin(), m_guards.end(), guard), m_guards.end());
        if (m_guards.empty() && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks an event another client sent; masked off, 0x9c counts as 0x1c, a
        // property notice, too.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->state != XCB_PROPERTY_NEW_VALUE || notify->atom != WmStateAtom())
            return false;
        for (StayRestored *guard : m_guards) {
            // internalWinId is 0 until the dialog has a native window, and unlike winId does not
            // make one.
            const WId window = guard->m_dialog->internalWinId();
            if (window && notify->window == window)
                guard->RestoreSoon();
        }
        return false;
    }

private:
    std::vector<StayRestored *> m_guards;
};

StayRestored::StayRestored(QWidget *dialog) : QObject(dialog), m_dialog(dialog)
{
    dialog->installEventFilter(this);
    if (XConnection())
        WindowStateWatch::Instance().Add(this);
}

StayRestored::~StayRestored()
{
    WindowStateWatch::Instance().Remove(this);
}

void StayRestored::Restore(QWidget *dialog)
{
    // Its owner first, so that the dialog ends up in front of it.
    QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    // A dialog without a parent widget may still be tied to an owner through its native window;
    // find gives null when that window is no widget's.
    if (!owner && dialog->windowHandle() && dialog->windowHandle()->transientParent())
        owner = QWidget::find(dialog->windowHandle()->transientParent()->winId());
    if (owner && owner != dialog && owner->isMinimized())
        owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
    // Only the minimized bit is cleared, so a maximized dialog comes back maximized.
    if (dialog->isMinimized())
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

bool StayRestored::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_dialog && event->type() == QEvent::WindowStateChange && m_dialog->isMinimized())
        RestoreSoon();
    return false;
}

void StayRestored::RestoreSoon()
{
    // One minimizing may be heard along both paths; the second notice finds a restore queued and
    // adds none.
    if (m_restoreQueued)
        return;
    // After the window manager has finished minimizing it, and after the
    // toolkit has read what it did.
    m_restoreQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before restoring, so that a minimizing heard during the restore can queue
        // another.
        m_restoreQueued = false;
        if (m_dialog->isMinimized()) {
            // A dialog the program itself has hidden is not visible and stays hidden, whatever its
            // WM_STATE.
            Restore(m_dialog);
        } else if (m_dialog->isVisible() && IconicByWindowManager()) {
            // Minimized where the toolkit cannot tell: the toolkit would
            // neither map it again nor ask for it.
            Restore(m_dialog);
            AskActive(xcb_window_t(m_dialog->internalWinId()));
        }
    });
}

bool StayRestored::IconicByWindowManager() const
{
    xcb_connection_t *connection = XConnection();
    const WId window = m_dialog->internalWinId();
    if (!connection || !window)
        return false;
    const xcb_atom_t state = WmStateAtom();
    // Reads one 32-bit item. A window without the property yields format 0, which counts as not
    // iconic.
    const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, xcb_window_t(window), state, state, 0, 1), nullptr));
    return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4
           && *static_cast<const uint32_t *>(xcb_get_property_value(reply.get())) == kIconicState;
}

void StayRestored::BringBackTheModalBox(QWidget *window, const QEvent *event)
{
    if (event->type() != QEvent::WindowActivate)
        return;
    QWidget *modal = QApplication::activeModalWidget();
    // Put off until the activation under way has been handled; with the box as the timer's
    // context, the call is dropped if the box is destroyed first.
    if (modal && modal != window && (modal->isMinimized() || !modal->isActiveWindow()))
        QTimer::singleShot(0, modal, [modal] { Restore(modal); });
}

WindowPlacement *PlacedAndKeptRestored(QWidget *dialog)
{
    // No pointer is kept: the guard is the dialog's child and is deleted with it.
    new StayRestored(dialog);
    return new WindowPlacement(dialog);
}
