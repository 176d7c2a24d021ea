/*
 * Drives the real main window, a TForm1, through clicks, keys, focus changes and accessibility
 * calls, and checks what a user would meet: table contents, focus, boxes, files on disk and the
 * IsSaved flag. The dialogs are played by scripted prompts: a test puts the answers and file names
 * in place first, then clicks, then reads back which questions, messages and errors came up. Most
 * tests share the fixture's window, while the close sequence and the show-at-once test build their
 * own. Row 0 of the table holds the titles, so contact n stands in row n and a count of contacts
 * is one less than RowCount().
 */
#include "dialogs/MessageDialog.h"
#include "widgets/ContactGrid.h"
#include "widgets/ContactTableModel.h"
#include "widgets/Controls.h"
#include "LookWhileHeld.h"
#include "MainWindowFixture.h"
#include "ScriptedPrompts.h"
#include "Seams.h"
#include "TempDir.h"
#include "Unit1.h"
#include "WorkGate.h"
#include "platform/BackgroundWork.h"
#include "widgets/PlainField.h"
#include "postcode_field.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>
#include <memory>
#include <optional>

namespace {

using Answer = Prompts::Answer;

// Adds to the window fixture the steps that many tests start from: a table filled directly, the
// required fields typed in, and a commit that leaves the book unsaved.
class MainWindowTest : public MainWindowFixture
{
protected:
    // Contact rows 1 to n, first names "Name1" to "Namen".
    void FillRows(int n)
    {
        // One row more than the contacts, since row 0 is for the titles: FillRows(3) gives a
        // RowCount() of 4, with "Name3" in row 3.
        Table().SetRowCount(n + 1);
        for (int r = 1; r <= n; ++r)
            Table().SetCell(0, r, "Name" + std::to_string(r));
        // Deleting and committing work on the current row, so it starts at a known place; a test
        // that needs another row sets it after this call.
        Table().SetCurrentRow(1);
    }

    // Fills just the four fields whose labels carry a star. The postcode, telephone and e-mail
    // fields stay as they are, which is why a saved line in these tests ends in a blank postcode
    // and two empty fields.
    void FillRequiredFields()
    {
        form->Edit1->setText("Jan");
        form->Edit2->setText("Jansen");
        form->Edit3->setText("Dorpsstraat 1");
        form->Edit4->setText("Utrecht");
    }

    // A commit through the button, leaving a change to save.
    void Commit()
    {
        // The button commits to the current row in place and adds none. FillRequiredFields() must
        // come first, so that the required fields are there to be taken over.
        FillRequiredFields();
        form->BitBtn4->click();
        // Proves the starting point of the save and close tests. A failed ASSERT leaves this
        // helper, not the test that called it, so the test still runs on after the failure is
        // recorded.
        ASSERT_FALSE(form->IsSaved);
    }

    // Gives an empty name when no widget has the focus, so a comparison then fails with a readable
    // message and no null pointer is followed.
    QString focusName() const
    {
        QWidget *focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QString();
    }

    // Holds the files of one test. A path below "missing/" names a directory that no test creates,
    // which is how a save is made to fail.
    TempDir dir;
};

// Each control's parent, place, size and caption as the window defines them.
TEST_F(MainWindowTest, ControlsStandWhereTheLayoutPutsThem)
{
    // The geometry is relative to the parent. The caption is read for push buttons and group boxes
    // alone, so the other controls carry nullptr there.
    struct Control {
        const char *name;
        const char *parent;
        QRect geometry;
        const char *caption;
    };
    // The pieces close up without gaps: grid and group box share the width (624 + 238 = 862), and
    // the heights of top bar, grid and bottom bar add up to the window's (41 + 391 + 41 = 473).
    const Control controls[] = {
        {"Panel1", "Form1", {0, 432, 862, 41}, nullptr},
        {"BitBtn1", "Panel1", {104, 8, 105, 25}, "Nieuw contact"},
        {"BitBtn2", "Panel1", {256, 8, 105, 25}, "Aanpassen"},
        {"BitBtn3", "Panel1", {408, 8, 105, 25}, "Verwijderen"},
        {"BitBtn4", "Panel1", {680, 8, 105, 25}, "Contact opslaan"},
        {"StringGrid1", "Form1", {0, 41, 624, 391}, nullptr},
        {"Panel2", "Form1", {0, 0, 862, 41}, nullptr},
        {"BitBtn5", "Panel2", {32, 9, 57, 25}, "Over"},
        {"BitBtn6", "Panel2", {144, 9, 121, 25}, "Bestand inladen"},
        {"BitBtn7", "Panel2", {304, 9, 113, 25}, "Bestand opslaan"},
        {"GroupBox1", "Form1", {624, 41, 238, 391}, "Gegevens "},
        {"Edit1", "GroupBox1", {104, 24, 129, 21}, nullptr},
        {"Edit2", "GroupBox1", {104, 48, 129, 21}, nullptr},
        {"Edit3", "GroupBox1", {104, 72, 129, 21}, nullptr},
        {"Edit4", "GroupBox1", {104, 96, 129, 21}, nullptr},
        {"MaskEdit1", "GroupBox1", {104, 120, 128, 21}, nullptr},
        {"Edit5", "GroupBox1", {104, 144, 129, 21}, nullptr},
        {"Edit6", "GroupBox1", {104, 168, 129, 21}, nullptr},
    };
    EXPECT_EQ(form->windowTitle(), "Velquorn");
    EXPECT_EQ(form->size(), QSize(862, 473));
    for (const Control &c : controls) {
        SCOPED_TRACE(c.name);
        auto *w = form->findChild<QWidget *>(c.name);
        // Has to be an ASSERT, as the lines below follow the pointer.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        EXPECT_EQ(w->geometry(), c.geometry);
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            EXPECT_EQ(b->text(), c.caption);
        }
        if (auto *g = qobject_cast<QGroupBox *>(w)) {
            EXPECT_EQ(g->title(), c.caption);
        }
    }
    EXPECT_EQ(form->BitBtn1->iconSize(), QSize(16, 16));
    EXPECT_FALSE(form->BitBtn1->icon().isNull());
    EXPECT_TRUE(form->BitBtn5->icon().isNull());
    EXPECT_EQ(form->GroupBox1->palette().color(form->GroupBox1->backgroundRole()), QColor(192, 192, 192));
    EXPECT_TRUE(form->GroupBox1->font().bold());
    EXPECT_EQ(form->font().pixelSize(), 11);
}

