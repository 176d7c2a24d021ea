/*
 * Checks the rules of a postcode field of seven places: digits at 0 to 3, a separator at 4 and
 * letters at 5 and 6. A blank place shows as an underscore in DisplayText and as a space in Text.
 * The larger tests are tables: each case starts from a new PostcodeRules, brings it to a state
 * with SetText or FocusArrived, then edits it through Replay or Paste. What they compare is the
 * shown text, the cursor, the Modified flag, the value Restore goes back to, and CheckExit, which
 * gives the first blank place of an edited entry or -1.
 */
#include "widgets/PostcodeRules.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// Replays keys on the rules: plain characters are typed; <BS>, <DEL>, <L>,
// <R>, <HOME>, <END>, <SL> (Shift+Left), <SR>, <SHOME>, <SEND>, <ESC> and
// <TAB-IN> (the focus arriving by the keyboard) stand for those keys. Returns
// the number of beeps.
int Replay(PostcodeRules &rules, const QString &keys)
{
    int beeps = 0;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (keys[i] == QLatin1Char('<')) {
            // A '<' here starts a key name, so that character cannot itself be typed, and each one
            // needs its '>' because the loop goes on from there. For "<BS>" at i = 0, close is 3
            // and mid(1, 2) gives "BS".
            const qsizetype close = keys.indexOf(QLatin1Char('>'), i);
            const QString key = keys.mid(i + 1, close - i - 1);
            i = close;
            if (key == "BS") rules.Backspace();
            else if (key == "DEL") rules.Delete();
            else if (key == "L") rules.MoveLeft();
            else if (key == "R") rules.MoveRight();
            else if (key == "HOME") rules.MoveHome();
            else if (key == "END") rules.MoveEnd();
            else if (key == "SL") rules.ExtendLeft();
            else if (key == "SR") rules.ExtendRight();
            else if (key == "SHOME") rules.ExtendHome();
            else if (key == "SEND") rules.ExtendEnd();
            else if (key == "ESC") rules.Restore();
            else if (key == "TAB-IN") rules.FocusArrived(true, false);
            else ADD_FAILURE() << "unknown key " << key.toStdString();
            // A named key must not fall through to TypeCharacter. An unknown name records a
            // failure, and the replay goes on with the next key.
            continue;
        }
        // Only the Beep outcome counts. A seventh character typed at the end is dropped with
        // another outcome, so it adds nothing.
        if (rules.TypeCharacter(keys[i]) == PostcodeRules::Outcome::Beep)
            ++beeps;
    }
    return beeps;
}

} // namespace

TEST(PostcodeRules, StartsEmpty)
{
    PostcodeRules rules;
    EXPECT_EQ(rules.DisplayText(), "____ __");
    EXPECT_EQ(rules.Text(), "       ");
    EXPECT_FALSE(rules.Modified());
    EXPECT_EQ(rules.RestoreValue(), "____ __");
    // The entry is all blanks, yet passes: an unmodified entry is not held to be complete.
    EXPECT_EQ(rules.CheckExit(), -1);
}

// The text is split at its first space: what comes before fills the digit places, what comes after
// the letter places, each cut or padded to its width. Unlike typing, setting neither refuses a
// character of the wrong kind nor changes its case.
TEST(PostcodeRules, SetRule)
{
    struct Case {
        QString text, display, value;
    };
    // "1234AB" has no space, so all of it goes to the digits, is cut to "1234" and leaves the
    // letters blank. " 1234AB" starts with one, so the digits stay blank and "12" lands on the
    // letters. An underscore in the text reads back as a blank.
    const Case cases[] = {
        {"", "____ __", "       "},
        {" ", "____ __", "       "},
        {"       ", "____ __", "       "},
        {"1234 AB", "1234 AB", "1234 AB"},
        {"1234 ab", "1234 ab", "1234 ab"},
        {"1234AB", "1234 __", "1234   "},
        {"12", "12__ __", "12     "},
        {"12 AB", "12__ AB", "12   AB"},
        {"123456 AB", "1234 AB", "1234 AB"},
        {"1234 ABCD", "1234 AB", "1234 AB"},
        {" 1234AB", "____ 12", "     12"},
        {"abc", "abc_ __", "abc    "},
        {"Postcode", "Post __", "Post   "},
        {"abcd ef", "abcd ef", "abcd ef"},
        {"111  AA", "111_ _A", "111   A"},
        {"1_3_ A_", "1_3_ A_", "1 3  A "},
        {QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9"),
         QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9"),
         QString::fromUtf8("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9")},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.text.toStdString());
        PostcodeRules rules;
        // The 9 also makes the shown text "9___ __", which differs from each case's display;
        // setting the text already shown would reset nothing.
        Replay(rules, "<TAB-IN>9");   // modified, so the set rule's reset shows
        rules.SetText(tc.text);
        EXPECT_EQ(rules.DisplayText(), tc.display);
        EXPECT_EQ(rules.Text(), tc.value);
        EXPECT_FALSE(rules.Modified());
        EXPECT_EQ(rules.RestoreValue(), tc.display);
    }
}

