#include "ContactsFile.h"
#include "detail/LineReader.h"
#include "detail/PartedRead.h"
#include "detail/LineWriter.h"
#include "ContactsErrors.h"
#include "ReferenceReader.h"
#include "Seams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

using contacts::CutContactLines;
using contacts::FormatContactLine;
using contacts::LoadContactsFile;
using contacts::ParseContactLine;
using contacts::SaveContactsFile;
using contacts::TContactTable;
using Fields = std::vector<std::string>;
using Cells = std::array<std::string_view, 7>;

namespace {

const std::string kHeaderLine = "Voornaam,Achternaam,Adres,Woonplaats,Postcode,Telefoonnummer,Emailadres";

// The table as the main window shows it: the titles and one empty row.
void ShowTitles(TContactTable &table)
{
    for (int c = 0; c < table.ColCount(); ++c)
        table.SetCell(c, 0, TContactTable::ColumnTitles[c]);
}

std::vector<std::string> Row(const TContactTable &table, int row)
{
    std::vector<std::string> cells;
    for (int c = 0; c < table.ColCount(); ++c)
        cells.push_back(table.GetCell(c, row));
    return cells;
}

void SetRow(TContactTable &table, int row, const std::vector<std::string> &cells)
{
    for (int c = 0; c < 7; ++c)
        table.SetCell(c, row, cells[static_cast<std::size_t>(c)]);
}

} // namespace

TEST(FormatContactLine, WritesBareOrQuotedFields)
{
    struct Case {
        Cells cells;
        const char *line;
    };
    const Case cases[] = {
        {{"Voornaam", "Achternaam", "Adres", "Woonplaats", "Postcode", "Telefoonnummer", "Emailadres"},
         "Voornaam,Achternaam,Adres,Woonplaats,Postcode,Telefoonnummer,Emailadres"},
        {{"Jan", "de Vries", "Kerkstraat 1", "Utrecht", "1234 AB", "030-1234567", ""},
         "Jan,\"de Vries\",\"Kerkstraat 1\",Utrecht,\"1234 AB\",030-1234567,"},
        {{"Bakker, B.V.", "Het \"Hof\"", "", "", "       ", "", ""},
         "\"Bakker, B.V.\",\"Het \"\"Hof\"\"\",,,\"       \",,"},
        {{"", "", "", "", "", "", ""}, ",,,,,,"},
        {{"\"", "a\tb", "\x01", "\x7f\xff;", "x\r\ny", "\"\"", "long-text-without-any-specials"},
         "\"\"\"\",\"a\tb\",\"\x01\",\x7f\xff;,\"x\r\ny\",\"\"\"\"\"\",long-text-without-any-specials"},
        {{"a very long cell that has a \"quote\" past sixteen bytes", "", "", "", "", "", ""},
         "\"a very long cell that has a \"\"quote\"\" past sixteen bytes\",,,,,,"},
        // Each byte that forces quotes, alone in its cell and with no other.
        {{",", "a,b", " ", "\t", "\x01", "\x1f", "\r"}, "\",\",\"a,b\",\" \",\"\t\",\"\x01\",\"\x1f\",\"\r\""},
        {{"\n", "a\"b", "\"", "\x20x", "x\x20", "a,", ",a"}, "\"\n\",\"a\"\"b\",\"\"\"\",\" x\",\"x \",\"a,\",\",a\""},
        // The same past sixteen bytes, where cells are looked at in blocks.
        {{"0123456789abcdef,0123", "0123456789abcdef0123,", "0123456789abcdef\t", "0123456789abcdef\"", "", "", ""},
         "\"0123456789abcdef,0123\",\"0123456789abcdef0123,\",\"0123456789abcdef\t\",\"0123456789abcdef\"\"\",,,"},
        // Bytes that need no quotes: above the blanks, and no comma or quote.
        {{"!", "~", "\x7f", "\x80", "\xff", ";", "'"}, "!,~,\x7f,\x80,\xff,;,'"},
    };
    for (const auto &tc : cases) {
        EXPECT_EQ(FormatContactLine(tc.cells), tc.line);
        // A save writes each line the same way, whichever way it takes.
        TContactTable table;
        for (int c = 0; c < 7; ++c)
            table.SetCell(c, 1, std::string(tc.cells[static_cast<std::size_t>(c)]));
        const std::string text = contacts::detail::ContactsText(table);
        EXPECT_EQ(text.substr(text.find("\r\n") + 2), std::string(tc.line) + "\r\n");
    }
}

