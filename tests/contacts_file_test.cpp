// Saving and loading the contacts file as the program does: the bytes a
// save writes, what a load fills in, and round trips.
#include "BookText.h"
#include "ContactsFile.h"
#include "ContactsFileCases.h"
#include "Seams.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"
#include "detail/TableAccess.h"
#include "detail/Arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

using contacts::FormatContactLine;
using contacts::LoadContactsFile;
using contacts::SaveContactsFile;
using Cells = std::array<std::string_view, 7>;

namespace {

// The text of the table as each row's line formatted from its cells gives
// it, without the save's own writer.
std::string EveryRowFormatted(const TContactTable &table)
{
    std::string text;
    for (int r = 0; r < table.RowCount(); ++r) {
        Cells cells;
        for (int c = 0; c < 7; ++c)
            cells[static_cast<std::size_t>(c)] = table.CellView(c, r);
        text += FormatContactLine(cells) + "\r\n";
    }
    return text;
}

} // namespace

TEST_F(ContactsFileTest, FreshTableSavesAs81Bytes)
{
    TContactTable table;
    ShowTitles(table);
    SaveContactsFile(path, table);
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes, kHeaderLine + "\r\n,,,,,,\r\n");
    EXPECT_EQ(bytes.size(), 81u);
}

TEST_F(ContactsFileTest, SaveReplacesALongerFileCompletely)
{
    WriteBytes(path, std::string(10000, 'x'));
    TContactTable table;
    ShowTitles(table);
    SaveContactsFile(path, table);
    EXPECT_EQ(ReadBytes(path).size(), 81u);
}

TEST_F(ContactsFileTest, RoundTripKeepsEveryCell)
{
    const std::vector<std::vector<std::string>> rows = {
        {"Bakker, B.V.", "Het \"Hof\"", "\"", " lead", "trail ", "   ", "a\tb"},
        {"", "", "", "", "", "", ""},
        {"Jan", "", "x", "", "1234 AB", "", "e@x.nl"},
        {"\xe9t\xe9", "caf\xc3\xa9", ",", ",,", "\"\"", " ", ""},
        {"", "", "", "", "", "", "last"},
    };
    TContactTable table;
    ShowTitles(table);
    table.SetRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r)
        SetRow(table, static_cast<int>(r) + 1, rows[r]);
    SaveContactsFile(path, table);

    TContactTable loaded;
    ShowTitles(loaded);
    LoadContactsFile(path, loaded);
    ASSERT_EQ(loaded.RowCount(), table.RowCount());
    for (int r = 0; r < table.RowCount(); ++r)
        EXPECT_EQ(Row(loaded, r), Row(table, r)) << "row " << r;
}

