/*
 * Draws a bevelled panel, a push button and a captioned frame, and gives the button its own
 * keyboard handling. The panel and the frame paint themselves without their base class, while the
 * button lets QPushButton paint first and adds a focus rectangle. Enter ends in click() and the
 * arrows move the focus within one parent. The flag set by SetEnterPresses is what the button's
 * accessible interface reports as its default state.
 */
#include "widgets/Controls.h"

#include "widgets/GlyphButtonAccessible.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <qdrawutil.h>

BevelPanel::BevelPanel(Bevel bevel, QWidget *parent) : QWidget(parent), m_bevel(bevel)
{
    // paintEvent draws edges only, so the area inside them relies on this automatic fill.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFocusPolicy(Qt::NoFocus);
}

void BevelPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &pal = palette();
    qDrawShadePanel(&painter, rect(), pal, m_bevel == Bevel::LoweredRaised, 1);
    // The inner bevel lies one pixel inside the outer one and is raised for both two-line styles.
    if (m_bevel != Bevel::Single)
        qDrawShadePanel(&painter, rect().adjusted(1, 1, -1, -1), pal, false, 1);
}

GlyphButton::GlyphButton(const QString &caption, const QIcon &glyph, QWidget *parent)
    : QPushButton(glyph, caption, parent)
{
    setIconSize(QSize(16, 16));
    setAutoDefault(true);
    setAccessibleName(caption);
    ServeGlyphButtonsToAssistiveTechnology();
}

void GlyphButton::SetEnterPresses(bool presses)
{
    if (presses == m_enterPresses)
        return;
    m_enterPresses = presses;
    // The flag is stored before the event goes out, so a listener that asks for the state at once
    // reads the new value.
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.defaultButton = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void GlyphButton::keyPressEvent(QKeyEvent *event)
{
    // Keys of the numeric pad carry KeypadModifier; left in, it would make a plain keypad Enter
    // look like a modified one.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter with Shift, Ctrl or Alt does nothing anywhere in the window.
        if (mods == Qt::NoModifier)
            click();
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        if (mods == Qt::NoModifier) {
            FocusSibling(-1);
            return;
        }
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (mods == Qt::NoModifier) {
            FocusSibling(1);
            return;
        }
        break;
    default:
        break;
    }
    QPushButton::keyPressEvent(event);
}

// The focused button shows a dotted rectangle inside its caption, which
// tells it from the buttons that only show the default frame.
void GlyphButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QPen dots(palette().color(QPalette::ButtonText), 1, Qt::CustomDashLine);
    dots.setDashPattern({1, 1});
    painter.setPen(dots);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
    // hence the extra 1. At a width of 80 the outline runs from x = 4 to x = 75, leaving four
    // pixels on either side.
    painter.drawRect(rect().adjusted(kFocusInset, kFocusInset, -kFocusInset - 1, -kFocusInset - 1));
}

void GlyphButton::FocusSibling(int step)
{
    QList<GlyphButton *> bar = parentWidget()->findChildren<GlyphButton *>(Qt::FindDirectChildrenOnly);
    const qsizetype count = bar.size();
    const qsizetype at = bar.indexOf(this);
    if (count < 2 || at < 0)
        return;
    // Adding count keeps the left operand of % from going negative: of three buttons, a step of -1
    // from index 0 gives (0 - 1 + 3) % 3 = 2.
    bar[(at + step + count) % count]->setFocus(Qt::TabFocusReason);
}

void CaptionFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int lineY = metrics.height() / 2;
    qDrawShadeRect(&painter, QRect(0, lineY, width(), height() - lineY), palette(), true, 1);
    const QRect caption(8, 0, metrics.horizontalAdvance(title()), metrics.height());
    // Erases the piece of the frame line behind the caption, so it must come after the frame and
    // before the text.
    painter.fillRect(caption, palette().window());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
}