TEST_F(MainWindowTest, LabelsStandBesideTheirFields)
{
    // Listed from top to bottom as they stand on the window, to match the tops below; hence Label8
    // comes between Label4 and Label5.
    const std::pair<const char *, const char *> labels[] = {
        {"Label1", "Voornaam *"}, {"Label2", "Achternaam *"}, {"Label3", "Adres *"},    {"Label4", "Woonplaats *"},
        {"Label8", "Postcode"},   {"Label5", "Telefoonnr."},  {"Label6", "Email-adres"},
    };
    // One label every 24 pixels, the same step as between the fields.
    const int tops[] = {28, 52, 76, 100, 124, 148, 172};
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        SCOPED_TRACE(labels[i].first);
        auto *label = form->findChild<QLabel *>(labels[i].first);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), labels[i].second);
        EXPECT_EQ(label->pos(), QPoint(10, tops[i]));
        EXPECT_EQ(label->font().pixelSize(), 13);
        EXPECT_TRUE(label->font().bold());
        // Ties each label to its own field through the buddy: a label stands 4 pixels below the
        // top of its field, as Label1 at 28 beside Edit1 at 24. A buddy set to the wrong field
        // fails here even when the label itself stands right.
        EXPECT_EQ(label->buddy()->geometry().top() + 4, tops[i]);
    }
    // "Book Antiqua" is missing here: URW's Palatino-like P052 stands in.
    EXPECT_TRUE(QFontInfo(form->Label1->font()).family().startsWith("P052"))
        << QFontInfo(form->Label1->font()).family().toStdString();
    EXPECT_EQ(form->Label7->text(), "*  Verplichte velden");
    EXPECT_EQ(form->Label7->pos(), QPoint(64, 208));
    EXPECT_TRUE(form->Label7->font().italic());
}

TEST_F(MainWindowTest, BarsAndPanelFollowTheWindowSize)
{
    // The bars keep their height of 41 and the group box its width of 238; the grid takes what is
    // left. So at 1000 by 600 the bottom bar starts at 600 - 41 = 559, the group box at 1000 - 238
    // = 762, and the grid is 762 wide and 600 - 82 = 518 high.
    form->resize(1000, 600);
    EXPECT_EQ(form->Panel2->geometry(), QRect(0, 0, 1000, 41));
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 559, 1000, 41));
    EXPECT_EQ(form->GroupBox1->geometry(), QRect(762, 41, 238, 518));
    EXPECT_EQ(form->StringGrid1->geometry(), QRect(0, 41, 762, 518));
}

TEST_F(MainWindowTest, TabVisitsEveryStopInOrderAndComesRound)
{
    // The round starts from the button that has the focus once the window is shown. A different
    // first focus would shift the whole list below.
    EXPECT_EQ(focusName(), "BitBtn1");
    const QStringList order = {"BitBtn2", "BitBtn3", "BitBtn4", "StringGrid1", "BitBtn5",
                               "BitBtn6", "BitBtn7", "Edit1",   "Edit2",       "Edit3",
                               "Edit4",   "MaskEdit1", "Edit5", "Edit6",       "BitBtn1"};
    // Each Tab goes to whichever widget has the focus by then, so the steps hang together and one
    // wrong stop throws off those after it. The last entry is the starting button again, which
    // closes the round; the empty postcode field lets the focus pass.
    for (const QString &next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusName(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focusName(), "Edit6");
}

TEST_F(MainWindowTest, ArrowKeysMoveBetweenTheButtonsOfOneBar)
{
    struct Case {
        GlyphButton *from;
        Qt::Key key;
        GlyphButton *to;
    };
    // Right and Down go to the next button, Left and Up to the one before. The ends join within
    // one bar: from BitBtn4 on to BitBtn1, and from BitBtn7 on to BitBtn5, never across to the
    // other bar.
    const Case cases[] = {
        {form->BitBtn1, Qt::Key_Right, form->BitBtn2}, {form->BitBtn1, Qt::Key_Left, form->BitBtn4},
        {form->BitBtn4, Qt::Key_Down, form->BitBtn1},  {form->BitBtn3, Qt::Key_Up, form->BitBtn2},
        {form->BitBtn7, Qt::Key_Right, form->BitBtn5}, {form->BitBtn5, Qt::Key_Left, form->BitBtn7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from->objectName().toStdString() + " " + std::to_string(c.key));
        // Sets the start afresh, so that a case does not depend on where the one before it ended.
        c.from->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.from, c.key);
        EXPECT_TRUE(c.to->hasFocus());
    }
}

