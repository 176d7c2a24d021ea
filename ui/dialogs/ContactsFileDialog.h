#pragma once

#include <QFileDialog>

class QCheckBox;
class WindowPlacement;

// The load and save dialogs of the contacts file: Qt's own file dialog (a
// native one could not be driven by the tests), with the program's titles and
// filters, placed centred at a third of the free height of the screen.
class ContactsFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    enum class Kind { Load, Save };

    ContactsFileDialog(Kind kind, QWidget *parent = nullptr);

    // The two filters, as the dialog lists them.
    static QStringList FilterNames();

    // The load dialog's read-only check box; its state is not used.
    QCheckBox *ReadOnlyBox() const { return m_readOnly; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    Kind m_kind;
    QCheckBox *m_readOnly = nullptr;
    WindowPlacement *m_placement = nullptr;
};
