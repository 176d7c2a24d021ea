/*
 * Exercises a contact table of seven columns whose row 0 holds the column titles and whose
 * contacts start at row 1. Most tests fill a table with cells that spell out their own row and
 * column, do one resize, delete, add or write, and then read cells, row count and current row
 * back. A cell that ended up in the wrong place therefore shows where it came from. The
 * notifications are checked through an observer that turns each call into a line of text, so that
 * their order can be compared as well as their content.
 */
#include "ContactTable.h"
#include "ContactsError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using contacts::ContactsError;
using contacts::TContactTable;

namespace {

// Writes the column titles into row 0, as the main window does when shown.
void WriteTitles(TContactTable &table)
{
    // SetCell and GetCell take the column first and the row second, the reverse of Tag below.
    for (int c = 0; c < table.ColCount(); ++c)
        table.SetCell(c, 0, TContactTable::ColumnTitles[c]);
}

// A table with the titles and `contacts` rows whose cells read "r<row>c<col>".
void Fill(TContactTable &table, int contacts)
{
    WriteTitles(table);
    // The rows must exist before their cells are written, because a write outside the table is
    // ignored. A new table has two rows, so without this line Fill(table, 2) would lose the text
    // of row 2.
    table.SetRowCount(contacts + 1);
    for (int r = 1; r <= contacts; ++r)
        for (int c = 0; c < table.ColCount(); ++c)
            table.SetCell(c, r, "r" + std::to_string(r) + "c" + std::to_string(c));
}

// Gives the text that Fill put in a cell, so Tag(2, 3) is "r2c3". The two have to build it alike,
// or the tests that compare against Tag fail for cells that did not change.
std::string Tag(int row, int col)
{
    return "r" + std::to_string(row) + "c" + std::to_string(col);
}

// Writes down every notification, one line each.
class Recorder : public contacts::TContactTableObserver
{
public:
    // Lines stand in the order of the calls, which lets one comparison check both what was told
    // and when.
    std::vector<std::string> log;

    void CellsChanged(int row, int firstCol, int lastCol) override
    {
        log.push_back("cells " + std::to_string(row) + " " + std::to_string(firstCol) + "-" + std::to_string(lastCol));
    }
    void RowsAboutToBeInserted(int first, int last) override
    {
        log.push_back("insert " + std::to_string(first) + "-" + std::to_string(last));
    }
    void RowsInserted() override { log.push_back("inserted"); }
    void RowsAboutToBeRemoved(int first, int last) override
    {
        log.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
    }
    void RowsRemoved() override { log.push_back("removed"); }
    void CurrentRowChanged(int previous, int current) override
    {
        log.push_back("current " + std::to_string(previous) + ">" + std::to_string(current));
    }
    void AboutToReset() override { log.push_back("reset"); }
    void Reset() override { log.push_back("was reset"); }
};

} // namespace

TEST(ContactTable, StartsWithHeaderAndOneEmptyContactRow)
{
    TContactTable table;
    EXPECT_EQ(table.ColCount(), 7);
    EXPECT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.FixedRows(), 1);
    EXPECT_EQ(table.FixedCols(), 0);
    EXPECT_EQ(table.CurrentRow(), 1);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(table.GetCell(c, r), "");
    // The only contact row has an empty first name, so a further row is refused and the count
    // stays at two.
    EXPECT_FALSE(table.AddContactRow());
    EXPECT_EQ(table.RowCount(), 2);
}

TEST(ContactTable, ColumnTitlesInColumnOrder)
{
    const std::vector<std::string> expected = {"Voornaam", "Achternaam", "Adres", "Woonplaats",
                                               "Postcode", "Telefoonnummer", "Emailadres"};
    // Fatal on a mismatch, since the loop below indexes both lists by the same number.
    ASSERT_EQ(TContactTable::ColumnTitles.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c)
        EXPECT_EQ(TContactTable::ColumnTitles[c], expected[c]);
}