TEST(ParseContactLine, ReadingRules)
{
    struct Case {
        const char *line;
        Fields fields;
    };
    const Case cases[] = {
        {"Jan,\"de Vries\",\"Kerkstraat 1\",Utrecht,\"1234 AB\",030-1234567,",
         {"Jan", "de Vries", "Kerkstraat 1", "Utrecht", "1234 AB", "030-1234567", ""}},
        {"Jan de Vries,Utrecht", {"Jan", "de", "Vries", "Utrecht"}},
        {"Jan\tde,Vries", {"Jan", "de", "Vries"}},
        {"ab\"cd", {"ab\"cd"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"\"a b\" \"c\"", {"a b", "c"}},
        {"  \"Jan\" ,  Piet  ", {"Jan", "Piet"}},
        {"\" a \"", {" a "}},
        {"a,,b", {"a", "", "b"}},
        {"a, ,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a", ""}},
        {"a, ", {"a"}},
        {",", {"", ""}},
        {",,,,,,", {"", "", "", "", "", "", ""}},
        {"\"\"", {""}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"", {}},
        {" \t ", {}},
        {"a;b", {"a;b"}},
        {"1,2,3,4,5,6,7,8,9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
        // A quote that is never closed runs to the end of the line.
        {"\"abc", {"abc"}},
        {"x,\"a\"\"b, c", {"x", "a\"b, c"}},
        {"\"", {""}},
        {"a very long bare field past sixteen bytes,b", {"a", "very", "long", "bare", "field", "past", "sixteen", "bytes", "b"}},
        {"averylongbarefieldpastsixteenbytes,b", {"averylongbarefieldpastsixteenbytes", "b"}},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(ParseContactLine(tc.line), tc.fields) << "line: " << tc.line;
}

TEST(CutContactLines, LineEnds)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"", {}},
        {"\r\n", {""}},
        {std::string("\0abc\r\n", 6), {}},
        {std::string("a\r\nb\0c\r\nd\r\n", 11), {"a", "b"}},
        {"\n\n\n", {"", "", ""}},
        {"0123456789abcdef0123456789\r\n0123456789abcdef0123456789\n\r", {"0123456789abcdef0123456789", "0123456789abcdef0123456789", ""}},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(CutContactLines(tc.bytes), tc.lines);
}

class ContactsFileTest : public ::testing::Test
{
protected:
    TempDir dir;
    std::string path = dir.File("book.csv");
};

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

