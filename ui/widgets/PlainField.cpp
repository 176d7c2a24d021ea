/*
 * Implements a line edit whose validator repairs text instead of rejecting it. An edit passes
 * through CellValidator, which reads the field's current encoding, rewrites the text and caret in
 * place and sounds the field's beeper when it had to refuse a character.
 */
#include "widgets/PlainField.h"

#include <QApplication>
#include <QFocusEvent>
#include <QValidator>

#include <limits>

namespace {

// Line breaks in a plain field become spaces (CR LF as one), NULs go, and
// so do characters that the book cannot hold, with a beep.
class CellValidator : public QValidator
{
public:
    explicit CellValidator(PlainField *field) : QValidator(field), m_field(field) {}

    State validate(QString &input, int &pos) const override
    {
        const contacts::TextEncoding encoding = m_field->Encoding();
        qsizetype i = 0;
        // Scans for the first character that needs work; text without one returns unchanged and
        // uncopied. ASCII skips the encoding lookup.
        while (i < input.size() && input[i] != u'\r' && input[i] != u'\n' && input[i] != QChar(0)
               && (input[i].unicode() < 0x80 || CanHold(encoding, input, i)))
            i += CharacterLength(input, i);
        if (i == input.size())
            return Acceptable;
        QString out = input.left(i);
        out.reserve(input.size());
        int newPos = pos;
        bool refused = false;
        while (i < input.size()) {
            const QChar c = input[i];
            const qsizetype length = CharacterLength(input, i);
            if (c == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n') {
                out += u' ';
                // Two characters become one, so a caret beyond the LF moves back by one: "a\r\nb"
                // with the caret at 4 becomes "a b" with it at 3.
                if (i + 1 < pos)
                    --newPos;
            } else if (c == u'\r' || c == u'\n') {
                out += u' ';
            } else if (c == QChar(0) || !CanHold(encoding, input, i)) {
                refused = refused || c != QChar(0);
                // Only the part of the dropped character that lies before the caret counts, in
                // case the caret stands inside it.
                if (i < pos)
                    newPos -= static_cast<int>(std::min<qsizetype>(length, pos - i));
            } else {
                out += QStringView(input).mid(i, length);
            }
            i += c == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n' ? 2 : length;
        }
        input = out;
        pos = newPos;
        if (refused)
            m_field->Beep();
        // Acceptable even after a refusal, because Invalid would make QLineEdit undo the whole
        // edit.
        return Acceptable;
    }

private:
    PlainField *m_field;
};

} // namespace

PlainField::PlainField(QWidget *parent) : QLineEdit(parent), m_beeper([] { QApplication::beep(); })
{
    // A cell of any length goes back as it came.
    setMaxLength(std::numeric_limits<int>::max());
    // QLineEdit does not own its validator; the field is its QObject parent and destroys it.
    setValidator(new CellValidator(this));
}

void PlainField::SetEncoding(contacts::TextEncoding encoding)
{
    // Only stores the value; text already present is not checked again here.
    m_encoding = encoding;
}

void PlainField::Beep() const
{
    if (m_beeper)
        m_beeper();
}

void PlainField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // With these reasons the caret and selection stay as they are, as when the user returns from
    // another window or a popup menu.
    if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason
        && reason != Qt::PopupFocusReason)
        selectAll();
}