TEST_F(MainWindowTest, EnterClicksTheFocusedButtonOrElseNieuwContact)
{
    FillRows(3);
    // With four rows and row 2 current, the delete below takes out "Name2" and leaves three rows:
    // the titles, "Name1" and "Name3".
    Table().SetCurrentRow(2);
    // On a button: that button ("Verwijderen").
    form->BitBtn3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->BitBtn3, Qt::Key_Return);
    EXPECT_EQ(Table().RowCount(), 3);

    // Elsewhere: "Nieuw contact", which adds a row and moves to Edit1.
    form->Edit3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Edit3, Qt::Key_Return);
    EXPECT_EQ(Table().RowCount(), 4);
    // The new row is added at the end and becomes the current one: three rows were there, so it
    // has index 3.
    EXPECT_EQ(Table().CurrentRow(), 3);
    EXPECT_EQ(focusName(), "Edit1");
    // The new row's first name is empty: the second Enter is refused.
    QTest::keyClick(form->Edit1, Qt::Key_Enter, Qt::KeypadModifier);
    // Enter on the keypad takes the same way as Return. The count stays at 4 because an added row
    // that is still empty blocks a second one.
    EXPECT_EQ(Table().RowCount(), 4);
    EXPECT_EQ(prompts.messages, QStringList{"Je hebt al een nieuwe regel toegevoegd"});

    // With Shift, Ctrl or Alt, Enter does nothing.
    prompts.messages.clear();
    // The delete button is tried as well as a field: neither the refusal message nor a deleted row
    // may come of it, which the two checks after the loop show.
    for (Qt::KeyboardModifier mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(form->Edit1, Qt::Key_Return, mod);
        QTest::keyClick(form->BitBtn3, Qt::Key_Return, mod);
    }
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(Table().RowCount(), 4);

    // From the grid and from the postcode field as well.
    form->StringGrid1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->StringGrid1, Qt::Key_Return);
    form->MaskEdit1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->MaskEdit1, Qt::Key_Return);
    // The empty row is still there, so each of the two presses is refused with one message. The
    // messages thus count how often Enter arrived at "Nieuw contact".
    EXPECT_EQ(prompts.messages.size(), 2);
}

TEST_F(MainWindowTest, OnlyTheFocusedButtonShowsTheDefaultFrame)
{
    form->Edit2->setFocus(Qt::TabFocusReason);
    // With the focus in a field every button reports isDefault(). That flag is therefore about the
    // frame and does not tell which button Enter presses; the accessible state tested further down
    // does.
    for (QPushButton *b : form->findChildren<GlyphButton *>())
        EXPECT_TRUE(b->isDefault()) << b->objectName().toStdString();
    form->BitBtn6->setFocus(Qt::TabFocusReason);
    for (QPushButton *b : form->findChildren<GlyphButton *>())
        EXPECT_EQ(b->isDefault(), b == form->BitBtn6) << b->objectName().toStdString();
}

TEST_F(MainWindowTest, DoubleClickOnVerwijderenDeletesTwoRows)
{
    FillRows(5);
    Table().SetCurrentRow(2);
    // The clicks go to the window itself, in its own coordinates, so Qt has to find the button
    // under the point as it does for a real mouse. The centre is mapped from the button to the
    // window for that.
    const QPoint centre = form->BitBtn3->mapTo(form.get(), form->BitBtn3->rect().center());
    QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
    // Both clicks of the pair delete. The first takes "Name2" out of row 2, "Name3" moves up into
    // it and goes with the second, and "Name4" ends in row 2; of six rows four remain.
    EXPECT_EQ(Table().RowCount(), 4);
    EXPECT_EQ(Table().GetCell(0, 2), "Name4");
    EXPECT_EQ(form->BitBtn3->hasFocus(), true);
}

TEST_F(MainWindowTest, SpaceClicksTheFocusedButton)
{
    FillRows(2);
    form->BitBtn3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->BitBtn3, Qt::Key_Space);
    // Row 1 was current, so "Name1" goes and "Name2" moves up into its place.
    EXPECT_EQ(Table().RowCount(), 2);
    EXPECT_EQ(Table().GetCell(0, 1), "Name2");
}

TEST_F(MainWindowTest, ShowWritesTheTitlesAndLeavesTheFocusOnNieuwContact)
{
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(Table().GetCell(c, 0), contacts::TContactTable::ColumnTitles[c]);
    // The titles have to reach the grid's header through the model too, not just row 0 of the
    // table.
    EXPECT_EQ(form->StringGrid1->model()->headerData(4, Qt::Horizontal).toString(), "Postcode");
    EXPECT_EQ(focusName(), "BitBtn1");
    EXPECT_TRUE(form->IsSaved);
}

TEST_F(MainWindowTest, DeleteKeepsTheFocusWhereItWas)
{
    FillRows(3);
    form->Edit5->setFocus(Qt::TabFocusReason);
    // Calls the handler itself, so no mouse or key event can move the focus and what is tested is
    // the handler alone.
    form->BitBtn3Click(form->BitBtn3);
    EXPECT_EQ(focusName(), "Edit5");
    EXPECT_EQ(Table().RowCount(), 3);
    // A delete leaves IsSaved as it was, and so does filling the table directly.
    EXPECT_TRUE(form->IsSaved);
}

