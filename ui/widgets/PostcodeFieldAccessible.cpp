#include "widgets/PostcodeFieldAccessible.h"

#include "postcode_field.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The form the field takes, which its seven places alone do not tell.
const QString kForm = QStringLiteral("Vier cijfers en twee letters, zoals 1234 AB");

} // namespace

namespace {

// What assistive technology sees of the field: editable text of the seven
// places as shown, an empty place read as a space, with its cursor and
// selection; what it types, pastes or deletes goes through the field's own
// rules, refusals included.
class PostcodeFieldAccessible : public QAccessibleWidget,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface
{
public:
    explicit PostcodeFieldAccessible(PostcodeField *field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    PostcodeField *Field() const { return static_cast<PostcodeField *>(widget()); }
    QString Shown() const { return Field()->Rules().Text(); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Shown();
        // The form the field takes, which its seven places alone do not tell.
        if (t == QAccessible::Description)
            return kForm;
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.selectableText = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text interface, over the seven characters shown.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        const PostcodeRules &rules = Field()->Rules();
        if (index == 0 && rules.SelectionLength() > 0) {
            *start = rules.SelectionStart();
            *end = rules.SelectionStart() + rules.SelectionLength();
        }
    }
    int selectionCount() const override { return Field()->Rules().SelectionLength() > 0 ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {}
    void setSelection(int, int start, int end) override { Field()->SelectGaps(start, end); }
    int cursorPosition() const override
    {
        const int cursor = Field()->Rules().Cursor();
        return cursor < 0 || cursor > Shown().size() ? Shown().size() : cursor;
    }
    void setCursorPosition(int position) override { Field()->SelectGaps(position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        return Shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return Shown().size(); }
    QRect characterRect(int offset) const override { return Field()->CharacterRect(offset); }
    int offsetAtPoint(const QPoint &point) const override
    {
        for (int i = 0; i < Shown().size(); ++i)
            if (Field()->CharacterRect(i).contains(point))
                return i;
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = Shown().size();
        (void)offset;
        return QString();
    }

    // The editable text interface: deleting is the Delete key over the
    // range, inserting is typing at the place, replacing (setting the whole
    // text among it) is pasting over the range.
    void deleteText(int startOffset, int endOffset) override { Field()->DeleteRange(startOffset, endOffset); }
    void insertText(int offset, const QString &text) override { Field()->TypeAt(offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        Field()->PasteOver(startOffset, endOffset, text);
    }
};

QAccessibleInterface *PostcodeFieldFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PostcodeField") && object && object->isWidgetType())
        return new PostcodeFieldAccessible(static_cast<PostcodeField *>(object));
    return nullptr;
}

} // namespace

void ServePostcodeFieldsToAssistiveTechnology()
{
    static const bool installed = (QAccessible::installFactory(PostcodeFieldFactory), true);
    (void)installed;
}
