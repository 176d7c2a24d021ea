// The contacts file's format: how a row becomes a line, how a line is cut
// into fields and a text into lines, and the fast parser against those rules.
#include "BookText.h"
#include "ContactsFile.h"
#include "ContactsFileCases.h"
#include "ReferenceReader.h"
#include "Seams.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

using contacts::CutContactLines;
using contacts::FormatContactLine;
using contacts::ParseContactLine;
using Fields = std::vector<std::string>;
using Cells = std::array<std::string_view, 7>;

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