TEST_F(MainWindowTest, SaveWritesTheFileShowsOpgeslagenAndMarksTheBookSaved)
{
    Commit();
    const std::string path = dir.File("book.csv");
    // Has to be in place before the click, because the click runs through the dialog and the
    // writing before it returns.
    prompts.saveNames = {QString::fromStdString(path)};
    form->BitBtn7->click();
    EXPECT_EQ(prompts.messages, QStringList{"Opgeslagen!"});
    EXPECT_TRUE(form->IsSaved);
    // Lines end in CR LF and the titles come first. A field with a blank in it is quoted, as
    // "Dorpsstraat 1" is. The postcode was never typed, and the field gives blanks for it, as many
    // as "1234 AB" has characters, so it is quoted too, while the last two fields are plainly
    // empty.
    EXPECT_EQ(ReadBytes(path), "Voornaam,Achternaam,Adres,Woonplaats,Postcode,Telefoonnummer,Emailadres\r\n"
                               "Jan,Jansen,\"Dorpsstraat 1\",Utrecht,\"       \",,\r\n");
}

TEST_F(MainWindowTest, CancelledSaveDialogChangesNothing)
{
    Commit();
    // A null QString plays the dialog being cancelled. The dialog still counts as shown, which
    // sets this case apart from one where the button did nothing.
    prompts.saveNames = {QString()};
    form->BitBtn7->click();
    EXPECT_EQ(prompts.saveDialogs, 1);
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_FALSE(form->IsSaved);
}

TEST_F(MainWindowTest, FailedSaveShowsTheErrorAndKeepsTheFlag)
{
    Commit();
    // The directory is not there, so creating the file fails and the book must stay marked as
    // unsaved.
    const std::string path = dir.File("missing/book.csv");
    prompts.saveNames = {QString::fromStdString(path)};
    form->BitBtn7->click();
    ASSERT_EQ(prompts.errors.size(), 1);
    // Only the two ends of the text are compared: the program's own words with the path in front,
    // and the end of the system's reason with the full stop behind it.
    EXPECT_TRUE(prompts.errors[0].startsWith(QString::fromStdString("Cannot create file \"" + path + "\". ")));
    EXPECT_TRUE(prompts.errors[0].endsWith("directory."));
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_FALSE(form->IsSaved);
}

TEST_F(MainWindowTest, LoadFillsTheGridAndLeavesTheFlag)
{
    // Clears IsSaved first, so that the check at the end can show that a load does not set it.
    Commit();
    const std::string path = dir.File("in.csv");
    // The first line is taken as titles and not as a contact: three lines give three rows, and "a"
    // gives way to "Voornaam". The last line has two fields, so short lines must load as well.
    WriteBytes(path, "a,b,c,d,e,f,g\r\nPiet,Puk,\"Laan 2\",Ede,1234 AB,06\r\nKees,Bos\r\n");
    prompts.loadNames = {QString::fromStdString(path)};
    form->BitBtn6->click();
    EXPECT_EQ(Table().RowCount(), 3);
    EXPECT_EQ(Table().GetCell(0, 0), "Voornaam");
    EXPECT_EQ(Table().GetCell(2, 1), "Laan 2");
    // A blank ends an unquoted field.
    EXPECT_EQ(Table().GetCell(4, 1), "1234");
    EXPECT_EQ(Table().GetCell(5, 1), "AB");
    // The model does not count the title row, so its row 1 is row 2 of the table, the line of
    // Kees.
    EXPECT_EQ(form->StringGrid1->model()->index(1, 1).data().toString(), "Bos");
    EXPECT_FALSE(form->IsSaved);
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(prompts.errors.isEmpty());
}

TEST_F(MainWindowTest, CancelledOrFailedLoadLeavesTheTable)
{
    FillRows(2);
    // A cancelled dialog must leave the table alone, and so must a file that cannot be opened; the
    // contact checked after the second try shows that nothing was cleared beforehand.
    prompts.loadNames = {QString()};
    form->BitBtn6->click();
    EXPECT_EQ(Table().RowCount(), 3);

    const std::string path = dir.File("gone.csv");
    prompts.loadNames = {QString::fromStdString(path)};
    form->BitBtn6->click();
    EXPECT_EQ(Table().RowCount(), 3);
    EXPECT_EQ(Table().GetCell(0, 2), "Name2");
    ASSERT_EQ(prompts.errors.size(), 1);
    EXPECT_EQ(prompts.errors[0], QString::fromStdString("Cannot open file \"" + path + "\". No such file or directory."));
}

