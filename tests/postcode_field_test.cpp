#include "platform/FocusGuard.h"
#include "postcode_field.h"

#include <gtest/gtest.h>

#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

const QString kMessage = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

// A window with a field before the postcode field, the postcode field, a
// button and a field after it, guarded as the main window is.
class PostcodeFieldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        before = new QLineEdit(&window);
        field = new PostcodeField(&window);
        button = new QPushButton(QStringLiteral("Contact opslaan"), &window);
        after = new QLineEdit(&window);
        for (QWidget *w : {static_cast<QWidget *>(before), static_cast<QWidget *>(field),
                           static_cast<QWidget *>(button), static_cast<QWidget *>(after)})
            layout->addWidget(w);
        new FocusGuard(&window);
        field->SetBeeper([this] { ++beeps; });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::OtherFocusReason);
    }

    // Tab from the field before into the postcode field.
    void TabIn()
    {
        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(field->hasFocus());
    }

    // A real click as the window system delivers it, through the window.
    void ClickThroughWindow(QWidget *target)
    {
        const QPoint pos = target->mapTo(&window, target->rect().center());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
    }

    QWidget window;
    QLineEdit *before = nullptr;
    PostcodeField *field = nullptr;
    QPushButton *button = nullptr;
    QLineEdit *after = nullptr;
    int beeps = 0;
};

} // namespace

TEST_F(PostcodeFieldTest, TypingShowsThePattern)
{
    EXPECT_EQ(field->Rules().DisplayText(), "____ __");
    EXPECT_EQ(field->text(), "       ");
    TabIn();
    QTest::keyClicks(field, "1234ab");
    EXPECT_EQ(field->Rules().DisplayText(), "1234 AB");
    EXPECT_EQ(field->text(), "1234 AB");
    EXPECT_EQ(field->Rules().Cursor(), PostcodeRules::kEnd);
    QTest::keyClicks(field, "x");
    EXPECT_EQ(field->text(), "1234 AB");
    EXPECT_EQ(beeps, 0);
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(beeps, 1);
}

TEST_F(PostcodeFieldTest, TabOutOfAnUntouchedEmptyField)
{
    QSignalSpy refusals(field, &PostcodeField::invalidInput);
    TabIn();
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(refusals.count(), 0);
    EXPECT_EQ(beeps, 0);
}

TEST_F(PostcodeFieldTest, IncompleteEntryKeepsTheFocusUntilEscape)
{
    QSignalSpy refusals(field, &PostcodeField::invalidInput);
    TabIn();
    QTest::keyClicks(field, "1");
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    ASSERT_EQ(refusals.count(), 1);
    EXPECT_EQ(refusals.at(0).at(0).toString(), kMessage);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(field->Rules().Cursor(), 1);
    EXPECT_EQ(field->Rules().DisplayText(), "1___ __");

    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(refusals.count(), 2);

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->Rules().DisplayText(), "____ __");
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(button->hasFocus());
    EXPECT_EQ(refusals.count(), 2);
}

TEST_F(PostcodeFieldTest, PressOnAButtonIsRefusedBeforeTheButtonSeesIt)
{
    QSignalSpy clicks(button, &QPushButton::clicked);
    QSignalSpy refusals(field, &PostcodeField::invalidInput);
    TabIn();
    QTest::keyClicks(field, "12");
    ClickThroughWindow(button);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(refusals.count(), 1);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->Rules().Cursor(), 2);
    EXPECT_EQ(field->Rules().DisplayText(), "12__ __");

    // Completed, the same click goes through.
    QTest::keyClicks(field, "34AB");
    ClickThroughWindow(button);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(button->hasFocus());
}

// A move of the focus by the program, or by assistive technology setting it
// on another control, is refused: the focus stays, and the refusal is told
// once the move has returned.
TEST_F(PostcodeFieldTest, MoveByTheProgramIsRefused)
{
    QSignalSpy refusals(field, &PostcodeField::invalidInput);
    TabIn();
    QTest::keyClicks(field, "12");
    after->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(field->hasFocus());
    // Told once the call that moved the focus has returned: a screen
    // reader's move is answered before any box opens.
    EXPECT_EQ(refusals.count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return refusals.count() == 1; }, 2000));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->Rules().Cursor(), 2);
    // The return after the refusal keeps what Escape brings back.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->Rules().DisplayText(), "____ __");
}

TEST_F(PostcodeFieldTest, EscapeBringsBackWhatTheFieldHeldOnArrival)
{
    field->setText("1234 AB");
    TabIn();
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->Rules().DisplayText(), "____ __");
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->Rules().Cursor(), 0);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->Rules().DisplayText(), "1234 AB");
}

TEST_F(PostcodeFieldTest, SwitchingToAnotherWindowIsNoExit)
{
    QSignalSpy refusals(field, &PostcodeField::invalidInput);
    TabIn();
    QTest::keyClicks(field, "1");
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(refusals.count(), 0);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->Rules().DisplayText(), "1___ __");
}

TEST_F(PostcodeFieldTest, ClipboardKeys)
{
    TabIn();
    QGuiApplication::clipboard()->setText(QStringLiteral("1234 ab"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->Rules().DisplayText(), "1234 AB");
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "12");
    QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(field->Rules().DisplayText(), "__34 AB");
    EXPECT_TRUE(field->Rules().Modified());
}