// Cells past ASCII are found in every kind of row a load or an edit makes:
// plain lines, lines with doubled quotes, long lines, blanks around fields,
// and cells written afterwards; rows of ASCII alone are passed over.
TEST_F(ContactsFileTest, NonAsciiCellsAreFoundInEveryKindOfRow)
{
    const std::string longCell = std::string(70000, 'A') + "\xC3\xA9";
    WriteBytes(path, "h\n"
                     "Jan,Smit,Laan 1\n"
                     "Zo\xC3\xAB,de Vries,,\"Ede\"\n"
                     "\"a\"\"b\",\"Ren\xE9\"\"\",x\n"
                     " caf\xC3\xA9 ,b\n"
                     + longCell + ",b\n"
                     "Piet,Bakker\n");
    TContactTable table;
    ShowTitles(table);
    LoadContactsFile(path, table);
    table.SetCell(6, 1, "\xE2\x82\xAC");
    table.SetCell(0, 6, "Ren\xC3\xA9" "e");

    std::vector<std::string> found;
    EXPECT_TRUE(table.ForEachNonAsciiCell([&](std::string_view cell) {
        found.emplace_back(cell);
        return true;
    }));
    const std::vector<std::string> expected = {"\xE2\x82\xAC", "Zo\xC3\xAB", "Ren\xE9\"", "caf\xC3\xA9",
                                               longCell, "Ren\xC3\xA9" "e"};
    EXPECT_EQ(found, expected);

    // The walk stops where the visitor says so.
    found.clear();
    EXPECT_FALSE(table.ForEachNonAsciiCell([&](std::string_view cell) {
        found.emplace_back(cell);
        return found.size() < 2;
    }));
    EXPECT_EQ(found.size(), 2u);

    TContactTable ascii;
    ShowTitles(ascii);
    EXPECT_TRUE(ascii.ForEachNonAsciiCell([](std::string_view) { return false; }));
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

// Lines are cut from 64-byte windows of the text; wherever a quote, comma or
// line end falls in a window, the rows are what the rules give line by line,
// and a save writes what formatting the rows gives.
TEST(LoadContactsBytes, AgreesWithTheLineRulesAtEveryOffset)
{
    // Lines of the common shape first, so that the shift moves them across
    // window edges; each line of another shape makes the windows start
    // afresh after it.
    const std::string lines[] = {
        "Jan,\"de Vries\",\"Kerk, straat 1\",Utrecht,\"1234 AB\",030,j@x.nl\r\n",
        ",,,,,,\r\n",
        "\n\r",
        "\"\",\"\"\r\n",
        "\"plain\",\"a b\",c,d,e,f,g\r\n",
        "\"" + std::string(99, 'y') + " \",b,c,d,e,f,g\r\n",
        "\"" + std::string(130, 'z') + "\",b,c,d,e,f,g\r\n",
        "a,b,c,d,e,f,\r\n",
        "\"x\",\"y\",\"z\",\"\",\"v w\",\"u\",t\r\n",
        "ab\"c\",d,e,f,g,h,i\r\n",
        "\"a\"\"b\",c\r\n",
        "\"open, x\n",
        "a \"b\",c\r",
        "\"q\"x,y\n",
    };
    std::string body;
    for (const auto &line : lines)
        body += line;
    // Every way a load may take on this machine.
    const auto sets = SupportedInstructionSets();
    for (std::size_t run = 0; run < 140 * sets.size(); ++run) {
        const std::size_t shift = run % 140;
        const auto set = sets[run / 140];
        const ScopedInstructionSet way(set);
        SCOPED_TRACE("shift " + std::to_string(shift) + ", "
                     + std::string(contacts::detail::InstructionSetName(set)));
        const std::string bytes = "h\r\n" + std::string(shift, 'x') + "\r\n" + body + body;
        TContactTable table;
        contacts::detail::LoadContactsBytes(bytes, table);
        const auto cut = CutContactLines(bytes);
        ASSERT_EQ(table.RowCount(), static_cast<int>(cut.size()));
        ASSERT_EQ(reference::Lines(bytes), cut);
        const auto rows = reference::ContactRows(bytes);
        for (std::size_t r = 1; r < cut.size(); ++r) {
            auto fields = ParseContactLine(cut[r]);
            ASSERT_EQ(fields, reference::Fields(cut[r])) << "line " << r << ": " << cut[r];
            fields.resize(7);
            ASSERT_EQ(Row(table, static_cast<int>(r)), fields) << "row " << r << ": " << cut[r];
            ASSERT_EQ(Row(table, static_cast<int>(r)), std::vector<std::string>(rows[r - 1].begin(), rows[r - 1].end()));
        }
        ASSERT_EQ(contacts::detail::ContactsText(table), contacts::detail::FormattedContactsText(table));
    }
}

// A book of many reads' worth of bytes, lines of every shape.
std::string LargeBook()
{
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 1; bytes.size() < 300000; ++r)
        bytes += "Jan" + std::to_string(r) + ",\"de Vries\",\"a, b\",x y,\"1234 AB\",,\n\r";
    return bytes;
}

std::vector<std::vector<std::string>> AllRows(const TContactTable &table)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < table.RowCount(); ++r)
        rows.push_back(Row(table, r));
    return rows;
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
    std::string expected;
    for (int r = 0; r < table.RowCount(); ++r) {
        Cells cells;
        for (int c = 0; c < 7; ++c)
            cells[static_cast<std::size_t>(c)] = table.CellView(c, r);
        expected += FormatContactLine(cells) + "\r\n";
    }
    EXPECT_TRUE(ReadBytes(path) == expected);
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
        EXPECT_EQ(st.st_mode & 07777, mode);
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