// The close sequence, for every way it can go.
TEST_F(MainWindowTest, CloseSequence)
{
    // What the save dialog does in a case. It picks both the scripted file name and the number of
    // dialogs expected, with NotShown meaning none.
    enum class Dialog { NotShown, Cancelled, GoodName, BadName };
    struct Case {
        const char *name;
        bool committed;
        // No value means that no question is expected, so none is answered.
        std::optional<Answer> answer;
        Dialog dialog;
        bool closes;
        bool savedAfter;
        bool fileWritten;
    };
    // Closing the question box counts as "No": the window closes and the changes stay unsaved.
    // After "Yes" the window closes only if the file was written; a cancelled dialog or a failed
    // save keeps it open with IsSaved still false.
    const Case cases[] = {
        {"nothing to save", false, std::nullopt, Dialog::NotShown, true, true, false},
        {"No", true, Answer::No, Dialog::NotShown, true, false, false},
        {"close box", true, Answer::Cancel, Dialog::NotShown, true, false, false},
        {"Yes, dialog cancelled", true, Answer::Yes, Dialog::Cancelled, false, false, false},
        {"Yes, saved", true, Answer::Yes, Dialog::GoodName, true, true, true},
        {"Yes, save failed", true, Answer::Yes, Dialog::BadName, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own window and prompts, so the counts below start at zero and a window
        // closed by one case does not reach the next.
        ScriptedPrompts script;
        TForm1 window(script);
        window.show();
        if (c.committed) {
            window.Edit1->setText("A");
            window.Edit2->setText("B");
            window.Edit3->setText("C");
            window.Edit4->setText("D");
            window.BitBtn4->click();
        }
        if (c.answer)
            script.answers = {*c.answer};
        // The case's name is part of the path, so a file from an earlier case cannot be taken for
        // this one's. The path is handed to the script only for GoodName, yet looked for in every
        // case.
        const std::string good = dir.File(std::string("close-") + c.name + ".csv");
        if (c.dialog == Dialog::Cancelled)
            script.saveNames = {QString()};
        if (c.dialog == Dialog::GoodName)
            script.saveNames = {QString::fromStdString(good)};
        if (c.dialog == Dialog::BadName)
            script.saveNames = {QString::fromStdString(dir.File("missing/x.csv"))};

        const bool closed = window.close();
        EXPECT_EQ(closed, c.closes);
        EXPECT_EQ(window.isVisible(), !c.closes);
        EXPECT_EQ(window.IsSaved, c.savedAfter);
        EXPECT_EQ(Exists(good), c.fileWritten);
        EXPECT_EQ(script.questions, c.committed ? QStringList{"Wijziging opslaan?"} : QStringList());
        EXPECT_EQ(script.saveDialogs, c.dialog == Dialog::NotShown ? 0 : 1);
        EXPECT_EQ(script.errors.size(), c.dialog == Dialog::BadName ? 1 : 0);
        EXPECT_EQ(script.messages, c.fileWritten ? QStringList{"Opgeslagen!"} : QStringList());
        if (!c.closes) {
            // The next close asks again.
            script.answers = {Answer::No};
            // Answering "No" lets the window go without a save dialog. The count of two shows that
            // the refused close did not use up the question.
            EXPECT_TRUE(window.close());
            EXPECT_EQ(script.questions.size(), 2);
        }
    }
}

TEST_F(MainWindowTest, AddingAndDeletingAfterASaveCloseWithoutAQuestion)
{
    Commit();
    prompts.saveNames = {QString::fromStdString(dir.File("a.csv"))};
    form->BitBtn7->click();
    // Neither adding nor deleting clears IsSaved, so after the save the close has nothing to ask.
    form->BitBtn1->click();
    form->BitBtn3->click();
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(prompts.questions.isEmpty());
}

TEST_F(MainWindowTest, AnErrorInAHandlerReachesTheErrorBoxWithAFullStop)
{
    // Run() catches what the handler throws and hands its text to the error box with a full stop
    // added. For std::bad_alloc the box has words of its own instead of the exception's.
    form->Errors().Run([] { throw std::runtime_error("Grid index out of range"); });
    form->Errors().Run([] { throw std::bad_alloc(); });
    EXPECT_EQ(prompts.errors, (QStringList{"Grid index out of range.", "Out of memory."}));
}

TEST(ErrorBoxText, FullStopRule)
{
    // The last character decides: one that sorts after '.' gets a full stop added. 'r' and '/' (47
    // against 46) do, while a blank (32), '-' (45) and '.' itself leave the text as it is. A
    // letter outside ASCII sorts after it as well.
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"Stream write error", "Stream write error."},
        {"Already.", "Already."},
        {"Ends in a blank ", "Ends in a blank "},
        {"dash-", "dash-"},   // '-' comes before '.'
        {"slash/", "slash/."}, // '/' comes after '.'
        {"Invalid input value.  Use escape key to abandon changes",
         "Invalid input value.  Use escape key to abandon changes."},
        {QString::fromUtf8("Zoë"), QString::fromUtf8("Zoë.")},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(message), shown) << message.toStdString();
}

TEST_F(MainWindowTest, ThePostcodeErrorReachesTheErrorBox)
{
    form->MaskEdit1->setFocus(Qt::TabFocusReason);
    // Puts a beeper that does nothing in the field, so the refused input makes no sound during the
    // test.
    form->MaskEdit1->SetBeeper([] {});
    QTest::keyClick(form->MaskEdit1, Qt::Key_1);
    // One digit is an unfinished postcode, so Tab may not leave the field: the error is shown and
    // the focus stays. A field left empty does let Tab pass, as the round of the Tab key shows.
    QTest::keyClick(form->MaskEdit1, Qt::Key_Tab);
    EXPECT_EQ(prompts.errors, QStringList{"Invalid input value.  Use escape key to abandon changes."});
    EXPECT_EQ(focusName(), "MaskEdit1");
}

} // namespace

// The task bar and the window list name the program by its product; the
// caption stays the window's own.
TEST_F(MainWindowTest, TheTaskBarNamesTheProduct)
{
    EXPECT_EQ(form->windowTitle(), "Velquorn");
    EXPECT_EQ(form->windowIconText(), "Tarnwick 4");
}

// Every field keeps its label as its name; the required ones say so, and the
// postcode field tells its form.
TEST_F(MainWindowTest, RequiredFieldsSaySoToAssistiveTechnology)
{
    // The accessible name is the whole label text, star included. The star alone says little when
    // read aloud, hence the description in words for the required four.
    const struct {
        QWidget *field;
        const char *name;
        const char *description;
    } fields[] = {
        {form->Edit1, "Voornaam *", "Verplicht veld"},
        {form->Edit2, "Achternaam *", "Verplicht veld"},
        {form->Edit3, "Adres *", "Verplicht veld"},
        {form->Edit4, "Woonplaats *", "Verplicht veld"},
        {form->MaskEdit1, "Postcode", "Vier cijfers en twee letters, zoals 1234 AB"},
        {form->Edit5, "Telefoonnr.", ""},
        {form->Edit6, "Email-adres", ""},
    };
    for (const auto &f : fields) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(f.field);
        ASSERT_NE(accessible, nullptr) << f.name;
        EXPECT_EQ(accessible->text(QAccessible::Name), f.name);
        EXPECT_EQ(accessible->text(QAccessible::Description), f.description) << f.name;
    }
}

