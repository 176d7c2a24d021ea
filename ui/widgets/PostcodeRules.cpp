/*
 * Keeps the state of a seven-place postcode field: the display text, a cursor or a range, and a
 * restore value with a modified flag. Places are fixed, so editing overwrites or blanks them and
 * never shifts their neighbours. Typing, deleting and pasting first deal with a selected range,
 * then work at the cursor. FocusArrived takes the restore value, CheckExit tests a modified text
 * for gaps, and Restore goes back to the stored value.
 */
#include "widgets/PostcodeRules.h"

#include <algorithm>

namespace {

const QString kEmptyDisplay = QStringLiteral("____ __");
// The places that must be filled on exit, which leaves out the separator at 4.
constexpr int kChecked[] = {0, 1, 2, 3, 5, 6};

} // namespace

PostcodeRules::PostcodeRules() : m_display(kEmptyDisplay), m_restore(kEmptyDisplay)
{
}

TextChange ChangeBetween(const QString &before, const QString &after)
{
    qsizetype first = 0;
    while (first < before.size() && first < after.size() && before[first] == after[first])
        ++first;
    qsizetype last = 0;
    // The suffix may not reach into the prefix already matched: from "11" to "1" the prefix takes
    // one character and the suffix none, so one "1" is removed at position 1.
    while (last < before.size() - first && last < after.size() - first
           && before[before.size() - 1 - last] == after[after.size() - 1 - last])
        ++last;
    return {static_cast<int>(first), before.mid(first, before.size() - first - last),
            after.mid(first, after.size() - first - last)};
}

QString PostcodeRules::Text() const
{
    QString text = m_display;
    text.replace(kBlank, QLatin1Char(' '));
    return text;
}

void PostcodeRules::SetText(const QString &text)
{
    QString s = text;
    qsizetype space = s.indexOf(QLatin1Char(' '));
    if (space < 0) {
        // Without a space, an appended one is the separator.
        space = s.size();
        s += QLatin1Char(' ');
    }
    // Splits at the first space, then cuts or pads both parts: "12 A" becomes "12__ A_".
    // Characters are not tested against AcceptsAt here.
    QString result = s.left(space).left(4).leftJustified(4, kBlank);
    result += QLatin1Char(' ');
    result += s.mid(space + 1).left(2).leftJustified(2, kBlank);
    for (int p = 0; p < kLength; ++p) {
        if (p != kSeparator && result[p] == QLatin1Char(' '))
            result[p] = kBlank;
    }
    // Setting the text already shown leaves the modified flag and the restore value alone.
    if (result == m_display)
        return;
    m_display = result;
    m_modified = false;
    m_restore = result;
}

int PostcodeRules::RangeStart() const
{
    return std::min(m_rangeAnchor, m_rangeEnd);
}

int PostcodeRules::RangeEnd() const
{
    return std::max(m_rangeAnchor, m_rangeEnd);
}

int PostcodeRules::SelectionStart() const
{
    return HasRange() ? RangeStart() : m_cursor;
}

int PostcodeRules::SelectionLength() const
{
    // Without a range the character at the cursor counts as selected, and at kEnd there is none.
    if (HasRange())
        return RangeLength();
    return m_cursor == kEnd ? 0 : 1;
}

void PostcodeRules::PlaceCursor(int position)
{
    m_cursor = std::clamp(position, 0, int(kEnd));
    // Every placement of the cursor also drops the range, so callers read the range's bounds
    // beforehand.
    m_rangeAnchor = m_rangeEnd = -1;
}

void PostcodeRules::BlankRange()
{
    const int start = RangeStart();
    const int end = RangeEnd();
    int first = -1;
    for (int p = start; p < end; ++p) {
        if (p == kSeparator)
            continue;
        m_display[p] = kBlank;
        if (first < 0)
            first = p;
    }
    PlaceCursor(first < 0 ? start : first);
}

int PostcodeRules::CursorCharacter() const
{
    if (!HasRange())
        return m_cursor;
    // The range ends are gaps, so the character depends on the direction: anchor 2 and end 5 give
    // 4, anchor 5 and end 2 give 2.
    return m_rangeEnd > m_rangeAnchor ? m_rangeEnd - 1 : m_rangeEnd;
}