// A load finds the encoding of the cells it reads as it parses them: UTF-8
// unless some cell is not valid UTF-8, in every kind of line (plain, by the
// full rules, too long for a line row), with sequences across the parser's
// 64-byte windows, and whatever the instruction set. Bytes that no cell
// holds (the header line, fields past the seventh, text after a NUL) do not
// count.
TEST_F(ContactsFileTest, ALoadFindsWhetherEveryCellIsUtf8)
{
    using contacts::TextEncoding;
    constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;
    constexpr TextEncoding kEightBit = TextEncoding::kEightBit;
    // A line whose byte at offset 64 * k + at (k = 0, 1) is where the window
    // edge falls: the text starts at a window.
    const auto acrossWindows = [](std::string_view bytes, std::size_t at) {
        std::string t = "h\n";
        t += std::string(64 - t.size(), 'a');
        t += std::string(at, 'b');
        t += bytes;
        return t + ",c\n";
    };
    struct Case {
        const char *name;
        std::string bytes;
        TextEncoding expected;
    };
    const Case cases[] = {
        {"an empty file", "", kUtf8},
        {"ASCII alone", "h\nJan,Smit,Laan 1\r\n\"Piet\",\"de Vries\"\n", kUtf8},
        {"UTF-8 in a plain line", "h\nZo\xC3\xAB,\"Cura\xC3\xA7" "ao\",\xE2\x82\xAC\n", kUtf8},
        {"four-byte UTF-8", "h\na,\xF0\x9F\x98\x80\n", kUtf8},
        {"Windows-1252 in a plain line", "h\nJan,Ren\xE9\n", kEightBit},
        {"Windows-1252 in the last line, with no line end", "h\nJan,Smit\nRen\xE9", kEightBit},
        {"UTF-8, then Windows-1252", "h\nZo\xC3\xAB\nJan\nx,y,Ren\xE9\n", kEightBit},
        {"Windows-1252 in a line by the full rules", "h\n Ren\xE9 ,\"a\"\"b\"\n", kEightBit},
        {"UTF-8 in a line by the full rules", "h\n caf\xC3\xA9 ,\"\xC3\xA9\"\"\"\n", kUtf8},
        {"UTF-8 in a line too long for a line row",
         "h\n" + std::string(70000, 'A') + "\xC3\xA9,b\n", kUtf8},
        {"Windows-1252 in a line too long for a line row",
         "h\n" + std::string(70000, 'A') + "\xE9,b\n", kEightBit},
        {"UTF-8 in the header line", "Zo\xC3\xAB\nJan\n", kUtf8},
        {"Windows-1252 in the header line alone", "Ren\xE9,x\nJan,Smit\n", kUtf8},
        {"Windows-1252 in a header line by the full rules", " Ren\xE9 ,\"x\"\"\"\nJan\n", kUtf8},
        {"Windows-1252 in an eighth field alone", "h\na,b,c,d,e,f,g,Ren\xE9\n", kUtf8},
        {"Windows-1252 in an eighth field and a cell", "h\na,b,c,d,e,f,\xE9,\xE9\n", kEightBit},
        {"Windows-1252 after a NUL", std::string("h\nJan\n\0Ren\xE9\n", 12), kUtf8},
        {"a sequence cut by a line end", "h\nZo\xC3\nx\n", kEightBit},
        {"a sequence whose parts are two cells", "h\nZo\xC3,\xAB\n", kEightBit},
        {"a sequence around a doubled quote", "h\n\"\xC3\"\"\xAB\"\n", kEightBit},
        {"an overlong form", "h\n\xC0\xAF\n", kEightBit},
        {"a surrogate", "h\n\xED\xA0\x80\n", kEightBit},
        {"past U+10FFFF", "h\n\xF4\x90\x80\x80\n", kEightBit},
        {"UTF-8 across a window edge", acrossWindows("\xE2\x82\xAC", 62), kUtf8},
        {"UTF-8 ending at a window edge", acrossWindows("\xC3\xA9", 62), kUtf8},
        {"UTF-8 starting at a window edge", acrossWindows("\xC3\xA9", 64), kUtf8},
        {"a sequence cut at a window edge", acrossWindows("\xE2\x82", 62), kEightBit},
        {"a lead byte last in its window", acrossWindows("\xC3", 63), kEightBit},
        {"a continuation byte first in its window", acrossWindows("\xA9", 64), kEightBit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        TContactTable table;
        ShowTitles(table);
        EXPECT_EQ(LoadContactsFile(path, table), c.expected);
        for (const auto set : SupportedInstructionSets()) {
            const ScopedInstructionSet use(set);
            TContactTable again;
            EXPECT_EQ(contacts::detail::LoadContactsBytes(c.bytes, again), c.expected)
                << "instruction set " << static_cast<int>(set);
        }
    }
}

TEST_F(ContactsFileTest, LoadFillsRowsFromLinesAndKeepsTheHeaderRow)
{
    struct Case {
        const char *name;
        std::string bytes;
        int rowCount;
        std::vector<std::vector<std::string>> rows;   // rows 1 and on
    };
    const std::vector<std::string> empty(7);
    const Case cases[] = {
        {"saved file", kHeaderLine + "\r\nJan,\"de Vries\",\"Kerkstraat 1\",Utrecht,\"1234 AB\",030-1234567,\r\n", 2,
         {{"Jan", "de Vries", "Kerkstraat 1", "Utrecht", "1234 AB", "030-1234567", ""}}},
        {"CR only", "h\ra,b\rc,d\r", 3, {{"a", "b", "", "", "", "", ""}, {"c", "d", "", "", "", "", ""}}},
        {"LF only", "h\na,b\nc,d", 3, {{"a", "b", "", "", "", "", ""}, {"c", "d", "", "", "", "", ""}}},
        // Rows without a field are empty, whatever the table held before.
        {"LF CR gives empty lines", "h\n\ra\n\r", 4, {empty, {"a", "", "", "", "", "", ""}, empty}},
        {"foreign short line", "Name,Town\nJan de Vries,Utrecht\n", 2, {{"Jan", "de", "Vries", "Utrecht", "", "", ""}}},
        {"nine fields", "h\n1,2,3,4,5,6,7,8,9\n", 2, {{"1", "2", "3", "4", "5", "6", "7"}}},
        {"NUL ends the text", std::string("h\na\nb\0c\nd\n", 10), 3, {{"a", "", "", "", "", "", ""}, {"b", "", "", "", "", "", ""}}},
        // Fewer than two lines: the titles and one empty contact row.
        {"empty file", "", 2, {empty}},
        {"header only", kHeaderLine, 2, {empty}},
        {"header line only", kHeaderLine + "\r\n", 2, {empty}},
        {"first line a contact", "Piet,Jansen\r\nJan,Smit\r\n", 2, {{"Jan", "Smit", "", "", "", "", ""}}},
        {"a, and a,space", "h\na,\na, \n", 3, {{"a", "", "", "", "", "", ""}, {"a", "", "", "", "", "", ""}}},
        {"doubled and open quotes", "h\n\"a\"\"b\",\"c,d\"\n\"open, x\n", 3,
         {{"a\"b", "c,d", "", "", "", "", ""}, {"open, x", "", "", "", "", "", ""}}},
        {"text after a closing quote", "h\n\"a\"b,c\n", 2, {{"a", "b", "c", "", "", "", ""}}},
        {"blanks around fields", "h\n a , b ,\"c\" \n", 2, {{"a", "b", "c", "", "", "", ""}}},
        {"empty fields", "h\n,,x,\n", 2, {{"", "", "x", "", "", "", ""}}},
        // Lines longer than 64 KiB, bare and quoted, and a long first line.
        {"long lines", "h\n" + std::string(70000, 'A') + ",b\nx,\"" + std::string(70000, 'B') + "\",c\n", 3,
         {{std::string(70000, 'A'), "b", "", "", "", "", ""}, {"x", std::string(70000, 'B'), "c", "", "", "", ""}}},
        {"long first line", std::string(70000, ' ') + "H H\nJan\n", 2, {{"Jan", "", "", "", "", "", ""}}},
        // Where only the last cell is long, and quoted (the full rules):
        // the row must tell where its bytes end by its last cell too.
        {"a long last cell", "h\na,b,c,d,e,f,\"" + std::string(70000, 'G') + "\"\"\"\n", 2,
         {{"a", "b", "c", "d", "e", "f", std::string(70000, 'G') + "\""}}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        WriteBytes(path, tc.bytes);
        TContactTable table;
        ShowTitles(table);
        // Filled beforehand, so that nothing of the old book may show through.
        table.SetRowCount(6);
        for (int r = 1; r < 6; ++r)
            SetRow(table, r, {"old", "old", "old", "old", "old", "old", "old"});
        LoadContactsFile(path, table);
        EXPECT_EQ(table.RowCount(), tc.rowCount);
        EXPECT_EQ(table.FixedRows(), 1);
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(table.GetCell(c, 0), TContactTable::ColumnTitles[c]);
        for (std::size_t r = 0; r < tc.rows.size(); ++r)
            EXPECT_EQ(Row(table, static_cast<int>(r) + 1), tc.rows[r]) << "row " << r + 1;
    }
}

// Sources that do not say their size, or say too little, are read to their
// end: the rows are those of the same bytes in a plain file.
// A source that does not say its size is read to its end: the rows are
// those of the same bytes in a plain file. The lengths land on and around
// the sizes the read buffer grows through.
TEST_F(ContactsFileTest, LoadReadsPipesToTheEnd)
{
    const std::string book = LargeBook();
    for (const std::size_t length : {book.size(), std::size_t(262144) - 40, std::size_t(262144), std::size_t(262145)}) {
        const std::string bytes = book.substr(0, length);
        SCOPED_TRACE(std::to_string(length) + " bytes");
        WriteBytes(path, bytes);
        TContactTable plain;
        ShowTitles(plain);
        LoadContactsFile(path, plain);
        ASSERT_GT(plain.RowCount(), 1000);

        {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            std::thread writer([&] {
                for (std::size_t done = 0; done < bytes.size();) {
                    const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<std::size_t>(777, bytes.size() - done));
                    if (n <= 0)
                        break;
                    done += static_cast<std::size_t>(n);
                    if (done % 7 == 0)
                        std::this_thread::yield();
                }
                ::close(fds[1]);
            });
            TContactTable table;
            ShowTitles(table);
            LoadContactsFile("/proc/self/fd/" + std::to_string(fds[0]), table);
            writer.join();
            ::close(fds[0]);
            EXPECT_TRUE(AllRows(table) == AllRows(plain));
        }
    }
}

TEST_F(ContactsFileTest, LoadClampsTheCurrentRow)
{
    WriteBytes(path, "h\r\na\r\nb\r\n");
    TContactTable table;
    ShowTitles(table);
    table.SetRowCount(6);
    table.SetCurrentRow(5);
    LoadContactsFile(path, table);
    EXPECT_EQ(table.RowCount(), 3);
    EXPECT_EQ(table.CurrentRow(), 2);
}

TEST_F(ContactsFileTest, LineBreakInACellSplitsTheRowOnLoad)
{
    TContactTable table;
    ShowTitles(table);
    table.SetRowCount(3);
    SetRow(table, 1, {"a\r\nb", "", "", "", "", "", ""});
    SetRow(table, 2, {"c", "", "", "", "", "", ""});
    SaveContactsFile(path, table);
    EXPECT_EQ(ReadBytes(path), kHeaderLine + "\r\n\"a\r\nb\",,,,,,\r\nc,,,,,,\r\n");
    LoadContactsFile(path, table);
    EXPECT_EQ(table.RowCount(), 4);
    EXPECT_EQ(table.GetCell(0, 1), "a");
    EXPECT_EQ(table.GetCell(0, 3), "c");
}

TEST_F(ContactsFileTest, HeaderRowMovedFromALoadSurvivesTheNextLoad)
{
    // Row 0 may come to hold cells of a loaded file (the program can make it
    // current and delete it); those cells must outlive that file's bytes.
    // (The blank takes the line through the full rules.)
    WriteBytes(path, "h\r\nfirst, row\r\nsecond,row\r\n");
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    table.SetCurrentRow(0);
    table.DeleteCurrentRow();
    ASSERT_EQ(table.GetCell(0, 0), "first");
    WriteBytes(path, "h\r\nother\r\n");
    LoadContactsFile(path, table);
    EXPECT_EQ(table.GetCell(0, 0), "first");
    EXPECT_EQ(table.GetCell(1, 0), "row");
    EXPECT_EQ(table.GetCell(0, 1), "other");
}

TEST_F(ContactsFileTest, EditedLoadedRowsSaveTheirNewText)
{
    WriteBytes(path, "h\r\n\"de Vries\",x\r\nb\r\n");
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    table.SetCell(1, 1, "y z");
    SaveContactsFile(path, table);
    EXPECT_EQ(ReadBytes(path), kHeaderLine + "\r\n\"de Vries\",\"y z\",,,,,\r\nb,,,,,,\r\n");
}

// A save copies the lines of a loaded file that it would write the same way
// and formats the rest; the file must be what formatting every row gives.
TEST_F(ContactsFileTest, SavedLoadedLinesAreExactlyTheFormattedText)
{
    const std::string line = "Jan,\"de Vries\",\"Kerkstraat 1\",Utrecht,\"1234 AB\",030-1234567,j@x.nl\r\n";
    const std::string longCell(70, 'x');
    struct Case {
        const char *name;
        std::string bytes;
        std::string saved;   // the lines after the header line
    };
    const Case cases[] = {
        {"as written", "h\r\n" + line + line, line + line},
        {"quoted without need", "h\r\n\"Jan\",b,c,d,e,f,g\r\n", "Jan,b,c,d,e,f,g\r\n"},
        {"quote inside a bare field", "h\r\na\"b,b,c,d,e,f,g\r\n", "\"a\"\"b\",b,c,d,e,f,g\r\n"},
        {"empty quoted field", "h\r\n\"\",b,c,d,e,f,g\r\n", ",b,c,d,e,f,g\r\n"},
        {"comma after the seventh field", "h\r\na,b,c,d,e,f,g,\r\n", "a,b,c,d,e,f,g\r\n"},
        {"empty last field", "h\r\na,b,c,d,e,f,\r\n,,,,,,g\r\n", "a,b,c,d,e,f,\r\n,,,,,,g\r\n"},
        {"six fields", "h\r\na,b,c,d,e,f\r\n", "a,b,c,d,e,f,\r\n"},
        {"five fields and a comma", "h\r\na,b,c,d,e,\r\n", "a,b,c,d,e,,\r\n"},
        {"LF line end", "h\r\na,b,c,d,e,f,g\n", "a,b,c,d,e,f,g\r\n"},
        {"LF line ends between CR LF ones", "h\r\na,b,c,d,e,f,g\r\n\"x y\",,,,,,z\nq,,,,,,\r\n",
         "a,b,c,d,e,f,g\r\n\"x y\",,,,,,z\r\nq,,,,,,\r\n"},
        {"no line end at the end", "h\r\na,b,c,d,e,f,g", "a,b,c,d,e,f,g\r\n"},
        {"CR at the end", "h\r\na,b,c,d,e,f,g\r", "a,b,c,d,e,f,g\r\n"},
        {"text ends at a NUL", "h\r\na,b,c,d,e,f,g\r" + std::string(1, '\0') + "\nx", "a,b,c,d,e,f,g\r\n"},
        {"long quoted cells", "h\r\n\"" + longCell + "\",\"" + longCell + " y\",c,d,e,f,g\r\n",
         longCell + ",\"" + longCell + " y\",c,d,e,f,g\r\n"},
        {"blank around a field", "h\r\na , b,c,d,e,f,g\r\n", "a,b,c,d,e,f,g\r\n"},
        {"doubled quotes", "h\r\n\"a \"\"b\"\"\",b,c,d,e,f,g\r\n", "\"a \"\"b\"\"\",b,c,d,e,f,g\r\n"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        WriteBytes(path, tc.bytes);
        TContactTable table;
        ShowTitles(table);
        LoadContactsFile(path, table);
        SaveContactsFile(path, table);
        EXPECT_EQ(ReadBytes(path), kHeaderLine + "\r\n" + tc.saved);
    }
}

TEST_F(ContactsFileTest, SaveAfterEditsWritesTheTableAsItIsNow)
{
    std::string bytes = "h\r\n";
    for (int r = 1; r <= 3000; ++r)
        bytes += "a" + std::to_string(r) + ",\"b " + std::to_string(r) + "\",c,d,e,f,g\r\n";
    struct Case {
        const char *name;
        void (*edit)(TContactTable &);
    };
    const Case cases[] = {
        {"unchanged", [](TContactTable &) {}},
        {"rows deleted", [](TContactTable &t) {
             for (int r : {1, 500, 2998}) {
                 t.SetCurrentRow(r);
                 t.DeleteCurrentRow();
             }
         }},
        {"cells edited", [](TContactTable &t) {
             t.SetCell(0, 1, "first");
             t.SetCell(6, 1500, "x, y");
             t.SetCell(3, t.RowCount() - 1, "");
         }},
        {"row added", [](TContactTable &t) { t.AddContactRow(); }},
        // More edited places than one gathered write takes.
        {"every other row edited", [](TContactTable &t) {
             for (int r = 1; r < t.RowCount(); r += 2)
                 t.SetCell(2, r, "edited");
         }},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        WriteBytes(path, bytes);
        TContactTable table;
        ShowTitles(table);
        LoadContactsFile(path, table);
        tc.edit(table);
        SaveContactsFile(path, table);
        EXPECT_EQ(ReadBytes(path), contacts::detail::FormattedContactsText(table));
    }
}

// A large table's text is made in parts at once, each by a thread of its
// own: together they are the text that one thread makes, and the copied
// lines on either side of two parts' boundary are still one piece.
TEST_F(ContactsFileTest, TextMadeInPartsIsTheTextOfOneThread)
{
    std::string bytes = "h\r\n";
    for (int r = 1; r <= 5000; ++r) {
        // Every seventh line quoted without need: formatted again.
        const std::string first = "a" + std::to_string(r);
        bytes += (r % 7 == 0 ? "\"" + first + "\"" : first) + ",b,c,d,e,f,g\r\n";
    }
    WriteBytes(path, bytes);
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    table.SetCell(2, 1, "first");
    table.SetCell(2, table.RowCount() - 1, "last");
    for (int r = 100; r < table.RowCount(); r += 997)
        table.SetCell(1, r, "edited, " + std::to_string(r));
    table.SetCurrentRow(2500);
    table.DeleteCurrentRow();

    const ScopedFileIo processors = ScopedEightProcessors();
    const std::string expected = EveryRowFormatted(table);
    for (const bool keepVerbatim : {true, false}) {
        SCOPED_TRACE(keepVerbatim ? "lines copied" : "every line formatted");
        contacts::detail::SaveText one;
        {
            const ScopedValue<std::size_t> oneWriter(contacts::detail::Settings().rowsPerWriter, SIZE_MAX);
            one = contacts::detail::MakeSaveText(table, keepVerbatim);
        }
        const ScopedValue<std::size_t> smallParts(contacts::detail::Settings().rowsPerWriter, 64);
        const contacts::detail::SaveText parts = contacts::detail::MakeSaveText(table, keepVerbatim);
        EXPECT_TRUE(ConcatenatedText(one) == expected);
        EXPECT_TRUE(ConcatenatedText(parts) == expected);
        EXPECT_EQ(parts.size, expected.size());
        EXPECT_GT(parts.formatted.size(), one.formatted.size()) << "made in one part";
        if (keepVerbatim) {
            ASSERT_EQ(parts.pieces.size(), one.pieces.size());
            for (std::size_t i = 0; i < parts.pieces.size(); ++i)
                EXPECT_EQ(parts.pieces[i].iov_len, one.pieces[i].iov_len) << i;
        }
    }
}

// Formatted lines are gathered in buffers that fill up; a line larger than a
// whole buffer, and lines on either side of a buffer's end, are all written.
TEST_F(ContactsFileTest, SaveWritesFormattedLinesBeyondOneBuffer)
{
    std::string bytes = "h\r\n";
    for (int r = 1; r <= 4000; ++r)
        bytes += "a" + std::to_string(r) + ",b,c,d,e,f,g\r\n";
    WriteBytes(path, bytes);
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    for (int r = 1; r < table.RowCount(); r += 2)
        table.SetCell(2, r, std::string(600, 'q') + "\"" + std::to_string(r) + ", x");
    table.SetCell(0, 2001, std::string(5 << 20, 'z') + "\"");
    // A line larger than the largest buffer gets one of its own.
    std::string huge;
    while (huge.size() < (std::size_t(33) << 20))
        huge += std::string(1000, 'h') + "\", ";
    table.SetCell(3, 3001, huge);

    SaveContactsFile(path, table);
    EXPECT_TRUE(ReadBytes(path) == EveryRowFormatted(table));
}

TEST_F(ContactsFileTest, SaveCompletesWritesThatTheSystemTakesInParts)
{
    WriteBytes(path, "h\r\na,b,c,d,e,f,g\r\nx,y,z,,,,\r\n\"1 2\",,,,,,\r\n");
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    table.SetCell(1, 2, "edited");
    const std::string expected = contacts::detail::FormattedContactsText(table);

    {
        // At most five bytes of the first piece per call.
        const ScopedFileIo fault([](contacts::detail::FileIo &io) {
            io.writev = [](int fd, const iovec *pieces, int) -> ssize_t {
                return ::write(fd, pieces[0].iov_base, std::min<std::size_t>(pieces[0].iov_len, 5));
            };
        });
        SaveContactsFile(path, table);
    }
    EXPECT_EQ(ReadBytes(path), expected);
}

// Where large blocks of memory do not pay, a save hands its text over
// 64 KiB a write, cutting pieces where they cross that; elsewhere in as few
// writes as the pieces allow.
TEST_F(ContactsFileTest, SaveWritesAtMost64KiBAWriteWhereLargeBlocksDoNotPay)
{
    using contacts::detail::LargePages;
    std::string bytes = "h\r\n";
    for (int r = 1; r <= 12000; ++r)
        bytes += "a" + std::to_string(r) + ",b,c,d,e,f,g\r\n";
    WriteBytes(path, bytes);
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    // Formatted lines between the copied runs: pieces of several sizes.
    for (int r = 1; r < table.RowCount(); r += 2500)
        table.SetCell(1, r, std::string(70000, 'q'));
    const std::string expected = contacts::detail::FormattedContactsText(table);
    ASSERT_GT(expected.size(), std::size_t(4) << 16);

    static std::vector<std::size_t> writes;
    // Whether the system takes only the first 40000 bytes of each write.
    static bool partly;
    const ScopedFileIo record([](contacts::detail::FileIo &io) {
        io.writev = [](int fd, const iovec *pieces, int count) -> ssize_t {
            std::string taken;
            for (int p = 0; p < count; ++p)
                taken.append(static_cast<const char *>(pieces[p].iov_base), pieces[p].iov_len);
            writes.push_back(taken.size());
            if (partly)
                taken.resize(std::min<std::size_t>(taken.size(), 40000));
            return ::write(fd, taken.data(), taken.size());
        };
    });
    for (const bool takenPartly : {false, true}) {
        partly = takenPartly;
        SCOPED_TRACE(partly ? "taken 40000 bytes at a time" : "taken whole");
        const ScopedValue<LargePages> setting(contacts::detail::Settings().largePages, LargePages::kSmall);
        SaveContactsFile(path, table);
        EXPECT_TRUE(ReadBytes(path) == expected);
    }
    partly = false;
    for (const LargePages pages : {LargePages::kSmall, LargePages::kHuge}) {
        SCOPED_TRACE(pages == LargePages::kSmall ? "small pages" : "huge pages");
        const ScopedValue<LargePages> setting(contacts::detail::Settings().largePages, pages);
        writes.clear();
        SaveContactsFile(path, table);
        EXPECT_TRUE(ReadBytes(path) == expected);
        if (pages == LargePages::kSmall) {
            EXPECT_EQ(writes.size(), (expected.size() + 65535) / 65536);
            for (const std::size_t n : writes)
                EXPECT_LE(n, std::size_t(64) << 10);
        } else {
            EXPECT_EQ(writes.size(), 1u);
        }
    }
}

// A large save hands what it has written on to the disk while it writes the
// rest, a step of 8 MiB at a time, so that the flush at its end waits for
// little: the new file of a replacement, and a rewrite in place with its
// journal, whatever the pages; a system that refuses costs the save
// nothing.
TEST_F(ContactsFileTest, ALargeSaveHandsItsBytesToTheDiskAsItGoes)
{
    using contacts::detail::LargePages;
    constexpr std::size_t kStep = std::size_t(8) << 20;
    std::string bytes = "h\r\n";
    while (bytes.size() < 5 * kStep)
        bytes += "Voornaam,Achternaam,\"Straat 1\",Plaats,\"1234 AB\",0101234567,naam@example.nl\r\n";
    WriteBytes(path, bytes);
    TContactTable table;
    LoadContactsFile(path, table);
    table.SetCell(1, 1, "bewerkt");
    const std::string expected = contacts::detail::FormattedContactsText(table);

    // What each file (by its inode) was given and which of its ranges were
    // handed on, with how much of it was written by then.
    struct File {
        std::size_t written = 0;
        std::size_t largestWrite = 0;
        std::vector<std::pair<off_t, off_t>> handed;
        std::vector<std::size_t> writtenWhenHanded;
    };
    static std::mutex mutex;
    static std::condition_variable handedOn;
    static std::map<ino_t, File> files;
    static bool refused;
    const auto inode = [](int fd) {
        struct stat st {};
        ::fstat(fd, &st);
        return st.st_ino;
    };
    static ino_t (*inodeOf)(int) = inode;
    const ScopedFileIo record([](contacts::detail::FileIo &io) {
        io.writev = [](int fd, const iovec *pieces, int count) -> ssize_t {
            const ssize_t n = ::writev(fd, pieces, count);
            std::unique_lock<std::mutex> lock(mutex);
            File &file = files[inodeOf(fd)];
            const std::size_t taken = n > 0 ? static_cast<std::size_t>(n) : 0;
            file.written += taken;
            file.largestWrite = std::max(file.largestWrite, taken);
            // Past two steps the writes wait for the first hand-over: it
            // comes while they go on, not once they are done.
            if (file.written >= 2 * kStep)
                handedOn.wait_for(lock, std::chrono::seconds(10), [&file] { return !file.handed.empty(); });
            return n;
        };
        io.startWriteBack = [](int fd, off_t offset, off_t length) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                File &file = files[inodeOf(fd)];
                file.handed.emplace_back(offset, length);
                file.writtenWhenHanded.push_back(file.written);
            }
            handedOn.notify_all();
            if (refused) {
                errno = ENOSYS;
                return -1;
            }
            return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
        };
    });

    struct Case {
        const char *name;
        bool inPlace;
        LargePages pages;
        bool refused;
    };
    const Case cases[] = {
        {"replaced, small pages", false, LargePages::kSmall, false},
        {"replaced, huge pages", false, LargePages::kHuge, false},
        {"in place, small pages", true, LargePages::kSmall, false},
        {"in place, huge pages, refused", true, LargePages::kHuge, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, bytes);
        const std::string other = dir.File("other-name.csv");
        ::unlink(other.c_str());
        if (c.inPlace) {
            ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        }
        const ScopedValue<LargePages> setting(contacts::detail::Settings().largePages, c.pages);
        files.clear();
        refused = c.refused;
        SaveContactsFile(path, table);
        EXPECT_TRUE(ReadBytes(path) == expected);

        // The replacement's new file, or the book and its journal.
        std::size_t large = 0;
        for (const auto &[ino, file] : files) {
            if (file.written < 4 * kStep) {
                EXPECT_TRUE(file.handed.empty()) << file.written << " bytes";
                continue;
            }
            ++large;
            EXPECT_LE(file.largestWrite, c.pages == LargePages::kSmall ? std::size_t(64) << 10 : kStep);
            ASSERT_FALSE(file.handed.empty());
            EXPECT_LT(file.writtenWhenHanded.front(), file.written);
            off_t next = 0;
            for (const auto &[offset, length] : file.handed) {
                EXPECT_EQ(offset, next);
                EXPECT_GE(static_cast<std::size_t>(length), kStep);
                next = offset + length;
            }
            EXPECT_LE(static_cast<std::size_t>(next), file.written);
        }
        EXPECT_EQ(large, c.inPlace ? 2u : 1u);
    }
    refused = false;
}

