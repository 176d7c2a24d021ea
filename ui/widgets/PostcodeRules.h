#pragma once

#include "widgets/CellText.h"

#include <QString>

// The rules of the postcode entry field, without a widget: four digits, a
// fixed separator and two capital letters, shown as seven characters with
// "_" in every empty position.
//
// Positions are indexes 0 to 6 (index 4 the separator); kEnd is the place
// after the last character. A range selection lies between two gaps 0 to 7.
// A change of a text as it happened: at position, removed gave way to
// inserted, with nothing the two texts share at either end.
struct TextChange
{
    int position = 0;
    QString removed;
    QString inserted;
};
TextChange ChangeBetween(const QString &before, const QString &after);

class PostcodeRules
{
public:
    static constexpr int kLength = 7;
    static constexpr int kSeparator = 4;
    static constexpr int kEnd = kLength;
    static constexpr QChar kBlank = QLatin1Char('_');

    // What a key or a paste asks of the widget besides the new state.
    enum class Outcome { None, Beep };

    PostcodeRules();

    // The seven characters the field shows.
    const QString &DisplayText() const { return m_display; }
    // The display text with every blank read as a space.
    QString Text() const;
    // The set rule: makes any text fit the pattern.
    void SetText(const QString &text);

    bool Modified() const { return m_modified; }
    const QString &RestoreValue() const { return m_restore; }

    // The cursor: a position 0 to 6, or kEnd.
    int Cursor() const { return m_cursor; }
    // The characters shown selected: the one at the cursor, or a range.
    int SelectionStart() const;
    int SelectionLength() const;
    bool HasRange() const { return m_rangeAnchor >= 0 && RangeLength() >= 2; }

    // Typing rules.
    Outcome TypeCharacter(QChar c);
    void Backspace();
    void Delete();
    void MoveLeft();
    void MoveRight();
    void MoveHome();
    void MoveEnd();
    void ExtendLeft();
    void ExtendRight();
    void ExtendHome();
    void ExtendEnd();
    void SelectAll();
    // The selected part of the display text, blanks as "_".
    QString SelectedText() const;
    // Ctrl+X: returns what it copies, then blanks the selection.
    QString Cut();
    // The paste rule. A paste that changes the display text is a change.
    void Paste(const QString &clipboard);

    // A click in the gap before position gap (0 to 7).
    void ClickAtGap(int gap);
    // Dragging from the gap of the press to this gap.
    void DragToGap(int pressGap, int gap);

    // The focus arrives from another control. After a refused exit the
    // restore value stays.
    void FocusArrived(bool selectAll, bool afterRefusal);
    // The exit check: -1 when the focus may go, otherwise the first failing
    // position, where the cursor now stands.
    int CheckExit();
    // Escape.
    void Restore();

    // The characters that positions accept when typed or pasted: digits,
    // and letters that the book's encoding holds.
    bool AcceptsAt(int position, QChar c) const;
    // The encoding of the book the field edits: UTF-8 unless set.
    void SetEncoding(contacts::TextEncoding encoding) { m_encoding = encoding; }

private:
    int RangeStart() const;
    int RangeEnd() const;
    int RangeLength() const { return RangeEnd() - RangeStart(); }
    void PlaceCursor(int position);
    // Blanks the positions of the range but the separator and puts the
    // cursor on the first of them.
    void BlankRange();
    // Typing over a range of two or more: blanks it, a change. Without one,
    // drops a one-character range. Returns whether there was a range.
    bool BlankSelectedRange();
    // The character under the cursor while a range is selected.
    int CursorCharacter() const;
    // A letter as stored: its capital, where the book's encoding holds one.
    QChar Capital(QChar letter) const;
    static int NextPosition(int position);
    static int PreviousPosition(int position);

    QString m_display;
    QString m_restore;
    bool m_modified = false;
    int m_cursor = 0;
    // With a range: the gap that stays put, and the gap that moves.
    int m_rangeAnchor = -1;
    int m_rangeEnd = -1;
    contacts::TextEncoding m_encoding = contacts::TextEncoding::kUtf8;
};
