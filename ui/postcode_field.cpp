/*
 * Turns keys, mouse, focus changes and the requests of assistive technology into calls on m_rules,
 * which holds the text, cursor and selection, and paints what the rules then say. An edit goes to
 * the rules first and to Changed() after, which repaints and reports the difference from
 * m_announced. An incomplete entry keeps the focus in two ways: Tab is asked about before the
 * focus moves, and any other move within the window is undone in focusOutEvent(), with
 * m_afterRefusal telling the focusInEvent() that follows why the focus came back.
 */
#include "postcode_field.h"

#include "widgets/PostcodeFieldAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace {

const QString kInvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

constexpr int kMargin = 3;

} // namespace


PostcodeField::PostcodeField(QWidget *parent) : QWidget(parent), m_beeper([] { QApplication::beep(); })
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Before anything asks assistive technology about the field.
    ServePostcodeFieldsToAssistiveTechnology();
    setCursor(Qt::IBeamCursor);
    setAccessibleName(QStringLiteral("Postcode"));
    // Starts level with the rules, so that the first Changed() does not report the initial text as
    // an insertion.
    m_announced = m_rules.Text();
}

void PostcodeField::DeleteRange(int start, int end)
{
    // An empty range grows to one character: 3 to 3 becomes 3 to 4. At gap 7 both ends clamp to 7
    // and only a cursor is set.
    SelectGaps(start, std::max(end, start + 1));
    m_rules.Delete();
    Changed();
}

void PostcodeField::TypeAt(int gap, const QString &text)
{
    SelectGaps(gap, gap);
    // A refused character beeps and the ones after it are still tried.
    for (const QChar c : text)
        if (m_rules.TypeCharacter(c) == PostcodeRules::Outcome::Beep)
            Beep();
    Changed();
}

void PostcodeField::PasteOver(int start, int end, const QString &text)
{
    SelectGaps(start, end);
    m_rules.Paste(text);
    Changed();
}

void PostcodeField::SelectGaps(int start, int end)
{
    // Out-of-range gaps are pulled in, so -1 and 9 select 0 to 7. The two are not sorted: start is
    // the end the drag is anchored at.
    start = std::clamp(start, 0, PostcodeRules::kLength);
    end = std::clamp(end, 0, PostcodeRules::kLength);
    if (start == end)
        m_rules.ClickAtGap(start);
    else
        m_rules.DragToGap(start, end);
    Changed();
}

QRect PostcodeField::CharacterRect(int offset) const
{
    if (offset < 0 || offset >= PostcodeRules::kLength)
        return QRect();
    const QRect text = TextRect();
    const QRect local(GapX(offset), text.top(), GapX(offset + 1) - GapX(offset), text.height());
    return QRect(mapToGlobal(local.topLeft()), local.size());
}

void PostcodeField::Changed()
{
    update();
    // While nothing listens, m_announced stays as it was, so the first report afterwards covers
    // everything changed since.
    if (!QAccessible::isActive())
        return;
    // The change as it happened: the places that differ, and no more.
    const QString shown = m_rules.Text();
    if (shown != m_announced) {
        const TextChange change = ChangeBetween(m_announced, shown);
        QAccessibleTextUpdateEvent event(this, change.position, change.removed, change.inserted);
        QAccessible::updateAccessibility(&event);
        m_announced = shown;
    }
    // Sent even when the text is the same, because cursor moves and selections come through here
    // too.
    QAccessibleTextCursorEvent cursor(this, std::clamp(m_rules.Cursor(), 0, PostcodeRules::kLength));
    QAccessible::updateAccessibility(&cursor);
}

void PostcodeField::setText(const QString &text)
{
    m_rules.SetText(text);
    Changed();
}

void PostcodeField::Beep()
{
    if (m_beeper)
        m_beeper();
}

void PostcodeField::ReportRefusal()
{
    // The signal goes last: a receiver that opens a modal box holds this call until it is closed,
    // and by then the cursor's new place has been announced.
    Beep();
    Changed();
    emit invalidInput(kInvalidInput);
}

bool PostcodeField::MayLoseFocus()
{
    // Reports a refusal within the call. A caller that must not be held up asks the quiet form and
    // reports later through ReportKeptFocus().
    if (MayLoseFocusQuietly())
        return true;
    ReportRefusal();
    return false;
}

bool PostcodeField::MayLoseFocusQuietly()
{
    // A refusal puts the cursor at the first gap to fill.
    return m_rules.CheckExit() < 0;
}

void PostcodeField::ReportKeptFocus()
{
    ReportRefusal();
}

bool PostcodeField::focusNextPrevChild(bool next)
{
    // Returning true without moving tells Qt that the Tab is dealt with, so the focus stays here.
    if (hasFocus() && !MayLoseFocus())
        return true;
    return QWidget::focusNextPrevChild(next);
}

void PostcodeField::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Coming back from another window or a menu is no arrival.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        // The first argument is false for a click, whose press sets the cursor itself, and after a
        // refusal, where CheckExit() has already set it.
        m_rules.FocusArrived(reason != Qt::MouseFocusReason && !m_afterRefusal, m_afterRefusal);
    }
    m_afterRefusal = false;
    QWidget::focusInEvent(event);
    Changed();
}

