#pragma once

// The reading rules of the contacts file, byte by byte: cutting a text into
// lines and a line into fields, the way every line outside the plain shape
// is read, and the plain reading of ParseContactLine and CutContactLines.

#include "detail/ByteScan.h"
#include "detail/RowStore.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace contacts::detail {

// The reader reads up to this many bytes past the end of a text.
constexpr std::size_t kScanSlack = 64;

// The fields of one line, and the lines of a text, by the full rules (what
// ParseContactLine and CutContactLines give).
std::vector<std::string> FieldsOfLine(std::string_view line);
std::vector<std::string> LinesOfText(std::string_view bytes);

// Parses the line [s, e) of text and calls onField(begin, end), positions in
// text, for each of its first maxKept fields. A quoted field with doubled
// double quotes is unquoted in place, which only ever shortens it.
template <class OnField>
void ParseFields(char *text, BlockScanner &scan, std::size_t s, std::size_t e, std::size_t maxKept,
                 OnField &&onField)
{
    std::size_t p = s;
    std::size_t count = 0;
    const auto skipBlanks = [&] {
        while (p < e && IsBlank(static_cast<unsigned char>(text[p])))
            ++p;
    };
    const auto doubledQuoteAt = [&](std::size_t q) { return q + 1 < e && text[q + 1] == '"'; };

    skipBlanks();
    while (p < e) {
        std::size_t begin;
        std::size_t end;
        if (text[p] == '"') {
            begin = p + 1;
            std::size_t q = scan.Next(BlockScanner::kQuote, begin, e);
            end = q;
            if (doubledQuoteAt(q)) {
                // Keep one quote of each pair, moving the rest down.
                std::size_t w = q + 1;
                std::size_t r = q + 2;
                for (;;) {
                    q = scan.Next(BlockScanner::kQuote, r, e);
                    std::memmove(text + w, text + r, q - r);
                    w += q - r;
                    if (!doubledQuoteAt(q))
                        break;
                    text[w++] = '"';
                    r = q + 2;
                }
                end = w;
            }
            // Without a closing quote the field runs to the end of the line.
            p = q < e ? q + 1 : e;
        } else {
            begin = p;
            end = p = scan.Next(BlockScanner::kFieldEnd, p, e);
        }
        if (count < maxKept)
            onField(begin, end);
        ++count;

        skipBlanks();
        if (p < e && text[p] == ',') {
            // A comma that ends the line still separates: an empty last field.
            if (p + 1 == e) {
                if (count < maxKept)
                    onField(e, e);
                ++count;
            }
            ++p;
            skipBlanks();
        }
    }
}

// Calls onLine(begin, end) for each line of text[0, n), which holds no NUL
// and is followed by kScanSlack readable bytes.
template <class OnLine>
void ForEachLine(const char *text, std::size_t n, OnLine &&onLine)
{
    BlockScanner scan(text);
    std::size_t p = 0;
    while (p < n) {
        const std::size_t lineEnd = scan.Next(BlockScanner::kLineEnd, p, n);
        onLine(p, lineEnd);
        p = lineEnd;
        if (p < n && text[p] == '\r')
            ++p;
        if (p < n && text[p] == '\n')
            ++p;
    }
}

// A copy of bytes followed by the slack the scanners need.
Arena PaddedCopy(std::string_view bytes);

// The length of the text that begins at begin: up to its first NUL.
std::size_t TextLength(const char *begin, std::size_t size);

} // namespace contacts::detail