int PostcodeRules::NextPosition(int position)
{
    if (position >= kEnd)
        return kEnd;
    // Steps over the separator: 3 goes to 5.
    return position + 1 == kSeparator ? kSeparator + 1 : position + 1;
}

int PostcodeRules::PreviousPosition(int position)
{
    if (position <= 0)
        return 0;
    return position - 1 == kSeparator ? kSeparator - 1 : position - 1;
}

bool PostcodeRules::AcceptsAt(int position, QChar c) const
{
    if (position < kSeparator)
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Digits are compared as ASCII because QChar::isDigit would also take those of other scripts.
    if (position > kSeparator && position < kLength)
        return c.isLetter() && CanHold(m_encoding, c);
    return false;
}

QChar PostcodeRules::Capital(QChar letter) const
{
    // A letter whose capital lies outside the book's character set (µ, whose
    // capital is Greek, in a Windows-1252 book) has none there, and stays.
    const QChar capital = letter.toUpper();
    return CanHold(m_encoding, capital) ? capital : letter;
}

bool PostcodeRules::BlankSelectedRange()
{
    if (!HasRange()) {
        PlaceCursor(m_cursor);
        return false;
    }
    BlankRange();
    m_modified = true;
    return true;
}

PostcodeRules::Outcome PostcodeRules::TypeCharacter(QChar c)
{
    // Comes before the character is tested, so a refused character still leaves the range blanked.
    BlankSelectedRange();
    if (m_cursor == kEnd)
        return Outcome::None;
    if (m_cursor == kSeparator) {
        // Only reachable by a click before the separator or a paste ending
        // there: the character is consumed and the separator stays.
        m_cursor = kSeparator + 1;
        return Outcome::None;
    }
    if (m_cursor < kSeparator && c == QLatin1Char(' ')) {
        // A space among the digits jumps to the letters: after "12" it leaves "12__ __" with the
        // cursor at 5.
        m_cursor = kSeparator + 1;
        return Outcome::None;
    }
    if (!AcceptsAt(m_cursor, c))
        return Outcome::Beep;
    m_display[m_cursor] = m_cursor > kSeparator ? Capital(c) : c;
    m_modified = true;
    m_cursor = NextPosition(m_cursor);
    return Outcome::None;
}

void PostcodeRules::Backspace()
{
    if (BlankSelectedRange() || m_cursor == 0)
        return;
    // From the first letter at 5 this is the last digit at 3, as the separator cannot be blanked.
    const int previous = m_cursor == kEnd ? kLength - 1 : PreviousPosition(m_cursor);
    m_display[previous] = kBlank;
    m_cursor = previous;
    m_modified = true;
}

void PostcodeRules::Delete()
{
    if (BlankSelectedRange())
        return;
    if (m_cursor == kEnd || m_cursor == kSeparator)
        return;
    // The cursor stays on the blanked place.
    m_display[m_cursor] = kBlank;
    m_modified = true;
}

void PostcodeRules::MoveLeft()
{
    const int from = HasRange() ? RangeStart() : m_cursor;
    PlaceCursor(from == kEnd ? kLength - 1 : PreviousPosition(from));
}

void PostcodeRules::MoveRight()
{
    // Like MoveLeft, this starts from the beginning of a range: with 2 to 5 selected, right goes
    // to 3 and left to 1.
    const int from = HasRange() ? RangeStart() : m_cursor;
    PlaceCursor(NextPosition(from));
}

void PostcodeRules::MoveHome()
{
    PlaceCursor(0);
}

void PostcodeRules::MoveEnd()
{
    PlaceCursor(kEnd);
}

void PostcodeRules::ExtendLeft()
{
    if (HasRange()) {
        m_rangeEnd = std::max(m_rangeEnd - 1, 0);
    } else {
        // Takes in the cursor's character and the one before it: from 3, the gaps 4 and 2. At 0
        // only one character remains, which is no range, so the cursor is placed instead.
        m_rangeAnchor = std::min(m_cursor + 1, int(kEnd));
        m_rangeEnd = std::max(m_cursor - 1, 0);
    }
    if (!HasRange())
        PlaceCursor(std::min(RangeStart(), kLength - 1));
}

