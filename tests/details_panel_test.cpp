#include "widgets/ContactGrid.h"
#include "widgets/ContactTableModel.h"
#include "ContactsFile.h"
#include "widgets/Controls.h"
#include "MainWindowFixture.h"
#include "QtPrinters.h"
#include "ScriptedPrompts.h"
#include "TempDir.h"
#include "Unit1.h"
#include "widgets/CellText.h"
#include "widgets/PlainField.h"
#include "postcode_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <array>
#include <memory>

namespace {

using Row = std::array<std::string, 7>;

class DetailsPanelTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        form->MaskEdit1->SetBeeper([] {});
    }

    Row row(int r) const
    {
        Row cells;
        for (int c = 0; c < 7; ++c)
            cells[static_cast<std::size_t>(c)] = form->Table().GetCell(c, r);
        return cells;
    }

    void setRow(int r, const Row &cells)
    {
        for (int c = 0; c < 7; ++c)
            Table().SetCell(c, r, cells[static_cast<std::size_t>(c)]);
    }

    void setFields(const QString &first, const QString &last, const QString &address, const QString &town)
    {
        form->Edit1->setText(first);
        form->Edit2->setText(last);
        form->Edit3->setText(address);
        form->Edit4->setText(town);
    }

    QStringList fields() const
    {
        return {form->Edit1->text(), form->Edit2->text(),     form->Edit3->text(), form->Edit4->text(),
                form->MaskEdit1->text(), form->Edit5->text(), form->Edit6->text()};
    }

    TempDir dir;
};

TEST_F(DetailsPanelTest, RequiredCheck)
{
    struct Case {
        const char *name;
        QString first, last, address, town;
        bool passes;
    };
    const Case cases[] = {
        {"first name empty", "", "Jansen", "Laan 1", "Ede", false},
        {"first name one space", " ", "Jansen", "Laan 1", "Ede", false},
        {"first name two spaces", "  ", "Jansen", "Laan 1", "Ede", true},
        {"a space and a letter", " a", "Jansen", "Laan 1", "Ede", true},
        {"surname empty", "Jan", "", "", "", false},
        {"town one space", "Jan", "Jansen", "Laan 1", " ", false},
        {"all filled", "Jan", "Jansen", "Laan 1", "Ede", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompts.messages.clear();
        Table().SetRowCount(2);
        setRow(1, {});
        form->IsSaved = true;
        setFields(c.first, c.last, c.address, c.town);
        form->Edit6->setText("e@x.nl");
        form->BitBtn3->setFocus(Qt::TabFocusReason);
        form->BitBtn4Click(form->BitBtn4);
        EXPECT_TRUE(form->BitBtn3->hasFocus());
        if (c.passes) {
            EXPECT_TRUE(prompts.messages.isEmpty());
            EXPECT_FALSE(form->IsSaved);
            EXPECT_EQ(row(1), (Row{c.first.toStdString(), c.last.toStdString(), c.address.toStdString(),
                                   c.town.toStdString(), "       ", "", "e@x.nl"}));
            EXPECT_EQ(fields(), (QStringList{"", "", "", "", "       ", "", ""}));
            EXPECT_EQ(form->MaskEdit1->Rules().DisplayText(), "____ __");
        } else {
            // One message, nothing written, every field kept.
            EXPECT_EQ(prompts.messages, QStringList{"Vul alle verplichte velden in."});
            EXPECT_TRUE(form->IsSaved);
            EXPECT_EQ(row(1), Row{});
            EXPECT_EQ(form->Edit1->text(), c.first);
            EXPECT_EQ(form->Edit6->text(), "e@x.nl");
        }
    }
}

TEST_F(DetailsPanelTest, EditAndCommitScenarios)
{
    const Row three = {"Piet", "Puk", "Laan 3", "Ede", "1234AB", "0318", "p@x.nl"};
    const Row five = {"Kees", "Bos", "Weg 5", "Epe", "5678 CD", "", ""};
    auto prepare = [&] {
        Table().SetRowCount(6);
        for (int r = 1; r < 6; ++r)
            setRow(r, {"Name" + std::to_string(r), "", "", "", "", "", ""});
        setRow(3, three);
        setRow(5, five);
        Table().SetCurrentRow(3);
        form->IsSaved = true;
    };

    // The edit copies the row in, the postcode through its set rule, and
    // selects the first name.
    prepare();
    form->BitBtn2->click();
    EXPECT_EQ(fields(), (QStringList{"Piet", "Puk", "Laan 3", "Ede", "1234   ", "0318", "p@x.nl"}));
    EXPECT_EQ(form->MaskEdit1->Rules().DisplayText(), "1234 __");
    EXPECT_TRUE(form->Edit1->hasFocus());
    EXPECT_EQ(form->Edit1->selectedText(), "Piet");
    EXPECT_TRUE(form->IsSaved);

    // Committed untouched: the postcode becomes "1234" and three spaces, and
    // the book counts as changed.
    form->BitBtn4->click();
    EXPECT_EQ(row(3), (Row{"Piet", "Puk", "Laan 3", "Ede", "1234   ", "0318", "p@x.nl"}));
    EXPECT_FALSE(form->IsSaved);

    // The commit writes into the row current when it runs.
    prepare();
    form->BitBtn2->click();
    Table().SetCurrentRow(5);
    form->BitBtn4->click();
    EXPECT_EQ(row(3), three);
    EXPECT_EQ(row(5)[0], "Piet");

    // Edit, "Nieuw contact", commit: the new last row gets the copy.
    prepare();
    form->BitBtn2->click();
    form->BitBtn1->click();
    EXPECT_EQ(Table().RowCount(), 7);
    EXPECT_EQ(form->Edit1->text(), "Piet"); // adding a row keeps the fields
    form->BitBtn4->click();
    EXPECT_EQ(row(6)[0], "Piet");
    EXPECT_EQ(row(3), three);

    // Edit on the row just added empties every field.
    form->BitBtn1->click();
    form->BitBtn2->click();
    EXPECT_EQ(fields(), (QStringList{"", "", "", "", "       ", "", ""}));
    EXPECT_EQ(form->MaskEdit1->Rules().DisplayText(), "____ __");
}

TEST_F(DetailsPanelTest, EnterInAFieldAddsARowAndCommitsNothing)
{
    setRow(1, {"Jan", "", "", "", "", "", ""});
    setFields("A", "B", "C", "D");
    form->Edit3->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Edit3, Qt::Key_Return);
    EXPECT_EQ(Table().RowCount(), 3);
    EXPECT_EQ(row(2), Row{});
    EXPECT_TRUE(form->IsSaved);
    EXPECT_TRUE(form->Edit1->hasFocus());
    EXPECT_EQ(form->Edit1->selectedText(), "A");
}