TEST_F(PostcodeFieldTest, ClickPlacesTheCursor)
{
    TabIn();
    QTest::keyClicks(field, "1234AB");
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    // A click just left of the third character's middle: cursor on it.
    const int x = field->fontMetrics().horizontalAdvance("12") + 4;
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      field->mapTo(&window, QPoint(x, field->height() / 2)));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->Rules().Cursor(), 2);
    QTest::keyClicks(field, "9");
    EXPECT_EQ(field->Rules().DisplayText(), "1294 AB");
}

// Assistive technology reads the field as editable text: its value as shown,
// its cursor and its selection, and it can place the cursor.
TEST_F(PostcodeFieldTest, AssistiveTechnologyReadsTheTextCursorAndSelection)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Postcode");
    EXPECT_TRUE(accessible->state().editable);
    QAccessibleTextInterface *text = accessible->textInterface();
    ASSERT_NE(text, nullptr);

    // An empty place reads as a space, not as the bar it is drawn as.
    EXPECT_EQ(accessible->text(QAccessible::Value), "       ");
    field->setText("1234 AB");
    EXPECT_EQ(accessible->text(QAccessible::Value), "1234 AB");
    EXPECT_EQ(text->characterCount(), 7);
    EXPECT_EQ(text->text(0, 4), "1234");

    TabIn(); // arriving by the keyboard selects everything
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 7);

    text->setCursorPosition(2);
    EXPECT_EQ(text->cursorPosition(), 2);
    EXPECT_EQ(field->Rules().Cursor(), 2);
    EXPECT_TRUE(text->characterRect(2).isValid());
}

// Assistive technology edits the field through its own rules: inserting is
// typing (a character the place refuses beeps), replacing (setting the whole
// text among it) is pasting, deleting is the Delete key.
TEST_F(PostcodeFieldTest, AssistiveTechnologyEditsThroughTheFieldsRules)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    editable->insertText(0, "12a4");
    EXPECT_EQ(accessible->text(QAccessible::Value), "124    ");
    EXPECT_EQ(beeps, 1);
    editable->replaceText(0, 7, "9876 zx");
    EXPECT_EQ(accessible->text(QAccessible::Value), "9876 ZX");
    editable->deleteText(5, 6);
    EXPECT_EQ(accessible->text(QAccessible::Value), "9876  X");
    EXPECT_TRUE(field->Rules().Modified());
}

// Each change is told as the places that changed, not as the whole text
// again.
TEST(PostcodeTextChange, IsThePlacesThatChanged)
{
    struct Case {
        QString before, after;
        int position;
        QString removed, inserted;
    };
    const Case cases[] = {
        {"12     ", "124    ", 2, " ", "4"},
        {"9876 ZX", "9876  X", 5, "Z", " "},
        {"       ", "1234 AB", 0, "       ", "1234 AB"},
        {"1111 AA", "1111 AB", 6, "A", "B"},
        {"1231 AB", "1211 AB", 2, "3", "1"},
    };
    for (const Case &c : cases) {
        const TextChange change = ChangeBetween(c.before, c.after);
        EXPECT_EQ(change.position, c.position) << c.before.toStdString() << " -> " << c.after.toStdString();
        EXPECT_EQ(change.removed, c.removed);
        EXPECT_EQ(change.inserted, c.inserted);
    }
}

// The empty field shows each empty place as a bar of its own: six bars with
// the fixed space between the fourth and the fifth, never two long ones.
TEST_F(PostcodeFieldTest, EmptyPlacesShowSeparately)
{
    field->setText(QString());
    const QImage image = field->grab().toImage();
    // The row of the bars: the one with the most dark pixels.
    int barRow = 0, most = -1;
    for (int y = 3; y < image.height() - 3; ++y) {
        int dark = 0;
        for (int x = 3; x < image.width() - 3; ++x)
            dark += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        if (dark > most) {
            most = dark;
            barRow = y;
        }
    }
    int bars = 0;
    bool inBar = false;
    for (int x = 3; x < image.width() - 3; ++x) {
        const bool dark = qGray(image.pixel(x, barRow)) < 128;
        bars += dark && !inBar ? 1 : 0;
        inBar = dark;
    }
    EXPECT_EQ(bars, 6);
}

// The field may lose the focus without a word unless leaving it would be
// refused: an untouched or complete field may, a touched one with a gap
// may not, the first place among the gaps.
TEST_F(PostcodeFieldTest, MayLoseTheFocusQuietlyOnlyWhereLeavingIsAllowed)
{
    struct Case {
        const char *name;
        const char *typed;
        bool backspace;
        bool quietly;
    };
    const Case cases[] = {
        {"untouched", "", false, true},
        {"typed and emptied again", "1", true, false},
        {"two digits", "12", false, false},
        {"complete", "1234AB", false, true},
    };
    for (const Case &c : cases) {
        TabIn();
        QTest::keyClicks(field, c.typed);
        if (c.backspace)
            QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->MayLoseFocusQuietly(), c.quietly) << c.name;
        QTest::keyClick(field, Qt::Key_Escape);
        field->setText(QString());
    }
}
