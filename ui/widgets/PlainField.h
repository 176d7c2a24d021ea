#pragma once

#include <QLineEdit>

// A plain entry field of the details panel. It keeps exactly what was typed,
// except that a pasted line break becomes a space and a NUL is dropped: a
// cell must stay on one line of the contacts file. Entering it by the
// keyboard or by the program selects its text; a click places the caret.
class PlainField : public QLineEdit
{
    Q_OBJECT

public:
    explicit PlainField(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
};