TEST_F(DetailsPanelTest, EscapeDoesNothingInAPlainField)
{
    form->Edit2->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form->Edit2, " x ");
    QTest::keyClick(form->Edit2, Qt::Key_Escape);
    EXPECT_EQ(form->Edit2->text(), " x ");
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_TRUE(prompts.errors.isEmpty());
}

TEST_F(DetailsPanelTest, KeyboardEntrySelectsTheTextAClickPlacesTheCaret)
{
    form->Edit2->setText("Jansen");
    form->Edit1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->Edit1, Qt::Key_Tab);
    EXPECT_TRUE(form->Edit2->hasFocus());
    EXPECT_EQ(form->Edit2->selectedText(), "Jansen");

    form->Edit3->setText("Laan 1");
    const QPoint at = form->Edit3->mapTo(form.get(), QPoint(4, form->Edit3->height() / 2));
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(form->Edit3->hasFocus());
    EXPECT_TRUE(form->Edit3->selectedText().isEmpty());
    EXPECT_EQ(form->Edit3->cursorPosition(), 0);
}

TEST_F(DetailsPanelTest, PastedLineBreaksBecomeSpacesAndNulsGo)
{
    const std::pair<QString, QString> cases[] = {
        {"a\r\nb", "a b"},
        {"a\nb\rc", "a b c"},
        {"a\r\n\r\nb", "a  b"},
        {QString("a") + QChar(0) + "b", "ab"},
        {"  spaces, \"quotes\"  ", "  spaces, \"quotes\"  "},
    };
    for (const auto &[pasted, kept] : cases) {
        form->Edit5->clear();
        form->Edit5->setFocus(Qt::TabFocusReason);
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keySequence(form->Edit5, QKeySequence::Paste);
        EXPECT_EQ(form->Edit5->text(), kept) << pasted.toStdString();
    }
}

TEST_F(DetailsPanelTest, AnIncompletePostcodeStopsACommandClick)
{
    setFields("Jan", "Jansen", "Laan 1", "Ede");
    form->MaskEdit1->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form->MaskEdit1, "12");
    const QPoint at = form->BitBtn4->mapTo(form.get(), form->BitBtn4->rect().center());
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(prompts.errors, QStringList{"Invalid input value.  Use escape key to abandon changes."});
    EXPECT_EQ(row(1), Row{});
    EXPECT_TRUE(form->IsSaved);
    EXPECT_TRUE(form->MaskEdit1->hasFocus());

    QTest::keyClick(form->MaskEdit1, Qt::Key_Escape);
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(row(1)[0], "Jan");
    EXPECT_FALSE(form->IsSaved);
}