// The focused button shows a dotted rectangle inside its caption that the
// buttons showing only the default frame lack.
TEST_F(MainWindowTest, TheFocusedButtonIsPlainlyMarked)
{
    // Counts the dark pixels along one row of the button's picture, kFocusInset down from the top
    // and as far in from both sides, where the upper edge of the dotted rectangle runs. A grey
    // value below 96 counts as dark. Picture pixels and the inset are mixed here, which holds as
    // long as one widget unit is one pixel.
    const auto darkOnTheFocusLine = [](GlyphButton *button) {
        const QImage image = button->grab().toImage();
        const int y = GlyphButton::kFocusInset;
        int dark = 0;
        for (int x = GlyphButton::kFocusInset; x < image.width() - GlyphButton::kFocusInset; ++x)
            dark += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
        return dark;
    };
    form->Edit1->setFocus(Qt::TabFocusReason);
    // Measured with the focus in a field, when the button does show the default frame. Frame and
    // caption are then the same in both counts, and the difference comes from the dotted line.
    const int unfocused = darkOnTheFocusLine(form->BitBtn3);
    form->BitBtn3->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(form->BitBtn3->hasFocus());
    const int focused = darkOnTheFocusLine(form->BitBtn3);
    // Asks for a clear margin and not an exact count, so a few pixels changed by font or style do
    // not matter.
    EXPECT_GT(focused, unfocused + 20);
}

namespace {

// The program shows its window before it builds the controls; the window it
// ends up with is the one a plain show gives: every control there and shown
// where it belongs, the titles in, the first button focused.
TEST(MainWindowShownAtOnce, IsTheWindowAPlainShowGives)
{
    struct Seen {
        QRect geometry;
        bool visible;
    };
    ScriptedPrompts prompts;
    std::map<QString, Seen> expected;
    QImage expectedLook;
    {
        // Lives in a block of its own, so that it is gone before the second window asks to be the
        // active one.
        TForm1 plain(prompts);
        plain.show();
        plain.activateWindow();
        // The picture and the focus depend on the window being active, so both windows wait for
        // that before they are looked at.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&plain));
        // The controls by their names (Qt's own parts share theirs).
        for (QWidget *w : plain.findChildren<QWidget *>())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                expected[w->objectName()] = {w->geometry(), w->isVisible()};
        expectedLook = plain.grab().toImage();
    }
    // Keeps the comparison from passing on an almost empty list. The 18 controls and 8 labels
    // checked by the layout tests make 26 names.
    ASSERT_GT(expected.size(), 25u);

    // No show() follows: with Start::OnScreen the constructor itself brings the window up, which
    // the next line checks.
    TForm1 atOnce(prompts, nullptr, TForm1::Start::OnScreen);
    EXPECT_TRUE(atOnce.isVisible());
    atOnce.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&atOnce));
    for (const auto &[name, seen] : expected) {
        SCOPED_TRACE(name.toStdString());
        auto *same = atOnce.findChild<QWidget *>(name);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->geometry(), seen.geometry);
        EXPECT_EQ(same->isVisible(), seen.visible);
    }
    EXPECT_EQ(atOnce.Table().GetCell(0, 0), "Voornaam");
    EXPECT_EQ(atOnce.StringGrid1->model()->headerData(6, Qt::Horizontal).toString(), "Emailadres");
    EXPECT_TRUE(atOnce.IsSaved);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "BitBtn1");
    // It draws as the plainly shown one does.
    EXPECT_EQ(atOnce.grab().toImage(), expectedLook);
}

} // namespace

// The main window, minimized alone while a box of it waits, and brought
// back and to the front: the box comes back in front of it, active.
TEST_F(MainWindowTest, ABoxComesBackInFrontOfItsWindowFromMinimized)
{
    MessageDialog box(MessageDialog::Kind::Confirmation, "Wijziging opslaan?", form.get());
    bool active = false;
    // exec() does not return until the box is closed, so the steps are queued first and run from
    // the box's own event loop.
    QTimer::singleShot(0, &box, [&] {
        (void)QTest::qWaitForWindowActive(&box);
        // Minimizes and restores the main window alone and then activates it, as a click in the
        // task bar would. Other state flags are kept by changing just the one bit.
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
        form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
        form->activateWindow();
        (void)QTest::qWaitForWindowActive(form.get(), 200);
        active = QTest::qWaitFor([&] { return box.isActiveWindow(); });
        // Has to be clicked whether or not the box became active; without it exec() would not
        // return and the test would hang instead of fail.
        box.NoButton()->click();
    });
    box.exec();
    EXPECT_TRUE(active);
}