// Setting exactly what is shown, underscores included, keeps the edit in progress: it stays
// modified, and the restore value is still the one from before the typing.
TEST(PostcodeRules, SetToTheDisplayedTextChangesNothing)
{
    PostcodeRules rules;
    Replay(rules, "<TAB-IN>12");
    ASSERT_TRUE(rules.Modified());
    rules.SetText("12__ __");
    EXPECT_TRUE(rules.Modified());
    EXPECT_EQ(rules.RestoreValue(), "____ __");
}

TEST(PostcodeRules, Typing)
{
    struct Case {
        const char *name;
        QString keys;
        QString display;
        int cursor;
        bool modified;
        int beeps;
    };
    // The fourth digit moves the cursor from 3 to 5, past the separator, so a space typed after it
    // meets a letter place and beeps, while after two digits it jumps to 5. The place at the
    // cursor counts as selected: <HOME><R><SR><SR> covers places 1 to 3, and typing 9 blanks them
    // all before filling place 1, giving "19__ AB".
    const Case cases[] = {
        {"digits and letters", "<TAB-IN>1234AB", "1234 AB", 7, true, 0},
        {"lower-case letters become capitals", "<TAB-IN>1234ab", "1234 AB", 7, true, 0},
        {"a seventh character is ignored", "<TAB-IN>1234ABC", "1234 AB", 7, true, 0},
        {"the typed space lands on a letter", "<TAB-IN>1234 AB", "1234 AB", 7, true, 1},
        {"space jumps to the letters", "<TAB-IN>12 ", "12__ __", 5, true, 0},
        {"letter among the digits", "<TAB-IN>1A", "1___ __", 1, true, 1},
        {"digit among the letters", "<TAB-IN>1234 5", "1234 __", 5, true, 2},
        {"accented letter", QString::fromUtf8("<TAB-IN>1234\xc3\xa9z"), QString::fromUtf8("1234 \xc3\x89Z"), 7, true, 0},
        {"rejected first key still blanks the selection", "<TAB-IN>A", "____ __", 0, true, 1},
        {"backspace at the end blanks the last", "<TAB-IN>1234AB<BS>", "1234 A_", 6, true, 0},
        {"backspace passes over the separator", "<TAB-IN>1234<BS>", "123_ __", 3, true, 0},
        {"backspace at the start does nothing", "<HOME><BS>", "____ __", 0, false, 0},
        {"delete leaves the cursor", "<TAB-IN>1234<HOME><DEL>", "_234 __", 0, true, 0},
        {"delete at the end does nothing", "<END><DEL>", "____ __", 7, false, 0},
        {"arrows pass over the separator", "<TAB-IN>123<R><R>A<L><L><L>9", "1239 _A", 5, true, 0},
        {"left from the end", "<END><L>B", "____ _B", 7, true, 0},
        {"left at the start stays", "<HOME><L>", "____ __", 0, false, 0},
        {"selection typed over", "<TAB-IN>1234AB<HOME><R><SR><SR>9", "19__ AB", 2, true, 0},
        {"shift end then delete", "<TAB-IN>1234AB<HOME><R><R><SEND><DEL>", "12__ __", 2, true, 0},
        {"shift home then backspace", "<TAB-IN>1234AB<L><SHOME><BS>", "____ __", 0, true, 0},
        {"escape restores", "<TAB-IN>12<ESC>", "____ __", 2, false, 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        PostcodeRules rules;
        EXPECT_EQ(Replay(rules, tc.keys), tc.beeps);
        EXPECT_EQ(rules.DisplayText(), tc.display);
        EXPECT_EQ(rules.Cursor(), tc.cursor);
        EXPECT_EQ(rules.Modified(), tc.modified);
    }
}

TEST(PostcodeRules, Paste)
{
    struct Case {
        QString before;
        bool selectAll;
        int cursor;   // when not all selected
        QString clipboard, display;
        int cursorAfter;
    };
    // A pasted character uses up a place even when it is refused. In "12 AB" the space and the A
    // blank places 2 and 3, then B passes the separator and lands at 5, leaving the cursor at 6.
    // What runs past the last place is dropped.
    const Case cases[] = {
        {"", true, 0, "1234AB", "1234 AB", 7},
        {"", true, 0, "1234 ab", "1234 AB", 7},
        {"", true, 0, "12", "12__ __", 2},
        {"", true, 0, "12 AB", "12__ B_", 6},
        {"", true, 0, "ABCD", "____ __", 4},
        {"", true, 0, "1234", "1234 __", 4},
        {"9999 ZZ", true, 0, "", "____ __", 0},
        {"9999 ZZ", false, 2, "12", "9912 ZZ", 4},
        {"9999 ZZ", false, 7, "12", "9999 ZZ", 7},
        {"9999 ZZ", false, 5, "abc", "9999 AB", 7},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.clipboard.toStdString());
        PostcodeRules rules;
        rules.SetText(tc.before);
        rules.FocusArrived(tc.selectAll, false);
        if (!tc.selectAll)
            rules.ClickAtGap(tc.cursor);
        rules.Paste(tc.clipboard);
        EXPECT_EQ(rules.DisplayText(), tc.display);
        EXPECT_EQ(rules.Cursor(), tc.cursorAfter);
        // After a paste the flag follows the comparison with the restore value: "ABCD" over an
        // empty field leaves it unmodified. A refused typed key over a full selection sets it even
        // when the text looks the same.
        EXPECT_EQ(rules.Modified(), tc.display != rules.RestoreValue());
    }
}