TEST_F(DetailsPanelTest, UncommittedAndUntouchedBytesStayAsLoaded)
{
    const std::string in = dir.File("old.csv");
    WriteBytes(in, "h\r\nZo\xEB,Bakker,Laan,Ede\r\nRen\xE9,Visser,Weg,Epe\r\n");
    prompts.loadNames = {QString::fromStdString(in)};
    form->BitBtn6->click();
    EXPECT_EQ(form->StringGrid1->model()->index(0, 0).data().toString(), QString::fromUtf8("Zoë"));
    // Row 2 edited and committed; row 1 untouched.
    Table().SetCurrentRow(2);
    form->BitBtn2->click();
    EXPECT_EQ(form->Edit1->text(), QString::fromUtf8("René"));
    form->BitBtn4->click();
    EXPECT_EQ(Table().GetCell(0, 1), "Zo\xEB");
    // Committed without a change, the cell keeps the bytes it was loaded with.
    EXPECT_EQ(Table().GetCell(0, 2), "Ren\xE9");
}

// Typing a text as the keyboard would, a key event for each character (a
// pair of halves as one).
void TypeText(QWidget *field, const QString &text)
{
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = CharacterLength(text, i);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text.mid(i, length));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text.mid(i, length));
        QApplication::sendEvent(field, &release);
        i += length;
    }
}

