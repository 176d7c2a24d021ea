#include "dialogs/ContactsFileDialog.h"

#include "platform/StayRestored.h"
#include "platform/WindowPlacement.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QGridLayout>
#include <QShowEvent>

namespace {

// The names the dialog shows hide the patterns. "*.CSV" is spelt out in
// every letter case because Linux file names are case-sensitive; as a list
// (not one bracket pattern) so the save dialog does not write the pattern
// over the extension of a typed name when the user picks the filter.
const QString kCsvFilter = QStringLiteral("Komma gescheiden bestand (CSV) (*.csv *.csV *.cSv *.cSV *.Csv *.CsV *.CSv *.CSV)");
const QString kAllFilter = QStringLiteral("Alle Bestanden(*)");

} // namespace

ContactsFileDialog::ContactsFileDialog(Kind kind, QWidget *parent) : QFileDialog(parent), m_kind(kind)
{
    setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails
               | QFileDialog::DontConfirmOverwrite);
    setNameFilters({kCsvFilter, kAllFilter});
    selectNameFilter(kCsvFilter);
    setModal(true);
    if (kind == Kind::Load) {
        setObjectName(QStringLiteral("LoadDialog"));
        setWindowTitle(QStringLiteral("Selecteer een CSV bestand"));
        setAcceptMode(QFileDialog::AcceptOpen);
        setFileMode(QFileDialog::ExistingFile);
        setSizeGripEnabled(false);
        m_readOnly = new QCheckBox(QStringLiteral("Open as &read-only"), this);
        m_readOnly->setObjectName(QStringLiteral("ReadOnly"));
        if (auto *grid = qobject_cast<QGridLayout *>(layout()))
            grid->addWidget(m_readOnly, grid->rowCount(), 1);
    } else {
        setObjectName(QStringLiteral("SaveDialog"));
        setWindowTitle(QStringLiteral("CSV bestand opslaan"));
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setDefaultSuffix(QStringLiteral("csv"));
    }
    m_placement = PlacedAndKeptRestored(this);
}

QStringList ContactsFileDialog::FilterNames()
{
    // The dialog trims the blank that ends the first name.
    return {QStringLiteral("Komma gescheiden bestand (CSV)"), QStringLiteral("Alle Bestanden")};
}

// Centred across with its top at a third of the free height, by its outer
// frame once the window manager has framed it.
void ContactsFileDialog::showEvent(QShowEvent *event)
{
    QFileDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (m_kind == Kind::Load)
        setFixedSize(size());
    m_placement->Place(&WindowPlacement::AtAThird, WindowPlacement::Area::Free);
}

void ContactsFileDialog::done(int result)
{
    // The name field's completion list can still be open when the dialog
    // ends: after a typed folder and Enter it opens again on the folder's
    // contents. Open, it holds the mouse until the dialog is destroyed, and
    // the first click in the main window after the dialog went would only
    // close it. It goes with the dialog.
    for (QCompleter *completer : findChildren<QCompleter *>()) {
        if (QAbstractItemView *list = completer->popup(); list && list->isVisible())
            list->hide();
    }
    QFileDialog::done(result);
}
