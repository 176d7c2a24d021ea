#pragma once

#include <QObject>

class QWidget;

// A control that may refuse to give up the keyboard focus.
class FocusKeeper
{
public:
    virtual ~FocusKeeper() = default;
    // Whether the focus may move to another control of the window now. A
    // refusal is reported by the control itself.
    virtual bool MayLoseFocus() = 0;
    // The same question, the refusal not reported yet: ReportKeptFocus
    // reports it, later.
    virtual bool MayLoseFocusQuietly() = 0;
    virtual void ReportKeptFocus() = 0;
};

// The one place where a window asks its focused control whether the focus may
// leave, for mouse presses: a press on another control of the window that
// would take the focus is swallowed when the control refuses, before the
// other control sees it. Assistive technology's presses and focus moves ask
// through KeeperAgainst. Tab and moves by the program are the control's own
// (FocusKeeper widgets handle focusNextPrevChild and focusOutEvent).
class FocusGuard : public QObject
{
    Q_OBJECT

public:
    explicit FocusGuard(QWidget *window);
    ~FocusGuard() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // The focused control that refuses, now, to let the focus go to target,
    // for assistive technology's presses (press) and focus moves, which obey
    // the rule that mouse presses obey; null when the focus may go, or would
    // not move. The refusal is not reported yet.
    static FocusKeeper *KeeperAgainst(QWidget *target, bool press);

private:
    QWidget *m_window;
};
