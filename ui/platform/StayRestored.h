#pragma once

#include <QObject>

class QWidget;
class WindowPlacement;

// Keeps a dialog from being left minimized: a window manager may offer to
// minimize any window, and a minimized modal box, with no task bar to bring
// it back, strands the program behind it. When the window manager
// minimizes the dialog, it is restored at once, where it was, raised and
// active, and so is the window it belongs to if that went down with it.
//
// Some window managers minimize a window without a word the toolkit reads
// (matchbox marks it iconic but never hidden, and leaves it mapped under an
// unmapped frame): the dialog's X state is watched too, and such a dialog
// is asked back from the window manager as a pager would. One filter of the
// window system's events serves every watched dialog.
class StayRestored : public QObject
{
    Q_OBJECT

public:
    // Watches dialog for as long as it lives.
    explicit StayRestored(QWidget *dialog);
    ~StayRestored() override;

    // Brings a minimized or hidden dialog back where it was, raised and active.
    static void Restore(QWidget *dialog);
    // For a window's event: brought to the front while a box of the program
    // waits for an answer, the box comes back in front of it, also from a
    // minimized state.
    static void BringBackTheModalBox(QWidget *window, const QEvent *event);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class WindowStateWatch;

    void RestoreSoon();
    // Whether the window manager holds the dialog iconic (its X WM_STATE).
    bool IconicByWindowManager() const;

    QWidget *m_dialog;
    bool m_restoreQueued = false;
};

// Gives a dialog of the program what each of its windows needs of the
// desktop: a placement, which the dialog's showings give their rule, and
// the guard that keeps it from being left minimized. Both live as long as
// the dialog.
WindowPlacement *PlacedAndKeptRestored(QWidget *dialog);