TEST(ContactTable, CellsOutsideTheTableReadEmptyAndIgnoreWrites)
{
    TContactTable table;
    Fill(table, 2);
    // Each write misses by one place: column 7 is just past the last column, and row 3 is just
    // past the last of the three rows that Fill(table, 2) made. Row 1 is compared afterwards to
    // show that nothing wrapped into a neighbouring cell.
    table.SetCell(7, 1, "x");
    table.SetCell(-1, 1, "x");
    table.SetCell(0, 3, "x");
    table.SetCell(0, -1, "x");
    EXPECT_EQ(table.GetCell(7, 1), "");
    EXPECT_EQ(table.GetCell(3, table.RowCount()), "");
    EXPECT_EQ(table.GetCell(-1, 0), "");
    EXPECT_EQ(table.RowCount(), 3);
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(table.GetCell(c, 1), Tag(1, c));
}

TEST(ContactTable, SetCellChangesOnlyThatCellAndKeepsBytes)
{
    TContactTable table;
    Fill(table, 2);
    // Bytes that are not valid UTF-8, a tab, a quote and a control character: the table must hand
    // them back unchanged, without converting or trimming.
    const std::string bytes("\xff\xfe \t\"x\x01", 7);
    table.SetCell(3, 2, bytes);
    EXPECT_EQ(table.GetCell(3, 2), bytes);
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(table.GetCell(c, 1), Tag(1, c));
        if (c != 3) {
            EXPECT_EQ(table.GetCell(c, 2), Tag(2, c));
        }
    }
    table.SetCell(3, 2, "");
    EXPECT_EQ(table.GetCell(3, 2), "");
    EXPECT_EQ(table.CurrentRow(), 1);
}

TEST(ContactTable, SetCellFromItsOwnText)
{
    TContactTable table;
    Fill(table, 1);
    // The new text is a view taken from the same table, so SetCell has to cope with a source that
    // its own storage changes could disturb. In the second call source and target are the same
    // cell, and "r1c6" must become "1c6".
    table.SetCell(0, 1, table.CellView(6, 1));
    table.SetCell(6, 1, table.CellView(6, 1).substr(1));
    EXPECT_EQ(table.GetCell(0, 1), Tag(1, 6));
    EXPECT_EQ(table.GetCell(6, 1), Tag(1, 6).substr(1));
}

TEST(ContactTable, ResizeRule)
{
    struct Case {
        const char *name;
        int rows, current, newCount;
        int expectedRows, expectedCurrent;
    };
    // In the first case rows 3 and 4 go, so current row 4 falls back to the new last row, 2. In
    // the second the current row lies above the cut and stays where it is.
    const Case cases[] = {
        {"shrink moves current to last", 5, 4, 3, 3, 2},
        {"shrink keeps current above", 5, 1, 3, 3, 1},
        {"grow keeps current", 3, 2, 10, 10, 2},
        {"same count changes nothing", 4, 3, 4, 4, 3},
        // The header row stays a header: never fewer than two rows.
        {"one gives two", 3, 2, 1, 2, 1},
        {"zero gives two", 3, 2, 0, 2, 1},
        {"negative gives two", 3, 2, -5, 2, 1},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        TContactTable table;
        // Fill counts contacts without the header, hence one less than the wanted number of rows.
        Fill(table, tc.rows - 1);
        table.SetCurrentRow(tc.current);
        table.SetRowCount(tc.newCount);
        EXPECT_EQ(table.RowCount(), tc.expectedRows);
        EXPECT_EQ(table.CurrentRow(), tc.expectedCurrent);
        EXPECT_EQ(table.FixedRows(), 1);
        EXPECT_EQ(table.GetCell(0, 0), "Voornaam");
    }
}