TEST_F(ContactsFileTest, SaveFollowsASymbolicLinkAndKeepsPermissions)
{
    const std::string real = dir.File("real.csv");
    WriteBytes(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.csv", path.c_str()), 0);
    TContactTable table;
    ShowTitles(table);
    SaveContactsFile(path, table);

    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadBytes(real).size(), 81u);
}

TEST_F(ContactsFileTest, SaveKeepsTheModeOfTheFileItReplaces)
{
    // What the kernel lets this user keep of a mode on a file they write:
    // all of it for the superuser; for anyone else, a write takes away the
    // set-user-ID and set-group-ID bits, and only a member of the file's
    // group may set the latter at all.
    const auto keptOnWrite = [this](mode_t mode) {
        const std::string probe = dir.File("probe");
        WriteBytes(probe, "");
        ::chmod(probe.c_str(), mode);
        const int fd = ::open(probe.c_str(), O_WRONLY);
        const bool wrote = fd >= 0 && ::write(fd, "x", 1) == 1;
        if (fd >= 0)
            ::close(fd);
        struct stat st = {};
        ::stat(probe.c_str(), &st);
        ::unlink(probe.c_str());
        return wrote ? st.st_mode & 07777 : mode;
    };
    // The special bits as well as the permissions.
    for (const mode_t mode : {0600, 0640, 01644, 02750, 04755}) {
        SCOPED_TRACE("mode 0" + std::to_string(mode >> 9) + std::to_string(mode >> 6 & 7)
                     + std::to_string(mode >> 3 & 7) + std::to_string(mode & 7));
        WriteBytes(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_mode & 07777, mode) << "this file system does not keep the mode";
        TContactTable table;
        ShowTitles(table);
        SaveContactsFile(path, table);
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        const mode_t kept = keptOnWrite(mode);
        if (kept != mode)
            std::cout << "[   NOTE   ] this user keeps mode 0" << std::oct << kept << " of 0" << mode << std::dec
                      << " on a write\n";
        EXPECT_EQ(st.st_mode & 07777, kept);
        EXPECT_EQ(ReadBytes(path).size(), 81u);
        ::unlink(path.c_str());
    }
}

TEST_F(ContactsFileTest, SaveLeavesNoTemporaryFileBehind)
{
    TContactTable table;
    ShowTitles(table);
    SaveContactsFile(path, table);
    SaveContactsFile(path, table);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 1u);
}