// While a load or a save runs, the pointer is the busy pointer; once it has
// run, the pointer is as before, also when it failed.
TEST_F(MainWindowTest, LoadsAndSavesShowTheBusyPointer)
{
    // These are static because the read and writev put in below are lambdas without captures,
    // which can still reach static variables. They outlive a case and are therefore set again at
    // the start of each.
    static bool called;
    static bool busy;
    const auto look = [] {
        called = true;
        // Gives null when no override cursor is set, so the pointer is tested before its shape.
        const QCursor *cursor = QGuiApplication::overrideCursor();
        busy = cursor && cursor->shape() == Qt::WaitCursor;
    };
    static void (*s_look)() = nullptr;
    s_look = look;
    const std::string book = dir.File("book.csv");
    WriteBytes(book, "h\r\nPiet,Puk\r\n");
    struct Case {
        const char *name;
        bool load;
        bool fails;
    };
    const Case cases[] = {
        {"a load", true, false},
        {"a load that fails", true, true},
        {"a save", false, false},
        {"a save that fails", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        called = busy = false;
        static bool fails;
        fails = c.fails;
        // Puts in file calls that look at the pointer at the very moment of reading or writing and
        // then either fail with an error code or pass on to the system. The change is tied to this
        // object, which lives for one case.
        const ScopedFileIo seam([](contacts::detail::FileIo &io) {
            io.read = [](int fd, void *buffer, size_t count) -> ssize_t {
                s_look();
                if (fails) {
                    errno = EIO;
                    return -1;
                }
                return ::read(fd, buffer, count);
            };
            io.writev = [](int fd, const iovec *pieces, int count) -> ssize_t {
                s_look();
                if (fails) {
                    errno = ENOSPC;
                    return -1;
                }
                return ::writev(fd, pieces, count);
            };
        });
        prompts.errors.clear();
        prompts.messages.clear();
        prompts.busyAtMessages.clear();
        if (c.load) {
            prompts.loadNames = {QString::fromStdString(book)};
            form->BitBtn6->click();
        } else {
            prompts.saveNames = {QString::fromStdString(book)};
            form->BitBtn7->click();
        }
        EXPECT_TRUE(called);
        EXPECT_TRUE(busy);
        // The click returns after the work, so the pointer must be back by now, after a failure
        // too.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(prompts.errors.size(), c.fails ? 1 : 0);
        // The box that tells how it went ("Opgeslagen!" or the error) has the
        // ordinary pointer.
        EXPECT_EQ(prompts.messages.size() + prompts.errors.size(), c.load && !c.fails ? 0 : 1);
        EXPECT_FALSE(prompts.busyAtMessages.contains(true));
    }
}

// Counts the paintings of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Returns false, so the event goes on to the widget and the painting that is counted still
    // takes place.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// While a load or a save runs, the window is drawn again as it is asked to
// be, and shows the table as it was; a close asked for meanwhile comes
// after the work, as the close sequence says.
TEST_F(MainWindowTest, TheWindowLivesWhileALoadOrSaveRuns)
{
    const std::string book = dir.File("book.csv");
    struct Case {
        const char *name;
        bool load;
        bool close;
    };
    const Case cases[] = {
        {"a load", true, false},
        {"a save", false, false},
        {"a load, the window closed meanwhile", true, true},
        {"a save of changes, the window closed meanwhile", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two of the cases close their window, so each case starts with a new one.
        RecreateForm();
        FillRows(2);
        // A save needs a change to save. For a load the new window's IsSaved is still true, so a
        // close asked for during it has no question to put.
        if (!c.load)
            Commit();
        WriteBytes(book, "h\r\nPiet,Puk\r\nKees,Bos\r\nJan,Klaassen\r\n");
        // Holds the background work back, so that there is time to look at the window while a load
        // or save is under way.
        const ScopedHeldWork held;
        PaintCounter counter;
        form->StringGrid1->viewport()->installEventFilter(&counter);

        bool running = false;
        int rowsDuring = -1;
        int paintsDuring = 0;
        bool visibleDuring = false;
        // Looks at the window from its event loop while the work is held.
        LookWhileHeld look(
            20,
            [&] {
                running = BackgroundWorkRuns();
                rowsDuring = Table().RowCount();
                // Set to zero just before the request, so that earlier paintings do not count.
                counter.paints = 0;
                form->StringGrid1->viewport()->update();
                if (c.close)
                    form->close();
            },
            [&] {
                paintsDuring = counter.paints;
                visibleDuring = form->isVisible();
            });
        // Comes before the click, since the click itself does not return until the load or save is
        // done.
        look.Start();
        prompts.messages.clear();
        prompts.questions.clear();
        if (c.load) {
            prompts.loadNames = {QString::fromStdString(book)};
            form->BitBtn6->click();
        } else {
            prompts.saveNames = {QString::fromStdString(book)};
            form->BitBtn7->click();
        }
        look.Done();
        EXPECT_TRUE(running);
        EXPECT_FALSE(BackgroundWorkRuns());
        // FillRows(2) gives three rows, and the load may not change them before its work is over.
        // Afterwards the file's title line and three contacts make four; a save keeps three, as
        // the commit wrote into an existing row.
        EXPECT_EQ(rowsDuring, 3) << "the grid showed rows it did not have yet";
        EXPECT_GT(paintsDuring, 0) << "the grid was not drawn while the work ran";
        EXPECT_TRUE(visibleDuring) << "the window closed while the work ran";
        EXPECT_EQ(Table().RowCount(), c.load ? 4 : 3);
        EXPECT_EQ(prompts.messages, c.load ? QStringList() : QStringList{QStringLiteral("Opgeslagen!")});
        EXPECT_TRUE(form->IsSaved);
        if (c.close) {
            // The close is put off until the work is done. By then the save has set IsSaved, so no
            // question comes, although the book had changes when the close was asked for.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000)) << "the close did not follow";
            EXPECT_TRUE(prompts.questions.isEmpty()) << "a saved book was asked to be saved";
        } else {
            // Gives a close that was wrongly queued the time to arrive before the window is found
            // visible.
            QTest::qWait(20);
            EXPECT_TRUE(form->isVisible());
        }
        form->StringGrid1->viewport()->removeEventFilter(&counter);
    }
}

// A reader's actions on a button other than its press are the toolkit's
// own: setting the focus puts the focus on the button.
TEST_F(MainWindowTest, AReaderSetsTheFocusOnAButton)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(form->BitBtn7);
    ASSERT_TRUE(iface && iface->actionInterface());
    const QString setFocus = QAccessibleActionInterface::setFocusAction();
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(setFocus));
    // Without this the last check would also pass for an action that does nothing.
    ASSERT_FALSE(form->BitBtn7->hasFocus());
    iface->actionInterface()->doAction(setFocus);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->BitBtn7->hasFocus(); }, 1000));
}

