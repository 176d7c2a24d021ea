/*
 * Gives Qt's accessibility layer an interface for GlyphButton. The registered factory builds it
 * when Qt asks about such a button, and it reads name and state from the live button at each call.
 * A press requested through it first passes the enabled check and the focus guard, and then runs
 * as an animated click.
 */
#include "widgets/GlyphButtonAccessible.h"

#include "platform/FocusGuard.h"
#include "widgets/Controls.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QTimer>

namespace {

class GlyphButtonAccessible : public QAccessibleWidget
{
public:
    explicit GlyphButtonAccessible(GlyphButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    GlyphButton *Button() const { return static_cast<GlyphButton *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the button wins; the caption fills in when there is none.
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = Button()->text();
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = Button()->isDown();
        s.defaultButton = Button()->EnterPresses();
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &actionName) override
    {
        if (actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (!Button()->isEnabled())
            return;
        if (FocusKeeper *keeper = FocusGuard::KeeperAgainst(Button(), true)) {
            // As a click on the button: the focus stays and nothing runs.
            QTimer::singleShot(0, QApplication::focusWidget(), [keeper] { keeper->ReportKeptFocus(); });
            return;
        }
        // After the call that asked for it, as Qt's own buttons do, so that a
        // box the command opens does not hold the caller.
        Button()->animateClick();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *GlyphButtonFactory(const QString &className, QObject *object)
{
    // Qt tries the class names from the object's own class up through its bases, so nullptr for
    // other names lets the search go on.
    if (className == QLatin1String("GlyphButton") && object && object->isWidgetType())
        return new GlyphButtonAccessible(static_cast<GlyphButton *>(object));
    return nullptr;
}

} // namespace

void ServeGlyphButtonsToAssistiveTechnology()
{
    // The static's initializer runs once however often this is called; the comma expression merely
    // gives it a value.
    static const bool installed = (QAccessible::installFactory(GlyphButtonFactory), true);
    (void)installed;
}
