// Loads arbitrary bytes into a table and checks the result against a plain,
// byte-by-byte reading of the same rules.

#include "ByteScan.h"
#include "ContactTable.h"
#include "ContactsFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x20;
}

std::vector<std::string> Lines(std::string text)
{
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n')
            ++j;
        lines.push_back(text.substr(i, j - i));
        i = j;
        if (i < text.size() && text[i] == '\r')
            ++i;
        if (i < text.size() && text[i] == '\n')
            ++i;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && IsBlank(line[i]))
        ++i;
    while (i < n) {
        std::string field;
        if (line[i] == '"') {
            ++i;
            while (i < n) {
                if (line[i] == '"') {
                    if (i + 1 < n && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        } else {
            while (i < n && !IsBlank(line[i]) && line[i] != ',')
                field += line[i++];
        }
        fields.push_back(field);
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i < n && line[i] == ',') {
            if (i + 1 == n)
                fields.emplace_back();
            ++i;
            while (i < n && IsBlank(line[i]))
                ++i;
        }
    }
    return fields;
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
    contacts::detail::LoadContactsBytes(bytes, table);

    const auto lines = Lines(bytes);
    // The count that sizes the rows before parsing, and where the text ends.
    std::size_t length = 0;
    if (contacts::detail::CountLinesToNul(bytes.data(), bytes.size(), length) != lines.size()
        || length != std::min(bytes.size(), bytes.find('\0')))
        std::abort();
    const int expectedRows = lines.size() < 2 ? 2 : static_cast<int>(lines.size());
    if (table.RowCount() != expectedRows || table.FixedRows() != 1 || table.GetCell(0, 0) != "Voornaam")
        std::abort();
    if (table.CurrentRow() != (expectedRows > 3 ? 3 : expectedRows - 1))
        std::abort();
    for (std::size_t k = 1; k < lines.size(); ++k) {
        auto fields = Fields(lines[k]);
        if (contacts::ParseContactLine(lines[k]) != fields)
            std::abort();
        fields.resize(7);
        for (int c = 0; c < 7; ++c)
            if (table.GetCell(c, static_cast<int>(k)) != fields[static_cast<std::size_t>(c)])
                std::abort();
    }
    // A save copies some loaded lines as they stand: the text must be what
    // formatting every row gives.
    const std::string text = contacts::detail::ContactsText(table);
    if (text != contacts::detail::FormattedContactsText(table))
        std::abort();
    // The load without AVX2 gives the same rows and the same text.
    if (contacts::detail::LoadsUseAvx2()) {
        contacts::detail::LoadsUseAvx2() = false;
        contacts::TContactTable plain;
        contacts::detail::LoadContactsBytes(bytes, plain);
        contacts::detail::LoadsUseAvx2() = true;
        // Row 0 is the loading table's own.
        const std::string plainText = contacts::detail::ContactsText(plain);
        if (plainText.compare(plainText.find("\r\n"), std::string::npos, text, text.find("\r\n"),
                              std::string::npos) != 0)
            std::abort();
        for (int r = 1; r < table.RowCount(); ++r)
            for (int c = 0; c < 7; ++c)
                if (plain.GetCell(c, r) != table.GetCell(c, r))
                    std::abort();
    }
    // Whatever was loaded saves and loads back to the same cells.
    contacts::TContactTable again;
    contacts::detail::LoadContactsBytes(text, again);
    for (int r = 1; r < table.RowCount(); ++r)
        for (int c = 0; c < 7; ++c)
            if (again.GetCell(c, r) != table.GetCell(c, r))
                std::abort();
    return 0;
}
