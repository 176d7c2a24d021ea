#include "postcode_field.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

const QString kInvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

constexpr int kMargin = 3;

} // namespace

PostcodeField::PostcodeField(QWidget *parent) : QWidget(parent), m_beeper([] { QApplication::beep(); })
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setCursor(Qt::IBeamCursor);
    setAccessibleName(QStringLiteral("Postcode"));
}

void PostcodeField::setText(const QString &text)
{
    m_rules.SetText(text);
    update();
}

void PostcodeField::Beep()
{
    if (m_beeper)
        m_beeper();
}

void PostcodeField::ReportRefusal()
{
    Beep();
    update();
    emit invalidInput(kInvalidInput);
}

bool PostcodeField::MayLoseFocus()
{
    if (m_rules.CheckExit() < 0)
        return true;
    ReportRefusal();
    return false;
}

bool PostcodeField::focusNextPrevChild(bool next)
{
    if (hasFocus() && !MayLoseFocus())
        return true;
    return QWidget::focusNextPrevChild(next);
}

void PostcodeField::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Coming back from another window or a menu is no arrival.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        m_rules.FocusArrived(reason != Qt::MouseFocusReason && !m_afterRefusal, m_afterRefusal);
    }
    m_afterRefusal = false;
    QWidget::focusInEvent(event);
    update();
}

void PostcodeField::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    const Qt::FocusReason reason = event->reason();
    QWidget *next = QApplication::focusWidget();
    const bool withinWindow = next && next != this && next->window() == window();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && withinWindow
        && m_rules.CheckExit() >= 0) {
        // A move by the program: take the focus back at once, so that the
        // other control never acts on it, then report.
        m_afterRefusal = true;
        setFocus(Qt::OtherFocusReason);
        ReportRefusal();
        return;
    }
    update();
}

void PostcodeField::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(m_rules.SelectedText());
    } else if (event->matches(QKeySequence::Cut)) {
        QGuiApplication::clipboard()->setText(m_rules.Cut());
    } else if (event->matches(QKeySequence::Paste)) {
        m_rules.Paste(QGuiApplication::clipboard()->text());
    } else {
        switch (event->key()) {
        case Qt::Key_Escape:
            m_rules.Restore();
            break;
        case Qt::Key_Backspace:
            m_rules.Backspace();
            break;
        case Qt::Key_Delete:
            m_rules.Delete();
            break;
        case Qt::Key_Left:
            shift ? m_rules.ExtendLeft() : m_rules.MoveLeft();
            break;
        case Qt::Key_Right:
            shift ? m_rules.ExtendRight() : m_rules.MoveRight();
            break;
        case Qt::Key_Home:
            shift ? m_rules.ExtendHome() : m_rules.MoveHome();
            break;
        case Qt::Key_End:
            shift ? m_rules.ExtendEnd() : m_rules.MoveEnd();
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter belongs to the window.
            event->ignore();
            return;
        default: {
            const QString typed = event->text();
            if (typed.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
                || !typed[0].isPrint()) {
                event->ignore();
                return;
            }
            for (const QChar c : typed) {
                if (m_rules.TypeCharacter(c) == PostcodeRules::Outcome::Beep)
                    Beep();
            }
        }
        }
    }
    event->accept();
    update();
}

QRect PostcodeField::TextRect() const
{
    return rect().adjusted(kMargin, 0, -kMargin, 0);
}

int PostcodeField::GapX(int gap) const
{
    return TextRect().left() + fontMetrics().horizontalAdvance(m_rules.DisplayText().left(gap));
}

int PostcodeField::GapAt(int x) const
{
    int best = 0;
    for (int gap = 1; gap <= PostcodeRules::kLength; ++gap) {
        if (std::abs(GapX(gap) - x) < std::abs(GapX(best) - x))
            best = gap;
    }
    return best;
}

void PostcodeField::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressGap = GapAt(event->position().toPoint().x());
    m_rules.ClickAtGap(m_pressGap);
    update();
}

void PostcodeField::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_pressGap < 0)
        return;
    m_rules.DragToGap(m_pressGap, GapAt(event->position().toPoint().x()));
    update();
}

QSize PostcodeField::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("0000 WW")) + 2 * kMargin + 4,
                 fontMetrics().height() + 6);
}

void PostcodeField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect();
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    const QRect area = TextRect();
    const QString display = m_rules.DisplayText();
    const int baseline = area.top() + (area.height() - fontMetrics().height()) / 2 + fontMetrics().ascent();
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPoint(area.left(), baseline), display);

    if (!hasFocus())
        return;
    const int start = m_rules.SelectionStart();
    const int length = m_rules.SelectionLength();
    const int top = area.top() + (area.height() - fontMetrics().height()) / 2;
    if (length > 0) {
        // The character at the cursor, or the range, shown selected.
        const QRect selected(GapX(start), top, GapX(start + length) - GapX(start), fontMetrics().height());
        painter.fillRect(selected, palette().color(QPalette::Highlight));
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(QPoint(GapX(start), baseline), display.mid(start, length));
    } else {
        const int x = GapX(PostcodeRules::kLength);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawLine(x, top, x, top + fontMetrics().height() - 1);
    }
}
