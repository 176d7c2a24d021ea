#pragma once

#include "widgets/DetailEntry.h"
#include "platform/FocusGuard.h"
#include "widgets/PostcodeRules.h"

#include <QWidget>

#include <functional>

// The masked entry field for a Dutch postcode: four digits, a fixed space and
// two capital letters, with "_" in every empty position. It will not give up
// the focus while a changed entry is incomplete (see FocusGuard).
class PostcodeField : public QWidget, public FocusKeeper, public DetailEntry
{
    Q_OBJECT

public:
    explicit PostcodeField(QWidget *parent = nullptr);

    // Seven characters: the display text with blanks read as spaces.
    QString text() const { return m_rules.Text(); }
    // Makes any text fit the pattern.
    void setText(const QString &text);
    void clear() { setText(QString()); }

    const PostcodeRules &Rules() const { return m_rules; }

    // The encoding of the book the field edits: it takes the letters that
    // the book can hold.
    void SetEncoding(contacts::TextEncoding encoding) override { m_rules.SetEncoding(encoding); }

    QWidget *EntryWidget() override { return this; }
    QString EntryText() const override { return text(); }
    void SetEntryText(const QString &text) override { setText(text); }

    // How the field sounds a refusal; the system's beep unless replaced.
    void SetBeeper(std::function<void()> beeper) { m_beeper = std::move(beeper); }

    bool MayLoseFocus() override;
    bool MayLoseFocusQuietly() override;
    void ReportKeptFocus() override;

    // For assistive technology: selects the characters between two gaps (0
    // to 7; a cursor where they are equal), and where a character stands on
    // the screen.
    void SelectGaps(int start, int end);
    // What assistive technology asks of the field, through its own rules:
    // the Delete key over the characters start to end (one at least),
    // typing text at a gap, pasting text over the gaps start to end.
    void DeleteRange(int start, int end);
    void TypeAt(int gap, const QString &text);
    void PasteOver(int start, int end, const QString &text);
    QRect CharacterRect(int offset) const;

    QSize sizeHint() const override;

signals:
    // A refused exit: the message for the application's error box.
    void invalidInput(const QString &message);

protected:
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect TextRect() const;
    int GapX(int gap) const;
    int GapAt(int x) const;
    void Beep();
    // Reports a refused exit: the beep and the error message.
    void ReportRefusal();
    // Repaints and tells assistive technology what changed.
    void Changed();

    PostcodeRules m_rules;
    std::function<void()> m_beeper;
    int m_pressGap = -1;
    bool m_afterRefusal = false;
    QString m_announced;
};
