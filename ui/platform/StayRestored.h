#pragma once

#include <QObject>

class QWidget;

// Keeps a dialog from being left minimized: a window manager may offer to
// minimize any window, and a minimized modal box, with no task bar to bring
// it back, strands the program behind it. When the window manager
// minimizes the dialog, it is restored at once, where it was, raised and
// active, and so is the window it belongs to if that went down with it.
class StayRestored : public QObject
{
    Q_OBJECT

public:
    // Watches dialog for as long as it lives.
    explicit StayRestored(QWidget *dialog);

    // Brings a minimized or hidden dialog back where it was, raised and active.
    static void Restore(QWidget *dialog);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_dialog;
    bool m_restoreQueued = false;
};