TEST(ExpandFileName, MakesAnAbsolutePath)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    EXPECT_EQ(contacts::ExpandFileName("/a/b/../c/./d.csv"), "/a/c/d.csv");
    EXPECT_EQ(contacts::ExpandFileName("x.csv"), (here == "/" ? "" : here) + "/x.csv");
    EXPECT_EQ(contacts::ExpandFileName("//a//b"), "/a/b");
    EXPECT_EQ(contacts::ExpandFileName("/.."), "/");
    EXPECT_EQ(contacts::ExpandFileName("/a/b/"), "/a/b");
    EXPECT_EQ(contacts::ExpandFileName("/a/b/.."), "/a");
    EXPECT_EQ(contacts::ExpandFileName("/"), "/");
}

namespace {

// Large files are read in parts at once while the parser follows the bytes
// as they come. Made to read even small files so, in pieces of a few bytes,
// every kind of text comes out as the same bytes in memory do: lines of
// every shape across the edges of pieces and parts, quoted line ends, a NUL
// early, late or not at all.
TEST_F(ContactsFileTest, FilesReadInPartsGiveTheRowsOfTheirBytes)
{
    std::string shapes = kHeaderLine + "\r\n";
    for (int r = 0; r < 60; ++r) {
        shapes += "Jan" + std::to_string(r) + ",Jansen,Laan " + std::to_string(r) + ",Ede,1234 AB,,\r\n";
        if (r % 7 == 0)
            shapes += "\"Piet\",\"de \"\"Vries\"\"\",\"regel\r\nnog een\",Ede , x,\n";
        if (r % 11 == 0)
            shapes += "\r\n\n" + std::string(300, 'x') + ",\"" + std::string(200, 'y') + "\"\r";
    }
    std::vector<std::pair<std::string, std::string>> texts = {
        {"lines of every shape", shapes},
        {"no line end at the end", shapes + "Klaas,Bos"},
        {"a NUL late", shapes.substr(0, shapes.size() - 100) + std::string(1, '\0') + "Weg,Ermee\r\n"},
        {"a NUL early", shapes.substr(0, 90) + std::string(1, '\0') + shapes.substr(90)},
        // Deep inside a later part, far from its edges and from the end.
        {"a NUL in the middle of a later part", [&] {
             std::string t = shapes;
             t[t.size() * 5 / 8 + 3] = '\0';
             return t;
         }()},
        {"a NUL in the middle of a quoted line end", [&] {
             std::string t = shapes;
             const std::size_t at = t.find("regel\r\n") + 5;
             t[at] = '\0';
             return t;
         }()},
        {"one long quoted line", kHeaderLine + "\n\"" + std::string(5000, 'a') + "\n" + std::string(3000, 'b') + "\",2\n"},
        {"a few bytes", "a,b\n"},
    };
    using ParseAhead = contacts::detail::PartedReading::ParseAhead;
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1000)}) {
        for (const auto &[name, bytes] : texts) {
            for (const ParseAhead ahead : {ParseAhead::kAlways, ParseAhead::kNever}) {
                SCOPED_TRACE(name + ", pieces of " + std::to_string(piece)
                             + (ahead == ParseAhead::kAlways ? ", parsed ahead" : ", parsed on one thread"));
                TContactTable inMemory;
                ShowTitles(inMemory);
                contacts::detail::LoadContactsBytes(bytes, inMemory);
                WriteBytes(path, bytes);
                TContactTable table;
                ShowTitles(table);
                {
                    const ScopedPartedReading parted(0, piece, ahead);
                    LoadContactsFile(path, table);
                }
                ASSERT_TRUE(AllRows(table) == AllRows(inMemory));
                EXPECT_EQ(contacts::detail::ContactsText(table), contacts::detail::ContactsText(inMemory));
            }
        }
    }
}