// The letters a book can hold: in a UTF-8 book any letter; in a
// Windows-1252 book those of its code page, as their capitals where it has
// them. Typed, a letter it cannot hold beeps; pasted, it leaves its place
// blank, as any refused character does.
TEST(PostcodeRules, LettersTheBooksEncodingHolds)
{
    struct Case {
        contacts::TextEncoding encoding;
        QString letters;   // typed at the letter places, and pasted after "1234 "
        QString display;
        int beeps;
    };
    constexpr contacts::TextEncoding kUtf8 = contacts::TextEncoding::kUtf8;
    constexpr contacts::TextEncoding kCp1252 = contacts::TextEncoding::kEightBit;
    const Case cases[] = {
        {kCp1252, QString::fromUtf8("éÿ"), QString::fromUtf8("1234 ÉŸ"), 0},
        {kCp1252, QString::fromUtf8("šœ"), QString::fromUtf8("1234 ŠŒ"), 0},
        {kCp1252, QString::fromUtf8("łz"), QString::fromUtf8("1234 Z_"), 1},
        {kCp1252, QString::fromUtf8("ωa"), QString::fromUtf8("1234 A_"), 1},
        // µ's capital is Greek: in Windows-1252 it has none, and stays.
        {kCp1252, QString::fromUtf8("µß"), QString::fromUtf8("1234 µß"), 0},
        {kUtf8, QString::fromUtf8("łω"), QString::fromUtf8("1234 ŁΩ"), 0},
        {kUtf8, QString::fromUtf8("µa"), QString::fromUtf8("1234 ΜA"), 0},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.letters.toStdString());
        PostcodeRules typed;
        typed.SetEncoding(tc.encoding);
        EXPECT_EQ(Replay(typed, "<TAB-IN>1234" + tc.letters), tc.beeps);
        EXPECT_EQ(typed.DisplayText(), tc.display);

        PostcodeRules pasted;
        pasted.SetEncoding(tc.encoding);
        pasted.FocusArrived(true, false);
        pasted.Paste("1234 " + tc.letters);
        QString expected = tc.display;
        // A typed letter that is refused leaves the cursor where it was, so in "łz" the z takes
        // place 5. Pasted, the ł uses up place 5 and the z goes to 6, so "1234 Z_" becomes "1234
        // _Z".
        if (tc.beeps != 0) // the refused letter's place stays blank
            expected = QStringLiteral("1234 _") + tc.display[5];
        EXPECT_EQ(pasted.DisplayText(), expected);
    }
}

