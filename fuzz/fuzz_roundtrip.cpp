// Builds a table from the fuzzer's bytes, saves it and loads it back: every
// cell must come back exactly, as long as no text holds CR, LF or NUL.

#include "BookText.h"
#include "ContactTable.h"
#include "ContactsFile.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Byte 0x00 ends a cell, CR and LF are dropped; seven cells make a row.
    std::vector<std::string> cells(1);
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0')
            cells.emplace_back();
        else if (c != '\r' && c != '\n')
            cells.back() += c;
    }
    contacts::TContactTable table;
    const int rows = static_cast<int>((cells.size() + 6) / 7);
    table.SetRowCount(rows + 1);
    for (std::size_t i = 0; i < cells.size(); ++i)
        table.SetCell(static_cast<int>(i % 7), static_cast<int>(i / 7) + 1, cells[i]);

    const std::string text = contacts::detail::ContactsText(table);
    std::array<std::string_view, 7> views;
    for (int c = 0; c < 7; ++c)
        views[c] = table.CellView(c, 1);
    // The second line of the text is row 1's line.
    const std::string line = contacts::FormatContactLine(views) + "\r\n";
    if (text.compare(text.find("\r\n") + 2, line.size(), line) != 0)
        std::abort();

    contacts::TContactTable loaded;
    contacts::detail::LoadContactsBytes(text, loaded);
    if (loaded.RowCount() != table.RowCount())
        std::abort();
    // Saved again, the loaded rows give the same lines (row 0 keeps the
    // loading table's own cells).
    const std::string again = contacts::detail::ContactsText(loaded);
    if (again.compare(again.find("\r\n"), std::string::npos, text, text.find("\r\n"), std::string::npos) != 0)
        std::abort();
    for (int r = 1; r < table.RowCount(); ++r)
        for (int c = 0; c < 7; ++c)
            if (loaded.GetCell(c, r) != table.GetCell(c, r))
                std::abort();
    return 0;
}
