#pragma once

// The contacts file's reading and writing rules, byte by byte, as plainly
// as they can be written: the reference that the library's fast paths are
// checked against by the unit tests, the fuzz targets and the benchmarks.
// Nothing here is fast, and nothing here is shared with the library.

#include <array>
#include <string>
#include <vector>

namespace reference {

constexpr int kColumns = 7;

inline bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) >= 0x01 && static_cast<unsigned char>(c) <= 0x20;
}

// The text ends at the first NUL; CR LF, a lone CR and a lone LF each end a line.
inline std::vector<std::string> Lines(const std::string &bytes)
{
    const std::string text = bytes.substr(0, bytes.find('\0'));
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

// The fields of one line: blanks around fields are skipped; a field is bare
// up to a blank or a comma, or quoted, with doubled quotes for one; an
// unclosed quote runs to the end of the line; a comma that ends the line
// separates an empty last field.
inline std::vector<std::string> Fields(const std::string &line)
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

using Row = std::array<std::string, kColumns>;

// The contact rows a load of bytes gives, from the second line on: the first
// seven fields of each line, the missing ones empty.
inline std::vector<Row> ContactRows(const std::string &bytes)
{
    const auto lines = Lines(bytes);
    std::vector<Row> rows;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const auto fields = Fields(lines[k]);
        Row row;
        for (std::size_t c = 0; c < kColumns && c < fields.size(); ++c)
            row[c] = fields[c];
        rows.push_back(row);
    }
    return rows;
}

// A cell as a field: quoted, with its quotes doubled, when it holds a byte up
// to 0x20, a comma or a double quote; bare otherwise.
inline std::string Field(const std::string &cell)
{
    bool quoted = false;
    for (const char c : cell)
        quoted |= static_cast<unsigned char>(c) <= 0x20 || c == ',' || c == '"';
    if (!quoted)
        return cell;
    std::string field = "\"";
    for (const char c : cell) {
        field += c;
        if (c == '"')
            field += '"';
    }
    return field + "\"";
}

// A row's line with its CR LF.
template <class Cells>
std::string Line(const Cells &cells)
{
    std::string line;
    for (int c = 0; c < kColumns; ++c) {
        if (c != 0)
            line += ',';
        line += Field(std::string(cells[static_cast<std::size_t>(c)]));
    }
    return line + "\r\n";
}

} // namespace reference
