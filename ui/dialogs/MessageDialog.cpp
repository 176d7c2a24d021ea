/*
 * Builds the small message boxes and the error box. The MessageDialog constructor lays out icon,
 * text and buttons and fixes the size; showing it then settles that size and centres it. Button
 * clicks, Y and N, Escape and the close box end in Choose(), which stores the answer and closes
 * the dialog, so m_answer is set before exec() returns. The error box is a plain QMessageBox that
 * shares only the title and the placement helper.
 */
#include "dialogs/MessageDialog.h"

#include "BuildFacts.h"
#include "platform/StayRestored.h"
#include "platform/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

const QString kApplicationTitle = QString::fromUtf8(kProductName);

namespace {

QScreen *ScreenOf(const QWidget *widget)
{
    // A null widget is allowed: a box without a parent is measured against the primary screen.
    if (widget && widget->screen())
        return widget->screen();
    return QGuiApplication::primaryScreen();
}

} // namespace

MessageDialog::MessageDialog(Kind kind, const QString &text, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_kind(kind)
{
    setObjectName(kind == Kind::Information ? QStringLiteral("InformationMessage")
                                            : QStringLiteral("ConfirmationBox"));
    setWindowTitle(kind == Kind::Information ? kApplicationTitle : QStringLiteral("Confirm"));
    setModal(true);
    setSizeGripEnabled(false);

    auto *grid = new QGridLayout(this);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(16);
    // The side margins are subtracted again in the spacer row below: 200 - 14 - 14 = 172, which
    // with the margins gives kMinimumWidth. Change both together.
    grid->setContentsMargins(14, 14, 14, 12);

    if (kind == Kind::Confirmation) {
        m_icon = new QLabel(this);
        m_icon->setObjectName(QStringLiteral("Icon"));
        const int size = 32;
        m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this)
                              .pixmap(size, size));
        m_icon->setFixedSize(size, size);
        m_icon->setAccessibleName(QStringLiteral("Question"));
        grid->addWidget(m_icon, 0, 0, Qt::AlignTop);
    }

    // The text wraps only when one line would be wider than half the screen.
    m_text = new QLabel(text, this);
    m_text->setObjectName(QStringLiteral("Text"));
    // Without this QLabel would guess the format, and text that looks like markup would lose its
    // tags.
    m_text->setTextFormat(Qt::PlainText);
    // Set before the text is measured, as fontMetrics() below has to describe the font that is
    // drawn.
    m_text->setFont(QApplication::font("QMessageBox"));
    const int maxWidth = ScreenOf(parent)->geometry().width() / 2;
    // On a screen 1920 wide the limit is 960: an advance of 959 gives 960 and stays on one line,
    // 960 gives 961 and wraps.
    const int lineWidth = m_text->fontMetrics().horizontalAdvance(text) + 1;
    if (lineWidth > maxWidth) {
        m_text->setWordWrap(true);
        m_text->setFixedWidth(maxWidth);
    }
    grid->addWidget(m_text, 0, m_icon ? 1 : 0, Qt::AlignVCenter | Qt::AlignLeft);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    m_yes = new QPushButton(kind == Kind::Information ? QStringLiteral("OK") : QStringLiteral("&Yes"), this);
    m_yes->setObjectName(kind == Kind::Information ? QStringLiteral("OK") : QStringLiteral("Yes"));
    m_yes->setMinimumWidth(75);
    buttons->addWidget(m_yes);
    connect(m_yes, &QPushButton::clicked, this, [this] { Choose(Prompts::Answer::Yes); });
    if (kind == Kind::Confirmation) {
        m_no = new QPushButton(QStringLiteral("&No"), this);
        m_no->setObjectName(QStringLiteral("No"));
        m_no->setMinimumWidth(75);
        buttons->addWidget(m_no);
        connect(m_no, &QPushButton::clicked, this, [this] { Choose(Prompts::Answer::No); });
    }
    buttons->addStretch();
    // The text has to be in the grid by now: columnCount() is 1 without the icon and 2 with it,
    // and this row spans them all.
    grid->addLayout(buttons, 1, 0, 1, grid->columnCount());

    // Wide enough that the caption shows beside the frame's buttons.
    grid->addItem(new QSpacerItem(kMinimumWidth - 14 - 14, 0), 2, 0, 1, grid->columnCount());

    m_yes->setDefault(true);
    m_yes->setFocus(Qt::OtherFocusReason);
    m_placement = PlacedAndKeptRestored(this);
}

// Stores the answer before done() ends exec(). No and Cancel both finish as Rejected, so only
// Chosen() tells them apart.
void MessageDialog::Choose(Prompts::Answer answer)
{
    m_answer = answer;
    done(answer == Prompts::Answer::Yes ? QDialog::Accepted : QDialog::Rejected);
}

// Escape answers "&No", or "OK" for an information message; the close box
// (which QDialog also turns into a rejection) answers Cancel.
void MessageDialog::reject()
{
    if (m_closing)
        Choose(Prompts::Answer::Cancel);
    else if (m_kind == Kind::Information)
        Choose(Prompts::Answer::Yes);
    else
        Choose(Prompts::Answer::No);
}

void MessageDialog::closeEvent(QCloseEvent *event)
{
    // QDialog::closeEvent() calls reject() before it returns, and the flag lets reject() tell the
    // close box from Escape. It is cleared afterwards so that it marks this one call only.
    m_closing = true;
    QDialog::closeEvent(event);
    m_closing = false;
}

// Y and N choose their button, with or without Alt.
void MessageDialog::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is ignored, but Ctrl or Shift still sends the key on to QDialog. The test
    // for Confirmation also guards m_no, which is null in an information message.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (m_kind == Kind::Confirmation && (mods == Qt::NoModifier || mods == Qt::AltModifier)) {
        if (event->key() == Qt::Key_Y) {
            m_yes->click();
            return;
        }
        if (event->key() == Qt::Key_N) {
            m_no->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

// Centred on the screen by its outer frame, once the window manager has
// framed it.
void MessageDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    adjustSize();
    m_placement->Place(&WindowPlacement::Centred);
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString &text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("ErrorBox"));
    box->setTextFormat(Qt::PlainText);
    // Escape and the close box count as OK.
    box->setEscapeButton(QMessageBox::Ok);
    PlacedAndKeptRestored(box.get())->PlaceEachShowing(&WindowPlacement::Centred);
    return box;
}