// A part that cannot be read, or a file that changes under the parts, is
// "Stream read error" and leaves the table as it was; interrupted and short
// reads are only slower.
TEST_F(ContactsFileTest, FilesReadInPartsFailAsAWholeOrNotAtAll)
{
    const std::string bytes = LargeBook();
    WriteBytes(path, bytes);
    static std::atomic<int> calls;
    static std::size_t size;
    size = bytes.size();
    struct Case {
        const char *name;
        ssize_t (*pread)(int, void *, size_t, off_t);
        const char *error;
    };
    const Case cases[] = {
        {"a part fails", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             if (offset > off_t(size / 2) && calls++ > 3) {
                 errno = EIO;
                 return -1;
             }
             return ::pread(fd, buffer, count, offset);
         }, "Stream read error"},
        {"the file ends early", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             const off_t end = off_t(size - 1000);
             return offset >= end ? 0 : ::pread(fd, buffer, std::min<size_t>(count, size_t(end - offset)), offset);
         }, "Stream read error"},
        {"the file goes on", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             if (offset == off_t(size)) {
                 *static_cast<char *>(buffer) = 'x';
                 return 1;
             }
             return ::pread(fd, buffer, count, offset);
         }, "Stream read error"},
        {"reads are interrupted and short", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             if (calls++ % 3 == 0) {
                 errno = EINTR;
                 return -1;
             }
             return ::pread(fd, buffer, std::min<size_t>(count, 333), offset);
         }, nullptr},
    };
    TContactTable plain;
    ShowTitles(plain);
    contacts::detail::LoadContactsBytes(bytes, plain);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        TContactTable table;
        ShowTitles(table);
        table.SetCell(0, 1, "Blijft");
        const auto before = AllRows(table);
        {
            const ScopedPartedReading parted(0, 4096);
            const ScopedFileIo fault([&](contacts::detail::FileIo &io) { io.pread = c.pread; });
            EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), c.error ? c.error : kNoError);
        }
        if (c.error)
            EXPECT_TRUE(AllRows(table) == before);
        else
            EXPECT_TRUE(AllRows(table) == AllRows(plain));
    }
}

} // namespace

// The rows a part's thread parsed join the load's own without leaving the
// room of half-filled blocks behind them: a book read in parts takes no
// more memory than the same book read at once.
TEST_F(ContactsFileTest, RowsReadInPartsTakeTheMemoryOfARead)
{
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 0; r < 400000; ++r)
        bytes += "a,b\n";
    WriteBytes(path, bytes);
    TContactTable plain;
    contacts::detail::LoadContactsBytes(bytes, plain);
    TContactTable parted;
    {
        // Two parts of 200000 rows each, whatever the processors.
        const ScopedPartedReading limits(0, bytes.size() / 2);
        LoadContactsFile(path, parted);
    }
    ASSERT_EQ(parted.RowCount(), plain.RowCount());
    // Each part may keep less than a fitted block's worth of room.
    EXPECT_LE(parted.MemoryUsage(), plain.MemoryUsage() + 2 * (std::size_t(64) << 10));
}

// A part's thread that runs out of its share of memory fails the load: its
// part is not parsed again, for its rules may have changed the part's bytes.
TEST_F(ContactsFileTest, APartsThreadThatFailsFailsTheLoad)
{
    // Two parts of 600000 rows: a part's rows need two of the largest
    // blocks of rows, the whole book four.
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 0; r < 1200000; ++r)
        bytes += "a\n";
    WriteBytes(path, bytes);
    static constexpr std::size_t kBlock = contacts::detail::RowList::kLargestBlock * sizeof(contacts::detail::Row);
    // Enough for the whole book read at once, a fifth of it for a part.
    const ScopedValue<contacts::detail::MemoryProbe> memory(contacts::detail::MemoryLeftProbe(),
                                                            [] { return 5 * kBlock; });
    TContactTable atOnce;
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, atOnce); }), kNoError);
    EXPECT_EQ(atOnce.RowCount(), 1200001);

    TContactTable table;
    ShowTitles(table);
    const auto before = AllRows(table);
    const ScopedPartedReading limits(0, bytes.size() / 2);
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Not enough memory to load file \"" + path + "\"");
    EXPECT_TRUE(AllRows(table) == before);
}

#ifndef NDEBUG
// Waiting for a parted read whose threads were stopped would never end: it
// is caught at once in builds with checks.
TEST_F(ContactsFileTest, WaitingForAFinishedPartedReadIsMisuse)
{
    WriteBytes(path, LargeBook());
    contacts::detail::OpenedFile file = contacts::detail::OpenForReading(path, path);
    contacts::detail::PartedRead read(file, contacts::detail::kScanSlack);
    (void)read.Finish();
    EXPECT_DEATH((void)read.WaitFor(1), "WaitFor before Stop");
}
#endif
