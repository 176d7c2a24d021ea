/*
 * Builds the About box with a fixed size and fixed positions for its contents, then only shows and
 * hides it. A showing that the program itself starts goes through showEvent to FormShow, which has
 * the window placed by one of two rules, chosen by a flag that the first showing clears. The OK
 * button and reject both end in hide, so the object and its controls are still there for the next
 * showing.
 */
#include "Unit2.h"

#include "BuildFacts.h"

#include "widgets/Controls.h"
#include "platform/Fonts.h"
#include "platform/StayRestored.h"
#include "platform/WindowPlacement.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, QPoint at)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(at);
    label->adjustSize();
    return label;
}

// A transparent picture rather than a null icon, because a window without an icon of its own takes
// the application's.
QIcon NoIcon()
{
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint),
      m_placement(PlacedAndKeptRestored(this))
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setWindowIcon(NoIcon());
    setModal(false);
    // Qt quits when the last visible window with this attribute closes; without it, an About box
    // left open does not keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(298, 213);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFont(WindowFont());

    Panel1 = new BevelPanel(BevelPanel::Bevel::LoweredRaised, this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 281, 161);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/images/torch.xpm")));
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setAccessibleName(QString::fromUtf8(kProductName));

    ProductName = MakeLabel(Panel1, "ProductName", QString::fromUtf8(kProductName), {88, 16});
    Version = MakeLabel(Panel1, "Version", QStringLiteral("Version ") + QString::fromUtf8(kProductVersion), {88, 40});
    Copyright = MakeLabel(Panel1, "Copyright", QStringLiteral("Copyright \u00A9 2026 Tarnwick"), {8, 80});
    Comments = new QLabel(QStringLiteral("Een adresboek voor \u00E9\u00E9n gebruiker: contacten invoeren, "
                                         "aanpassen en als CSV bestand bewaren."),
                          Panel1);
    Comments->setObjectName(QStringLiteral("Comments"));
    Comments->setWordWrap(true);
    Comments->setFixedWidth(249);
    Comments->move(8, 104);
    // The height comes from wrapping the text at 249 pixels, so the text and word wrap must be set
    // first.
    Comments->setFixedHeight(Comments->heightForWidth(249));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true);
    OKButton->setFocus(Qt::OtherFocusReason);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(OKButton); });
}

void TAboutBox::ShowAndRaise()
{
    // Also out of a minimized state, where it was.
    StayRestored::Restore(this);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimized box is restored; the
    // box is then not placed again and stays where it was.
    if (!event->spontaneous())
        FormShow(this);
    OKButton->setFocus(Qt::ActiveWindowFocusReason);
}

void TAboutBox::FormShow(QObject *)
{
    // Later showings: centred across, the top at a third of the free height,
    // unclamped. The first showing instead centres the box, clamped at 0.
    const bool centre = m_centreOnce;
    m_centreOnce = false;
    m_placement->Place(centre ? &WindowPlacement::CentredClamped : &WindowPlacement::AtAThird);
}

void TAboutBox::OKButtonClick(QObject *)
{
    hide();
}

// QDialog's close handling ends here too. Only hiding means that no result is set and no rejected
// signal goes out.
void TAboutBox::reject()
{
    hide();
}

void TAboutBox::keyPressEvent(QKeyEvent *event)
{
    // QDialog answers Escape by calling reject, which would hide the box, so the key stops here.
    // Other keys go on to the base class, where Enter clicks the default button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