TEST(ContactTable, RowsThatReturnAfterShrinkingAreEmpty)
{
    TContactTable table;
    Fill(table, 4);
    // Drops rows 3 and 4, which the next line brings back. Their old text must not come back with
    // them, while row 2, which was kept throughout, still has its own.
    table.SetRowCount(3);
    table.SetRowCount(5);
    for (int r = 3; r < 5; ++r)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(table.GetCell(c, r), "");
    EXPECT_EQ(table.GetCell(0, 2), Tag(2, 0));
}

TEST(ContactTable, CurrentRowOutOfRangeIsRefused)
{
    TContactTable table;
    Fill(table, 3);
    table.SetCurrentRow(2);
    // Three contacts give rows 0 to 3, so 4 is the first number past the end.
    for (int bad : {-1, 4, 100}) {
        try {
            table.SetCurrentRow(bad);
            // Reached only if nothing was thrown. It records the failure without ending the test,
            // so the other numbers are still tried.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ContactsError &e) {
            EXPECT_STREQ(e.what(), "Grid index out of range");
        }
        EXPECT_EQ(table.CurrentRow(), 2);
    }
    // The table itself does not keep the header row out; its callers do.
    table.SetCurrentRow(0);
    EXPECT_EQ(table.CurrentRow(), 0);
}

