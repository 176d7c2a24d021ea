#pragma once

#include <QString>

class QWidget;

// How the program asks and tells the user things: its message boxes and file
// dialogs. The window's commands go only through this, so that tests can
// answer for the user.
class Prompts
{
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Prompts() = default;

    // The information message: the application title, no icon, "OK".
    virtual void ShowMessage(QWidget *parent, const QString &text) = 0;
    // The confirmation box: "&Yes" and "&No"; Cancel when closed by its close box.
    virtual Answer Confirm(QWidget *parent, const QString &text) = 0;
    // The error box for an error that no command handled.
    virtual void ShowError(const QString &text) = 0;
    // The full path of the file chosen in the load or the save dialog, or an
    // empty string when the user cancelled it.
    virtual QString AskLoadFileName(QWidget *parent) = 0;
    virtual QString AskSaveFileName(QWidget *parent) = 0;
};

// The real message boxes and file dialogs.
class WidgetPrompts : public Prompts
{
public:
    void ShowMessage(QWidget *parent, const QString &text) override;
    Answer Confirm(QWidget *parent, const QString &text) override;
    void ShowError(const QString &text) override;
    QString AskLoadFileName(QWidget *parent) override;
    QString AskSaveFileName(QWidget *parent) override;
};
