#include "dialogs/ErrorHandler.h"

#include "widgets/CellText.h"
#include "dialogs/Prompts.h"

#include <new>
#include <stdexcept>

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ErrorHandler::Report(const QString &message)
{
    m_prompts.ShowError(ErrorBoxText(message));
}

void ErrorHandler::ReportCurrentException()
{
    // Reporting must not throw in turn: it runs where Qt called a handler.
    try {
        try {
            throw;
        } catch (const std::bad_alloc &) {
            Report(QStringLiteral("Out of memory"));
        } catch (const std::exception &e) {
            // Messages carry file names, which are bytes like the cells.
            Report(BytesToText(e.what()));
        } catch (...) {
            Report(QStringLiteral("Unknown error"));
        }
    } catch (...) {
    }
}