void PostcodeField::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Qt has already switched to the new widget here; null means that nothing in the program took
    // the focus.
    QWidget *next = QApplication::focusWidget();
    const bool withinWindow = next && next != this && next->window() == window();
    // CheckExit() stands last because a refusal moves the cursor: it must run only for a real move
    // to another control of this window.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && withinWindow
        && m_rules.CheckExit() >= 0) {
        // A move by the program, or by assistive technology: take the focus
        // back at once, so that the other control never acts on it, then
        // report once the call that moved it has returned (a box opened
        // inside a screen reader's call would hold the reader until a
        // person closes it).
        m_afterRefusal = true;
        // The flag has to be set before this call, since focusInEvent() runs inside it and reads
        // the flag. The timer is tied to the field and lapses if the field is destroyed first.
        setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(0, this, [this] { ReportRefusal(); });
        return;
    }
    Changed();
}

void PostcodeField::keyPressEvent(QKeyEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The clipboard keys are matched before the switch, because some platforms also cut with
    // Shift+Delete, which would otherwise be taken as a plain Delete.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(m_rules.SelectedText());
    } else if (event->matches(QKeySequence::Cut)) {
        QGuiApplication::clipboard()->setText(m_rules.Cut());
    } else if (event->matches(QKeySequence::Paste)) {
        m_rules.Paste(QGuiApplication::clipboard()->text());
    } else {
        switch (event->key()) {
        case Qt::Key_Escape:
            // Escape is accepted below, so it does not travel on to close a surrounding dialog.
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
            // Swallowed, so that the parent does not act on them.
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter belongs to the window.
            event->ignore();
            return;
        default: {
            const QString typed = event->text();
            // Ignored keys go on to the parent, and nothing is reported as changed.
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
    Changed();
}

QRect PostcodeField::TextRect() const
{
    return rect().adjusted(kMargin, 0, -kMargin, 0);
}

int PostcodeField::GapX(int gap) const
{
    // Painting, hit testing and CharacterRect() all measure through here, so they agree on where a
    // place begins.
    return TextRect().left() + fontMetrics().horizontalAdvance(m_rules.DisplayText().left(gap));
}

int PostcodeField::GapAt(int x) const
{
    int best = 0;
    for (int gap = 1; gap <= PostcodeRules::kLength; ++gap) {
        // The nearest gap wins, and the lower one on a tie: with gaps at 10 and 20, an x of 15
        // gives the one at 10.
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
    Changed();
}

void PostcodeField::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_pressGap < 0)
        return;
    // Measured from the pressed gap each time, so a drag can shrink again or turn round past its
    // start.
    m_rules.DragToGap(m_pressGap, GapAt(event->position().toPoint().x()));
    Changed();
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
    // initFrom() fills in only the general widget state; the frame's own widths and sunken look
    // are set by hand.
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &frame, &painter, this);

    const QRect area = TextRect();
    const QString display = m_rules.DisplayText();
    // Centres the line of text: height 23 with a font 15 high and an ascent of 12 gives a top of 4
    // and a baseline of 16.
    const int baseline = area.top() + (area.height() - fontMetrics().height()) / 2 + fontMetrics().ascent();
    // Character by character: an empty place is a short bar of its own, so
    // that the seven places never run together.
    const int barY = baseline + std::max(1, fontMetrics().underlinePos());
    // A bar stops short of both its gaps: a place from 10 to 18 gets one from 11 to 16, and the
    // next starts at 19. The fixed space draws nothing.
    const auto drawPlaces = [&](int from, int to, const QColor &colour) {
        painter.setPen(colour);
        for (int i = from; i < to; ++i) {
            const int left = GapX(i);
            const int right = GapX(i + 1);
            if (display[i] == PostcodeRules::kBlank)
                painter.drawLine(left + 1, barY, std::max(left + 1, right - 2), barY);
            else if (display[i] != u' ')
                painter.drawText(QPoint(left, baseline), QString(display[i]));
        }
    };
    drawPlaces(0, PostcodeRules::kLength, palette().color(QPalette::Text));

    if (!hasFocus())
        return;
    const int start = m_rules.SelectionStart();
    const int length = m_rules.SelectionLength();
    const int top = area.top() + (area.height() - fontMetrics().height()) / 2;
    if (length > 0) {
        // The character at the cursor, or the range, shown selected.
        const QRect selected(GapX(start), top, GapX(start + length) - GapX(start), fontMetrics().height());
        // The fill covers the characters painted above, so the selected places are drawn again
        // over it.
        painter.fillRect(selected, palette().color(QPalette::Highlight));
        drawPlaces(start, start + length, palette().color(QPalette::HighlightedText));
    } else {
        const int x = GapX(PostcodeRules::kLength);
        painter.setPen(palette().color(QPalette::Text));
        // Both ends of a line are painted, hence the 1 taken off.
        painter.drawLine(x, top, x, top + fontMetrics().height() - 1);
    }
}