// One encoding per book, found by its load (UTF-8 for a new book): the grid
// and the panel show every cell by it, and what is typed or pasted is stored
// by it, so that what is typed is what is shown back and what is saved. A
// Windows-1252 book refuses what it cannot hold with a beep, the rest of a
// paste going in; untouched cells keep their bytes.
TEST_F(DetailsPanelTest, EachBookShowsAndStoresTextByItsOwnEncoding)
{
    enum How { kType, kPaste };
    struct Case {
        const char *name;
        std::string book; // rows 1 and 2; none: the new book of a fresh window
        How how;
        QString input;    // into Edit3 (column 2) of row 1, emptied first
        QString shown;
        int beeps;
        std::string stored;
    };
    const std::string cp1252 = "h\r\nRen\xE9,M\xFCller,Oud,Ede\r\nZo\xEB,Bakker,Laan,\x80pe\r\n";
    const std::string utf8 = "h\r\nRen\xC3\xA9,M\xC3\xBCller,Oud,Ede\r\nZo\xC3\xAB,Bakker,Laan,Epe\r\n";
    const QString polish = QString::fromUtf8("Łódź 1");
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80 1");
    const Case cases[] = {
        {"Windows-1252, its own characters typed", cp1252, kType, QString::fromUtf8("Straße €"),
         QString::fromUtf8("Straße €"), 0, "Stra\xDF" "e \x80"},
        {"Windows-1252, text whose bytes are valid UTF-8", cp1252, kType, QString::fromUtf8("Ã©"),
         QString::fromUtf8("Ã©"), 0, "\xC3\xA9"},
        {"Windows-1252, characters it lacks typed", cp1252, kType, polish, QString::fromUtf8("ód 1"), 2,
         "\xF3" "d 1"},
        {"Windows-1252, characters it lacks pasted", cp1252, kPaste, polish, QString::fromUtf8("ód 1"), 1,
         "\xF3" "d 1"},
        {"Windows-1252, a character beyond the first plane", cp1252, kType, face, " 1", 1, " 1"},
        {"Windows-1252, C1 controls pasted", cp1252, kPaste, QStringView(u"a\u0081b\u0085c").toString(),
         QStringView(u"a\u0081bc").toString(), 1, "a\x81" "bc"},
        {"Windows-1252, ASCII", cp1252, kType, "Laan 2", "Laan 2", 0, "Laan 2"},
        {"UTF-8, any character typed", utf8, kType, polish, polish, 0, "\xC5\x81\xC3\xB3" "d\xC5\xBA 1"},
        {"UTF-8, any character pasted", utf8, kPaste, face, face, 0, "\xF0\x9F\x98\x80 1"},
        {"UTF-8, C1 controls pasted", utf8, kPaste, QStringView(u"a\u0085b").toString(),
         QStringView(u"a\u0085b").toString(), 0, "a\xC2\x85" "b"},
        // Line breaks and NULs are made to fit, not refused.
        {"UTF-8, line breaks and a NUL pasted", utf8, kPaste, QStringLiteral("a\r\nb") + QChar(0) + u'c',
         "a bc", 0, "a bc"},
        {"a new book", "", kType, polish, polish, 0, "\xC5\x81\xC3\xB3" "d\xC5\xBA 1"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        RecreateForm();
        form->MaskEdit1->SetBeeper([] {});
        int beeps = 0;
        form->Edit3->SetBeeper([&beeps] { ++beeps; });
        Row second;
        if (!tc.book.empty()) {
            const std::string in = dir.File("book.csv");
            WriteBytes(in, tc.book);
            prompts.loadNames = {QString::fromStdString(in)};
            form->BitBtn6->click();
            Table().SetCurrentRow(1);
            second = row(2);
            // "Aanpassen" shows the cells by the book's encoding too.
            form->BitBtn2->click();
            EXPECT_EQ(form->Edit1->text(), QString::fromUtf8("René"));
            EXPECT_EQ(form->Edit2->text(), QString::fromUtf8("Müller"));
        } else {
            setFields("Jan", "Jansen", "", "Ede");
        }
        form->Edit3->clear();
        form->Edit3->setFocus(Qt::MouseFocusReason);
        if (tc.how == kType) {
            TypeText(form->Edit3, tc.input);
        } else {
            QApplication::clipboard()->setText(tc.input);
            QTest::keyClick(form->Edit3, Qt::Key_V, Qt::ControlModifier);
        }
        EXPECT_EQ(form->Edit3->text(), tc.shown);
        EXPECT_EQ(beeps, tc.beeps);
        form->BitBtn4->click();
        EXPECT_EQ(Table().GetCell(2, 1), tc.stored);
        // Shown back as typed, in the grid and in the panel.
        EXPECT_EQ(form->StringGrid1->model()->CellText(1, 2), tc.shown);
        form->BitBtn2->click();
        EXPECT_EQ(form->Edit3->text(), tc.shown);
        if (!tc.book.empty()) {
            EXPECT_EQ(row(2), second);
        }

        // Saved as stored, and shown so when loaded again.
        const std::string out = dir.File("saved.csv");
        prompts.saveNames = {QString::fromStdString(out)};
        form->BitBtn7->click();
        prompts.loadNames = {QString::fromStdString(out)};
        form->BitBtn6->click();
        EXPECT_EQ(Table().GetCell(2, 1), tc.stored);
        EXPECT_EQ(form->StringGrid1->model()->CellText(1, 2), tc.shown);
    }
}

// Each load finds its book's encoding anew: a book loaded after one of the
// other encoding in the same window is shown by its own.
TEST_F(DetailsPanelTest, ABookLoadedAfterAnotherIsShownByItsOwnEncoding)
{
    const std::string cp1252 = "h\r\nRen\xE9,M\xFCller\r\n";
    const std::string utf8 = "h\r\nRen\xC3\xA9,M\xC3\xBCller\r\n";
    struct Case {
        const char *name;
        std::string first;
        std::string then;
    };
    const Case cases[] = {
        {"UTF-8 after Windows-1252", cp1252, utf8},
        {"Windows-1252 after UTF-8", utf8, cp1252},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        RecreateForm();
        const std::string first = dir.File("first.csv");
        const std::string then = dir.File("then.csv");
        WriteBytes(first, tc.first);
        WriteBytes(then, tc.then);
        prompts.loadNames = {QString::fromStdString(first), QString::fromStdString(then)};
        form->BitBtn6->click();
        form->BitBtn6->click();
        EXPECT_EQ(form->StringGrid1->model()->CellText(1, 0), QString::fromUtf8("René"));
        Table().SetCurrentRow(1);
        form->BitBtn2->click();
        EXPECT_EQ(form->Edit2->text(), QString::fromUtf8("Müller"));
    }
}

// The postcode field takes the letters of the book's encoding.
TEST_F(DetailsPanelTest, ThePostcodeFieldTakesTheLettersOfTheBook)
{
    struct Case {
        const char *name;
        std::string book;
        QString postcode;
        int beeps;
        std::string stored;
    };
    const Case cases[] = {
        {"Windows-1252", "h\r\nRen\xE9\r\n", QString::fromUtf8("1234 Z "), 1, "1234 Z "},
        {"UTF-8", "h\r\nRen\xC3\xA9\r\n", QString::fromUtf8("1234 ŁZ"), 0, "1234 \xC5\x81Z"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        RecreateForm();
        int beeps = 0;
        form->MaskEdit1->SetBeeper([&beeps] { ++beeps; });
        const std::string in = dir.File("book.csv");
        WriteBytes(in, tc.book);
        prompts.loadNames = {QString::fromStdString(in)};
        form->BitBtn6->click();
        Table().SetCurrentRow(1);
        setFields("Jan", "Jansen", "Laan 1", "Ede");
        form->MaskEdit1->setFocus(Qt::TabFocusReason);
        TypeText(form->MaskEdit1, QString::fromUtf8("1234łz"));
        EXPECT_EQ(form->MaskEdit1->text(), tc.postcode);
        EXPECT_EQ(beeps, tc.beeps);
        form->BitBtn4->click();
        EXPECT_EQ(Table().GetCell(4, 1), tc.stored);
    }
}

// Every byte but a line end, in a cell of a Windows-1252 book: shown as its
// character, edited, saved, and loaded again as the same bytes.
TEST_F(DetailsPanelTest, EveryWindows1252ByteGoesRoundThroughLoadShowEditAndSave)
{
    std::string every;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n')
            every += static_cast<char>(b);
    const std::string in = dir.File("all.csv");
    WriteBytes(in, "h\r\n" + contacts::FormatContactLine({"Jan", "Smit", every, "Ede", "", "", ""}) + "\r\n");
    prompts.loadNames = {QString::fromStdString(in)};
    form->BitBtn6->click();
    Table().SetCurrentRow(1);
    const QString shown = form->StringGrid1->model()->CellText(1, 2);
    EXPECT_EQ(shown.size(), static_cast<qsizetype>(every.size()));
    // 7F, then 80 (the line ends 0A and 0D are not among them).
    EXPECT_EQ(shown.mid(0x7F - 3, 2), QString::fromUtf8("\x7F€"));
    form->BitBtn2->click();
    EXPECT_EQ(form->Edit3->text(), shown);
    // One more character at the end of the cell, and another field changed.
    form->Edit3->setFocus(Qt::MouseFocusReason);
    form->Edit3->end(false);
    TypeText(form->Edit3, QString::fromUtf8("ÿ"));
    form->Edit6->setText("jan@example.nl");
    form->BitBtn4->click();
    EXPECT_EQ(Table().GetCell(2, 1), every + "\xFF");

    const std::string out = dir.File("saved.csv");
    prompts.saveNames = {QString::fromStdString(out)};
    form->BitBtn7->click();
    prompts.loadNames = {QString::fromStdString(out)};
    form->BitBtn6->click();
    EXPECT_EQ(Table().GetCell(2, 1), every + "\xFF");
    EXPECT_EQ(form->StringGrid1->model()->CellText(1, 2), shown + QString::fromUtf8("ÿ"));
}

// A plain field takes a cell of any length, and a commit gives it back whole.
TEST_F(DetailsPanelTest, ALongCellGoesBackWhole)
{
    const std::string longCell(100000, 'x');
    Table().SetCell(0, 1, "Jan");
    Table().SetCell(1, 1, "Jansen");
    Table().SetCell(2, 1, longCell);
    Table().SetCell(3, 1, "Ede");
    form->BitBtn2->click();
    EXPECT_EQ(form->Edit3->text().size(), 100000);
    form->Edit6->setText(QString(40000, QChar(u'y')));
    form->BitBtn4->click();
    EXPECT_EQ(Table().GetCell(2, 1), longCell);
    EXPECT_EQ(Table().GetCell(6, 1), std::string(40000, 'y'));
}

// Enter a contact, commit, save, and load the file into a fresh window.
TEST_F(DetailsPanelTest, ContactSurvivesSaveAndLoad)
{
    const std::string path = dir.File("book.csv");
    form->Edit1->setFocus(Qt::TabFocusReason);
    // The seven fields in tab order, Tab between them.
    const char *const typed[] = {"Jan",     "de Vries, jr.", "\"Het Hof\" 2", "Utrecht",
                                 "1234ab", "030-1234567",   "jan@example.nl"};
    for (const char *text : typed) {
        if (text != typed[0])
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    form->BitBtn4->click();
    const Row entered = {"Jan", "de Vries, jr.", "\"Het Hof\" 2", "Utrecht", "1234 AB", "030-1234567",
                         "jan@example.nl"};
    ASSERT_EQ(row(1), entered);
    prompts.saveNames = {QString::fromStdString(path)};
    form->BitBtn7->click();
    ASSERT_TRUE(form->IsSaved);

    ScriptedPrompts other;
    TForm1 fresh(other);
    fresh.show();
    other.loadNames = {QString::fromStdString(path)};
    fresh.BitBtn6->click();
    ASSERT_EQ(fresh.Table().RowCount(), 2);
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(fresh.Table().GetCell(c, 1), entered[static_cast<std::size_t>(c)]);
    EXPECT_TRUE(other.errors.isEmpty());
}

} // namespace