void PostcodeRules::ExtendRight()
{
    if (HasRange()) {
        m_rangeEnd = std::min(m_rangeEnd + 1, int(kEnd));
    } else {
        if (m_cursor == kEnd)
            return;
        m_rangeAnchor = m_cursor;
        // At 6 the clamp leaves one character, and the cursor stays there.
        m_rangeEnd = std::min(m_cursor + 2, int(kEnd));
    }
    if (!HasRange())
        PlaceCursor(RangeStart());
}

void PostcodeRules::ExtendHome()
{
    const int character = CursorCharacter();
    // Anchors anew behind the character at the moving end, so that it stays included: from cursor
    // 3 the range is 4 to 0.
    m_rangeAnchor = std::min(character + 1, int(kEnd));
    m_rangeEnd = 0;
    if (!HasRange())
        PlaceCursor(0);
}

void PostcodeRules::ExtendEnd()
{
    const int character = CursorCharacter();
    m_rangeAnchor = std::min(character, int(kEnd));
    m_rangeEnd = kEnd;
    if (!HasRange())
        PlaceCursor(m_rangeAnchor);
}

void PostcodeRules::SelectAll()
{
    m_rangeAnchor = 0;
    m_rangeEnd = kEnd;
}

QString PostcodeRules::SelectedText() const
{
    return m_display.mid(SelectionStart(), SelectionLength());
}

QString PostcodeRules::Cut()
{
    // Must be read before Delete blanks it.
    const QString copied = SelectedText();
    Delete();
    return copied;
}

void PostcodeRules::Paste(const QString &clipboard)
{
    const QString before = m_display;
    int position = m_cursor;
    if (HasRange()) {
        // Keeps the true start of the range, since BlankRange would move the cursor past a leading
        // separator.
        position = RangeStart();
        BlankRange();
    }
    PlaceCursor(position);
    if (position == kEnd)
        return;

    qsizetype i = 0;
    while (position < kLength && i < clipboard.size()) {
        const QChar c = clipboard[i];
        if (position == kSeparator) {
            // A space of the text is the separator; anything else goes on to
            // the first letter.
            if (c == QLatin1Char(' '))
                ++i;
            ++position;
            continue;
        }
        // Each character uses up one place even if it does not fit: "12x4" gives "12_4". "1234ab"
        // passes the separator without using up its "a" and gives "1234 AB".
        m_display[position] = AcceptsAt(position, c) ? (position > kSeparator ? Capital(c) : c) : kBlank;
        ++i;
        ++position;
    }
    m_cursor = position;
    // Compared with the text before blanking, so pasting the same text over itself is no change.
    if (m_display != before)
        m_modified = true;
}

void PostcodeRules::ClickAtGap(int gap)
{
    PlaceCursor(gap);
}

void PostcodeRules::DragToGap(int pressGap, int gap)
{
    m_rangeAnchor = std::clamp(pressGap, 0, int(kEnd));
    m_rangeEnd = std::clamp(gap, 0, int(kEnd));
    // A drag over fewer than two characters counts as a click at the smaller gap.
    if (!HasRange())
        PlaceCursor(std::min(pressGap, gap));
}

void PostcodeRules::FocusArrived(bool selectAll, bool afterRefusal)
{
    // After a refused exit, taking a new value would make Escape return to the incomplete text.
    if (!afterRefusal)
        m_restore = m_display;
    if (selectAll)
        SelectAll();
}

int PostcodeRules::CheckExit()
{
    // An untouched text may be left even with gaps in it.
    if (!m_modified)
        return -1;
    for (const int p : kChecked) {
        if (m_display[p] == kBlank || m_display[p] == QLatin1Char(' ')) {
            // For a modified "12_4 AB" the cursor goes to 2, and 2 is returned.
            PlaceCursor(p);
            return p;
        }
    }
    return -1;
}

void PostcodeRules::Restore()
{
    if (!m_modified)
        return;
    // The cursor and any range stay where they are.
    m_display = m_restore;
    m_modified = false;
}