// To assistive technology the main window is a window named by its caption.
// Assistive technology hears what a sighted user sees: "default" on the one
// button that Enter presses; a cell of the grid described by its whole row,
// which the grid selects.
TEST_F(MainWindowTest, AssistiveTechnologyHearsWhatIsSeen)
{
    FillRows(2);
    Table().SetCell(1, 1, "de Vries");
    Table().SetCell(4, 1, "1234 AB");
    // Collects the buttons that call themselves the default one to assistive technology. A list
    // and not a single name, so that a second such button fails the comparison.
    const auto defaults = [&] {
        QStringList names;
        for (GlyphButton *b : form->findChildren<GlyphButton *>())
            if (QAccessible::queryAccessibleInterface(b)->state().defaultButton)
                names << b->objectName();
        return names;
    };
    struct Case {
        const char *name;
        QWidget *focus;
        QStringList defaults;
    };
    // Follows where Enter goes: to "Nieuw contact" from a field or the grid, and to the button
    // itself when a button has the focus.
    const Case cases[] = {
        {"a field", form->Edit3, {QStringLiteral("BitBtn1")}},
        {"the grid", form->StringGrid1, {QStringLiteral("BitBtn1")}},
        {"a button", form->BitBtn6, {QStringLiteral("BitBtn6")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(c.focus->hasFocus());
        EXPECT_EQ(defaults(), c.defaults);
    }

    QAccessibleTableInterface *grid = QAccessible::queryAccessibleInterface(form->StringGrid1)->tableInterface();
    ASSERT_NE(grid, nullptr);
    // Cell rows do not count the titles, so row 0 is the first contact. The text gives title and
    // value of each filled cell and leaves out the empty ones, and it is the same for the whole
    // row: column 3, asked here, is itself empty.
    EXPECT_EQ(grid->cellAt(0, 3)->text(QAccessible::Description),
              "Voornaam Name1, Achternaam de Vries, Postcode 1234 AB");
    EXPECT_EQ(grid->cellAt(1, 0)->text(QAccessible::Description), "Voornaam Name2");
}

// A press of assistive technology is a click: with a postcode not done in
// the focused postcode field, pressing "Contact opslaan" keeps the focus,
// commits nothing and tells why once the press has returned; otherwise it
// commits.
TEST_F(MainWindowTest, AnAssistivePressIsAClick)
{
    FillRows(1);
    // The fields now hold "Jan" while the table still holds "Name1", so cell (0, 1) tells below
    // whether a commit took place.
    FillRequiredFields();
    form->MaskEdit1->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form->MaskEdit1, "12");
    prompts.errors.clear();
    QAccessibleActionInterface *save = QAccessible::queryAccessibleInterface(form->BitBtn4)->actionInterface();
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->actionNames().contains(QAccessibleActionInterface::pressAction()));
    save->doAction(QAccessibleActionInterface::pressAction());
    // Checked before the event loop runs again: the error box may not open inside doAction(),
    // which would keep the caller waiting.
    EXPECT_TRUE(prompts.errors.isEmpty()) << "told inside the press";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompts.errors.isEmpty(); }, 2000));
    EXPECT_EQ(prompts.errors, QStringList{"Invalid input value.  Use escape key to abandon changes."});
    // Lets a late commit or focus move arrive, so the two checks below do not pass merely for
    // coming too early.
    QTest::qWait(200);
    EXPECT_TRUE(form->MaskEdit1->hasFocus());
    EXPECT_EQ(Table().GetCell(0, 1), "Name1") << "the press committed";

    // Setting the focus on another field keeps the rule too.
    prompts.errors.clear();
    QAccessibleActionInterface *other = QAccessible::queryAccessibleInterface(form->Edit2)->actionInterface();
    ASSERT_NE(other, nullptr);
    other->doAction(QAccessibleActionInterface::setFocusAction());
    // The focus must already be right when the action returns, while the error follows later from
    // the event loop.
    EXPECT_TRUE(form->MaskEdit1->hasFocus());
    EXPECT_TRUE(prompts.errors.isEmpty()) << "told inside the focus move";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompts.errors.isEmpty(); }, 2000));
    EXPECT_TRUE(form->MaskEdit1->hasFocus());

    // Goes on from the "12" typed before. The field puts in the blank itself, so the commit writes
    // "1234 AB" to the table.
    QTest::keyClicks(form->MaskEdit1, "34AB");
    save->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Table().GetCell(0, 1) == "Jan"; }, 2000));
    EXPECT_EQ(Table().GetCell(4, 1), "1234 AB");
}

TEST_F(MainWindowTest, AssistiveTechnologySeesAWindow)
{
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    // The name is the caption and not the object name "Form1".
    EXPECT_EQ(window->text(QAccessible::Name), "Velquorn");
    EXPECT_GT(window->childCount(), 0);
}