// Pasting four digits leaves the cursor on the separator, where typing them would have moved it on
// to 5. The A typed there is not stored but moves the cursor past the separator, so B becomes the
// first letter.
TEST(PostcodeRules, PasteOntoTheSeparatorThenTyping)
{
    PostcodeRules rules;
    rules.FocusArrived(true, false);
    rules.Paste("1234");
    ASSERT_EQ(rules.Cursor(), PostcodeRules::kSeparator);
    Replay(rules, "AB");
    EXPECT_EQ(rules.DisplayText(), "1234 B_");
}

TEST(PostcodeRules, PastedIncompleteEntryIsCheckedAndUndone)
{
    PostcodeRules rules;
    rules.SetText("1234 AB");
    rules.FocusArrived(true, false);
    rules.Paste("12");
    EXPECT_TRUE(rules.Modified());
    // A paste counts as an edit, so the entry is checked, and 2 is its first blank place.
    EXPECT_EQ(rules.CheckExit(), 2);
    rules.Restore();
    EXPECT_EQ(rules.DisplayText(), "1234 AB");
}

TEST(PostcodeRules, CopyAndCut)
{
    PostcodeRules rules;
    rules.SetText("12 AB");
    rules.FocusArrived(true, false);
    EXPECT_EQ(rules.SelectedText(), "12__ AB");
    // A click selects the one place after the gap, here the A at 5. The drag below selects the
    // places between its two gaps, 0 and 1.
    rules.ClickAtGap(5);
    EXPECT_EQ(rules.SelectedText(), "A");
    rules.DragToGap(0, 2);
    EXPECT_EQ(rules.Cut(), "12");
    EXPECT_EQ(rules.DisplayText(), "____ AB");
    EXPECT_TRUE(rules.Modified());
}

TEST(PostcodeRules, ExitCheckAndRestore)
{
    struct Case {
        const char *name;
        QString before, keys;
        int failsAt;
        QString afterEscape;
    };
    // For "one letter of two", setting "1234AB" shows "1234 __"; four steps right from place 0 go
    // 1, 2, 3, 5, so A lands at 5 and the check fails at 6. The separator is never reported as a
    // blank.
    const Case cases[] = {
        {"untouched empty field", "", "<TAB-IN>", -1, "____ __"},
        {"one digit", "", "<TAB-IN>1", 1, "____ __"},
        {"digits and a space", "", "<TAB-IN>12 ", 2, "____ __"},
        {"complete", "", "<TAB-IN>1234ab", -1, "____ __"},
        {"emptied", "1234 AB", "<TAB-IN><DEL>", 0, "1234 AB"},
        {"untouched incomplete value", "1234AB", "<TAB-IN>", -1, "1234 __"},
        {"one letter of two", "1234AB", "<TAB-IN><HOME><R><R><R><R>A", 6, "1234 __"},
        // Only blanks count: a character the position would refuse passes.
        {"foreign characters pass", "abcd ef", "<HOME><DEL><L>9", -1, "abcd ef"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        PostcodeRules rules;
        rules.SetText(tc.before);
        Replay(rules, tc.keys);
        const QString shown = rules.DisplayText();
        EXPECT_EQ(rules.CheckExit(), tc.failsAt);
        // The check may move the cursor to the blank place it reports, but must leave the text
        // alone.
        EXPECT_EQ(rules.DisplayText(), shown);
        if (tc.failsAt >= 0) {
            EXPECT_EQ(rules.Cursor(), tc.failsAt);
        }
        // The return after a refusal keeps the restore value.
        rules.FocusArrived(false, true);
        rules.Restore();
        EXPECT_EQ(rules.DisplayText(), tc.afterEscape);
        EXPECT_FALSE(rules.Modified());
        // Restoring clears the modified flag, so even the incomplete "1234 __" passes again.
        EXPECT_EQ(rules.CheckExit(), -1);
    }
}

// Setting empty text also replaces the restore value, so Restore does not bring "1234 AB" back.
TEST(PostcodeRules, ClearingIsSettingEmptyText)
{
    PostcodeRules rules;
    rules.SetText("1234 AB");
    rules.SetText("");
    EXPECT_EQ(rules.DisplayText(), "____ __");
    EXPECT_FALSE(rules.Modified());
    rules.Restore();
    EXPECT_EQ(rules.DisplayText(), "____ __");
}
