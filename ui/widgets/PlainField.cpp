#include "widgets/PlainField.h"

#include <QFocusEvent>
#include <QValidator>

#include <limits>

namespace {

// Line breaks in a plain field become spaces (CR LF as one), NULs go.
class OneLineValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override
    {
        if (!input.contains(u'\r') && !input.contains(u'\n') && !input.contains(QChar(0)))
            return Acceptable;
        QString out;
        out.reserve(input.size());
        int newPos = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input[i];
            if (c == u'\r' && i + 1 < input.size() && input[i + 1] == u'\n') {
                out += u' ';
                ++i;
                if (i < pos)
                    --newPos;
            } else if (c == u'\r' || c == u'\n') {
                out += u' ';
            } else if (c == QChar(0)) {
                if (i < pos)
                    --newPos;
            } else {
                out += c;
            }
        }
        input = out;
        pos = newPos;
        return Acceptable;
    }
};

} // namespace

PlainField::PlainField(QWidget *parent) : QLineEdit(parent)
{
    // A cell of any length goes back as it came.
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new OneLineValidator(this));
}

void PlainField::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason
        && reason != Qt::PopupFocusReason)
        selectAll();
}
