// Loads arbitrary bytes into a table and checks the rows, the line count and
// the save text against the plain, byte-by-byte reading and writing rules.

#include "LineCount.h"
#include "BookText.h"
#include "ContactTable.h"
#include "ContactsFile.h"
#include "ReferenceReader.h"
#include "Seams.h"
#include "detail/ByteScan.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::array<std::string_view, 7> Cells(const contacts::TContactTable &table, int row)
{
    std::array<std::string_view, 7> cells;
    for (int c = 0; c < 7; ++c)
        cells[static_cast<std::size_t>(c)] = table.CellView(c, row);
    return cells;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    contacts::TContactTable table;
    table.SetCell(0, 0, "Voornaam");
    table.SetRowCount(4);
    table.SetCell(3, 3, "old");
    table.SetCurrentRow(3);
    const contacts::TextEncoding encoding = contacts::detail::LoadContactsBytes(bytes, table);

    const auto lines = reference::Lines(bytes);
    // The count that sizes the rows before parsing, and where the text ends.
    std::size_t length = 0;
    Check(contacts::detail::CountLinesToNul(bytes.data(), bytes.size(), length) == lines.size());
    Check(length == std::min(bytes.size(), bytes.find('\0')));
    const int expectedRows = lines.size() < 2 ? 2 : static_cast<int>(lines.size());
    Check(table.RowCount() == expectedRows && table.FixedRows() == 1 && table.GetCell(0, 0) == "Voornaam");
    Check(table.CurrentRow() == (expectedRows > 3 ? 3 : expectedRows - 1));
    const auto rows = reference::ContactRows(bytes);
    // The encoding the parse found is what the cells, one by one, say.
    bool utf8 = true;
    for (const auto &row : rows)
        for (const std::string &cell : row)
            utf8 = utf8 && contacts::IsValidUtf8(cell);
    Check(encoding == (utf8 ? contacts::TextEncoding::kUtf8 : contacts::TextEncoding::kEightBit));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        Check(contacts::ParseContactLine(lines[k]) == reference::Fields(lines[k]));
        for (int c = 0; c < 7; ++c)
            Check(table.GetCell(c, static_cast<int>(k)) == rows[k - 1][static_cast<std::size_t>(c)]);
    }

    // A save copies some loaded lines as they stand and formats the rest;
    // the text must be what the plain rules write for every row, and each
    // line what the plain writer gives.
    const std::string text = contacts::detail::ContactsText(table);
    Check(text == contacts::detail::FormattedContactsText(table));
    std::string expected;
    for (int r = 0; r < table.RowCount(); ++r) {
        const auto cells = Cells(table, r);
        const std::string line = reference::Line(cells);
        Check(contacts::FormatContactLine(cells) + "\r\n" == line);
        expected += line;
    }
    Check(text == expected);

    // Every other way gives the same line count, the same rows and the same
    // text.
    for (const auto set : SupportedInstructionSets()) {
        if (set == contacts::detail::ActiveInstructionSet())
            continue;
        const ScopedInstructionSet way(set);
        std::size_t otherLength = 0;
        Check(contacts::detail::CountLinesToNul(bytes.data(), bytes.size(), otherLength) == lines.size());
        Check(otherLength == length);
        contacts::TContactTable other;
        Check(contacts::detail::LoadContactsBytes(bytes, other) == encoding);
        // Row 0 is the loading table's own.
        const std::string otherText = contacts::detail::ContactsText(other);
        Check(otherText.compare(otherText.find("\r\n"), std::string::npos, text, text.find("\r\n"),
                                std::string::npos) == 0);
        Check(contacts::detail::FormattedContactsText(other) == otherText);
        for (int r = 1; r < table.RowCount(); ++r)
            for (int c = 0; c < 7; ++c)
                Check(other.GetCell(c, r) == table.GetCell(c, r));
    }
    // Whatever was loaded saves and loads back to the same cells.
    contacts::TContactTable again;
    contacts::detail::LoadContactsBytes(text, again);
    for (int r = 1; r < table.RowCount(); ++r)
        for (int c = 0; c < 7; ++c)
            Check(again.GetCell(c, r) == table.GetCell(c, r));
    return 0;
}