TEST(ContactTable, NewRowRuleLooksAtTheLastRowsFirstNameOnly)
{
    struct Case {
        const char *name;
        const char *lastFirstName;
        bool otherCellsFilled;
        bool added;
    };
    // Only an empty string counts as no name. A single space is accepted, so the text is not
    // trimmed before the test.
    const Case cases[] = {
        {"empty first name", "", false, false},
        {"empty first name, other cells filled", "", true, false},
        {"single space counts as a name", " ", false, true},
        {"a name", "Jan", false, true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        TContactTable table;
        Fill(table, 3);
        table.SetCurrentRow(1);
        table.SetCell(0, 1, "");   // the current row's first name does not matter
        for (int c = 1; c < 7; ++c)
            table.SetCell(c, 3, tc.otherCellsFilled ? "x" : "");
        table.SetCell(0, 3, tc.lastFirstName);
        EXPECT_EQ(table.AddContactRow(), tc.added);
        // The table starts with four rows, so an added row is row 4 and becomes the current one.
        // After a refusal the current row is still 1.
        EXPECT_EQ(table.RowCount(), tc.added ? 5 : 4);
        EXPECT_EQ(table.CurrentRow(), tc.added ? 4 : 1);
    }
}

TEST(ContactTable, SecondAddIsRefusedUntilAFirstNameIsWritten)
{
    TContactTable table;
    WriteTitles(table);
    table.SetCell(0, 1, "Jan");
    ASSERT_TRUE(table.AddContactRow());
    EXPECT_EQ(table.RowCount(), 3);
    EXPECT_EQ(table.CurrentRow(), 2);
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(table.GetCell(c, 2), "");
    // The first add made row 2, whose first name is empty, and that row is now the last one, so
    // the rule that let the first add through refuses this one.
    EXPECT_FALSE(table.AddContactRow());
    EXPECT_EQ(table.RowCount(), 3);
}

TEST(ContactTable, DeleteRule)
{
    struct Case {
        const char *name;
        int rows, current;
        int expectedRows, expectedCurrent;
        std::vector<std::string> firstColumn;   // column 0 of rows 0.. afterwards
    };
    // In the first case "r2c0" disappears and the current row number stays 2, which now means the
    // contact that was in row 3. Deleting the last row leaves no such successor, so the current
    // row becomes 3, the new last one.
    const Case cases[] = {
        {"middle row: rows below move up", 5, 2, 4, 2, {"Voornaam", "r1c0", "r3c0", "r4c0"}},
        {"last row: current moves up", 5, 4, 4, 3, {"Voornaam", "r1c0", "r2c0", "r3c0"}},
        {"first contact row", 3, 1, 2, 1, {"Voornaam", "r2c0"}},
        // The only contact row is emptied; the titles stay a header.
        {"only contact row", 2, 1, 2, 1, {"Voornaam", ""}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        TContactTable table;
        Fill(table, tc.rows - 1);
        table.SetCurrentRow(tc.current);
        table.DeleteCurrentRow();
        EXPECT_EQ(table.RowCount(), tc.expectedRows);
        EXPECT_EQ(table.CurrentRow(), tc.expectedCurrent);
        EXPECT_EQ(table.FixedRows(), 1);
        for (int r = 0; r < table.RowCount(); ++r)
            EXPECT_EQ(table.GetCell(0, r), tc.firstColumn[static_cast<std::size_t>(r)]) << "row " << r;
    }
}

TEST(ContactTable, DeletedOnlyRowIsEmptyInEveryColumn)
{
    TContactTable table;
    Fill(table, 1);
    table.DeleteCurrentRow();
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(table.GetCell(c, 1), "");
        EXPECT_EQ(table.GetCell(c, 0), TContactTable::ColumnTitles[c]);
    }
    // The emptied row counts as a row without a first name, just like the one in a new table.
    EXPECT_FALSE(table.AddContactRow());
}

TEST(ContactTable, RowAddedAfterDeleteIsEmpty)
{
    TContactTable table;
    Fill(table, 3);
    table.SetCurrentRow(3);
    // Row 3 is the last row, and the add below makes a new row 3 in its place. It must not show
    // the deleted contact's cells.
    table.DeleteCurrentRow();
    ASSERT_TRUE(table.AddContactRow());
    EXPECT_EQ(table.CurrentRow(), 3);
    for (int c = 0; c < 7; ++c)
        EXPECT_EQ(table.GetCell(c, 3), "");
}

TEST(ContactTable, TellsTheViewAtTheGrainOfEachChange)
{
    TContactTable table;
    Fill(table, 3);
    Recorder recorder;
    // Set after Fill, so the log holds only the changes made from here on.
    table.SetObserver(&recorder);

    table.SetCell(2, 1, "x");
    table.SetCurrentRow(2);
    // The row is already current, so this adds no line to the log. The same holds for the call
    // after the first delete, because deleting row 2 of four leaves 2 as the current row.
    table.SetCurrentRow(2);
    table.DeleteCurrentRow();
    table.SetCurrentRow(2);
    table.DeleteCurrentRow();   // the last row: current moves up
    ASSERT_TRUE(table.AddContactRow());
    table.SetRowCount(5);
    table.SetRowCount(2);
    table.DeleteCurrentRow();   // the only contact row: emptied

    // A change of the current row is told after the removal or insertion that caused it, when the
    // rows are already in their new places. Growing from three rows to five tells of rows 3-4 in
    // one call and leaves the current row alone. Emptying the only contact row is told as a
    // removal and an insertion of row 1, with no change of current row.
    const std::vector<std::string> expected = {
        "cells 1 2-2",
        "current 1>2",
        "remove 2-2", "removed",
        "remove 2-2", "removed", "current 2>1",
        "insert 2-2", "inserted", "current 1>2",
        "insert 3-4", "inserted",
        "remove 2-4", "removed", "current 2>1",
        "remove 1-1", "removed", "insert 1-1", "inserted",
    };
    EXPECT_EQ(recorder.log, expected);
}

TEST(ContactTable, DeleteInAMillionRowsKeepsTheOrder)
{
    TContactTable table;
    WriteTitles(table);
    // One header row and a million contacts. The three marked rows surround the deleted one in the
    // middle, so a wrong shift on either side of it shows.
    table.SetRowCount(1000001);
    table.SetCell(0, 500000, "before");
    table.SetCell(0, 500001, "gone");
    table.SetCell(0, 500002, "after");
    table.SetCurrentRow(500001);
    table.DeleteCurrentRow();
    EXPECT_EQ(table.RowCount(), 1000000);
    EXPECT_EQ(table.GetCell(0, 500000), "before");
    EXPECT_EQ(table.GetCell(0, 500001), "after");
}
