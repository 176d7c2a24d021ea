#pragma once

#include "widgets/CellText.h"
#include "widgets/DetailEntry.h"

#include <QLineEdit>

#include <functional>

// A plain entry field of the details panel. It keeps exactly what was typed,
// except that a pasted line break becomes a space and a NUL is dropped: a
// cell must stay on one line of the contacts file. A character that the
// book's encoding cannot hold is refused with a beep wherever it comes from
// (typed, pasted, dropped or composed), and the rest of the text goes in.
// Entering the field by the keyboard or by the program selects its text; a
// click places the caret.
class PlainField : public QLineEdit, public DetailEntry
{
    Q_OBJECT

public:
    explicit PlainField(QWidget *parent = nullptr);

    QWidget *EntryWidget() override { return this; }
    QString EntryText() const override { return text(); }
    void SetEntryText(const QString &text) override { setText(text); }
    // The encoding of the book the field edits: UTF-8 unless set.
    void SetEncoding(contacts::TextEncoding encoding) override;
    contacts::TextEncoding Encoding() const { return m_encoding; }

    // How the field sounds a refusal; the system's beep unless replaced.
    void SetBeeper(std::function<void()> beeper) { m_beeper = std::move(beeper); }
    void Beep() const;

protected:
    void focusInEvent(QFocusEvent *event) override;

private:
    contacts::TextEncoding m_encoding = contacts::TextEncoding::kUtf8;
    std::function<void()> m_beeper;
};
