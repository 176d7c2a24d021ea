/*
 * Turns each prompt into a modal dialog that lives for one call: built, run with exec() and
 * destroyed before the method returns. The caller waits for the user while exec() keeps events
 * running. The two file name methods share one helper, and the error box, given no parent, looks
 * for its owner itself.
 */
#include "dialogs/Prompts.h"

#include "dialogs/ContactsFileDialog.h"
#include "dialogs/MessageDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QWindow>

void WidgetPrompts::ShowMessage(QWidget *parent, const QString &text)
{
    MessageDialog box(MessageDialog::Kind::Information, text, parent);
    box.exec();
}

Prompts::Answer WidgetPrompts::Confirm(QWidget *parent, const QString &text)
{
    MessageDialog box(MessageDialog::Kind::Confirmation, text, parent);
    box.exec();
    // Taken from the box, since exec() returns Rejected for both No and Cancel.
    return box.Chosen();
}

void WidgetPrompts::ShowError(const QString &text)
{
    const auto box = MakeErrorBox(text);
    // A dialog of the window it speaks for, for the window manager.
    QWidget *owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
    // Forces the native window to exist before the box is shown; until then windowHandle() would
    // be null and no transient parent could be set.
    box->winId();
    if (owner && owner->windowHandle() && box->windowHandle())
        box->windowHandle()->setTransientParent(owner->windowHandle());
    box->exec();
}

namespace {

QString AskFileName(ContactsFileDialog::Kind kind, QWidget *parent)
{
    ContactsFileDialog dialog(kind, parent);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

QString WidgetPrompts::AskLoadFileName(QWidget *parent)
{
    return AskFileName(ContactsFileDialog::Kind::Load, parent);
}

QString WidgetPrompts::AskSaveFileName(QWidget *parent)
{
    return AskFileName(ContactsFileDialog::Kind::Save, parent);
}
