#pragma once

#include <QString>

#include <exception>

class Prompts;

// The error box's text: a full stop is appended when the message is not
// empty and its last character comes after "." in the character set.
QString ErrorBoxText(const QString &message);

// Where every error that a command did not handle ends: the error box. Each
// handler that Qt calls runs inside Run(), so no exception crosses Qt's event
// loop; the program goes on with whatever state the command had reached.
class ErrorHandler
{
public:
    explicit ErrorHandler(Prompts &prompts) : m_prompts(prompts) {}

    // Shows the error box for a message.
    void Report(const QString &message);
    // Shows the error box for the exception being handled.
    void ReportCurrentException();

    template <class F>
    void Run(F &&f) noexcept
    {
        try {
            f();
        } catch (...) {
            ReportCurrentException();
        }
    }

private:
    Prompts &m_prompts;
};
