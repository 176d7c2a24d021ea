#include "detail/LineReader.h"

#include "ContactsFile.h"
#include "detail/ByteScan.h"
#include "detail/TableAccess.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace contacts {

namespace detail {

namespace {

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
Arena PaddedCopy(std::string_view bytes)
{
    Arena copy(bytes.size() + kScanSlack);
    if (!bytes.empty())
        std::memcpy(copy.Data(), bytes.data(), bytes.size());
    std::memset(copy.Data() + bytes.size(), 0, kScanSlack);
    return copy;
}

std::size_t TextLength(const char *begin, std::size_t size)
{
    const auto *nul = static_cast<const char *>(std::memchr(begin, '\0', size));
    return nul ? static_cast<std::size_t>(nul - begin) : size;
}

// The lines of a file, taken from 64-byte windows of byte masks. A line in
// the plain shape this program writes (fields bare, without blanks, commas
// and double quotes, or between double quotes with no double quote inside,
// single commas between them) is recognised from the masks alone, the double
// quotes showing which commas and line ends lie outside quotes, and becomes a
// line row. A line that strays from that shape (a blank outside quotes, a
// double quote elsewhere than around a field, a quote left open) is handed to
// ParseFields, which knows every rule, and the windows start afresh after it.
class LineParser
{
public:
    // text[0, n) ends with a line end at text[n] and 64 readable bytes after.
    LineParser(char *text, std::size_t n) : m_text(text), m_n(n) {}

    // Appends the row of each line in turn; rows borrow the text's bytes,
    // and those of lines in another shape blocks from slices.
    void Run(RowList &rows, SliceStore &slices)
    {
        BlockScanner slow(m_text);
        std::size_t pos = 0;
        while (pos < m_n) {
            pos = FastLines(pos, rows);
            if (pos >= m_n)
                break;
            const std::size_t s = pos;
            const std::size_t lineEnd = slow.Next(BlockScanner::kLineEnd, s, m_n);
            std::size_t begins[kColumns] = {};
            std::size_t ends[kColumns] = {};
            std::size_t fields = 0;
            ParseFields(m_text, slow, s, lineEnd, kColumns, [&](std::size_t begin, std::size_t end) {
                begins[fields] = begin - s;
                ends[fields] = end - s;
                ++fields;
            });
            rows.Append(BorrowedRow(m_text + s, begins, ends, slices));
            pos = lineEnd;
            if (m_text[pos] == '\r')
                ++pos;
            if (m_text[pos] == '\n')
                ++pos;
        }
    }

private:
    // Takes the lines from pos, which starts a line, for as long as they have
    // the plain shape; returns where the first line that does not begins, or
    // a position at or past the text's end. Such a line becomes a line row,
    // whose cells are found when asked for; one that a save would write again
    // byte for byte (seven fields, quoted exactly when their text needs it)
    // is verbatim as well, and a save copies it as it stands.
    std::size_t FastLines(std::size_t pos, RowList &rows)
    {
        switch (m_set) {
#if defined(CONTACTS_HAVE_AVX2)
        case InstructionSet::kAvx2:
            return FastLinesAvx2(pos, rows);
#endif
#if defined(CONTACTS_HAVE_SSE2)
        case InstructionSet::kSse2:
            return FastLinesWith<Sse2Isa>(pos, rows);
#endif
        default:
            return FastLinesWith<ScalarIsa>(pos, rows);
        }
    }

    // The instructions the windows are looked at with: one byte at a time,
    // SSE2, or AVX2 (whose processors count bits too).
    static std::size_t CountBitsPortably(uint64_t x)
    {
        x -= (x >> 1) & 0x5555555555555555u;
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
        return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
    }
    struct ScalarIsa
    {
        static void Classify(const char *p, WindowMasks &m) { ClassifyWindowScalar(p, m); }
        static std::size_t CountBits(uint64_t x) { return CountBitsPortably(x); }
    };
#if defined(CONTACTS_HAVE_SSE2)
    struct Sse2Isa
    {
        static void Classify(const char *p, WindowMasks &m) { ClassifyWindowSse2(p, m); }
        static std::size_t CountBits(uint64_t x) { return CountBitsPortably(x); }
    };
#endif
#if defined(CONTACTS_HAVE_AVX2)
    struct Avx2Isa
    {
        __attribute__((target("avx2"))) static void Classify(const char *p, WindowMasks &m)
        {
            ClassifyWindowAvx2(p, m);
        }
        __attribute__((target("popcnt"))) static std::size_t CountBits(uint64_t x)
        {
            return static_cast<std::size_t>(__builtin_popcountll(x));
        }
    };

    __attribute__((target("avx2,popcnt"))) std::size_t FastLinesAvx2(std::size_t pos, RowList &rows)
    {
        return FastLinesWith<Avx2Isa>(pos, rows);
    }
#endif

    template <class Isa>
    __attribute__((always_inline)) inline std::size_t FastLinesWith(std::size_t pos, RowList &rows)
    {
        const char *const text = m_text;
        std::size_t lineStart = pos;
        // What the current line has shown in earlier windows: its commas
        // outside quotes, and whether a quoted text needs no quotes.
        std::size_t commas = 0;
        bool quotedWithoutNeed = false;
        // All ones while a quote is open where the window starts.
        uint64_t openAtStart = 0;
        // 1 when the byte before the window ends a field or starts the line.
        uint64_t afterFieldEnd = 1;
        // The carry of the sum below out of the previous window.
        bool carry = false;
        for (std::size_t base = pos;; base += 64) {
            WindowMasks m;
            Isa::Classify(text + base, m);
            // Bit i set from an opening double quote up to its closing one.
            const uint64_t inside = PrefixXor(m.quote) ^ openAtStart;
            const uint64_t fieldEnds = (m.comma | m.lineEnd) & ~inside;
            const uint64_t opening = m.quote & inside;
            const uint64_t closing = m.quote & ~inside;
            uint64_t followedByFieldEnd = fieldEnds >> 1;
            if ((closing >> 63) && base + 63 < m_n) {
                const char next = text[base + 64];
                if (next == ',' || next == '\r' || next == '\n')
                    followedByFieldEnd |= uint64_t(1) << 63;
            }
            // Bytes that leave the plain shape: a blank outside quotes, a
            // line end inside them, a double quote that does not open or
            // close a field.
            uint64_t stray = (m.blank & ~m.lineEnd & ~inside) | (m.lineEnd & inside)
                             | (opening & ~(fieldEnds << 1 | afterFieldEnd)) | (closing & ~followedByFieldEnd);
            // Which closing quotes end a text without a blank or a comma,
            // which a save would not quote: adding each opening quote's bit
            // to the quoted bytes that are no blank or comma carries through
            // the whole quoted text exactly when it has none of them, and
            // sets the bit of its closing quote.
            const uint64_t plain = inside & ~(m.blank | m.comma);
            uint64_t sum;
            const bool carryOut = __builtin_add_overflow(plain, opening, &sum);
            const bool carryOut2 = __builtin_add_overflow(sum, uint64_t(carry), &sum);
            uint64_t closedWithoutNeed = sum & closing;
            uint64_t separators = m.comma & ~inside;
            uint64_t lineEnds = m.lineEnd & ~inside;
            if (m_n - base < 64) {
                // Nothing after the text's own line end at m_n counts.
                const uint64_t inText = (uint64_t(2) << (m_n - base)) - 1;
                stray &= inText;
                lineEnds &= inText;
                separators &= inText;
                closedWithoutNeed &= inText;
            }
            // Only the lines before the first stray byte count: its line
            // needs the full rules.
            if (stray)
                lineEnds &= (stray & (0 - stray)) - 1;

            for (; lineEnds; lineEnds &= lineEnds - 1) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctzll(lineEnds));
                const std::size_t end = base + bit;
                if (end < lineStart)
                    continue; // the LF of a CR LF
                const std::size_t length = end - lineStart;
                if (length > kMaxLineRowLength)
                    return lineStart; // too long for a line row
                // The bits of this line in this window, and no more.
                const uint64_t before = (uint64_t(1) << bit) - 1;
                commas += Isa::CountBits(separators & before);
                quotedWithoutNeed |= (closedWithoutNeed & before) != 0;
                separators &= ~before;
                closedWithoutNeed &= ~before;
                // The text's own end is no line end of the file (text[m_n] is ours).
                const bool crLf = text[end] == '\r' && end + 1 < m_n && text[end + 1] == '\n';
                Row &row = rows.AppendEmpty();
                if (length != 0) {
                    uint32_t more = 0;
                    if (commas == kColumns - 1 && !quotedWithoutNeed)
                        more |= Row::kVerbatim;
                    if (crLf)
                        more |= Row::kCrLf;
                    row = Row::Line(m_text + lineStart, length, more);
                }
                lineStart = end + 1 + crLf;
                if (lineStart >= m_n)
                    return lineStart;
                commas = 0;
                quotedWithoutNeed = false;
            }
            if (stray)
                return lineStart;
            commas += Isa::CountBits(separators);
            quotedWithoutNeed |= closedWithoutNeed != 0;
            openAtStart = 0 - (inside >> 63);
            afterFieldEnd = fieldEnds >> 63;
            carry = carryOut || carryOut2;
        }
    }

    // Bit i set where an odd number of bits at or below i are set.
    static uint64_t PrefixXor(uint64_t x)
    {
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        return x;
    }

    const InstructionSet m_set = ActiveInstructionSet();
    char *m_text;
    std::size_t m_n;
};

} // namespace

std::size_t &MaxLoadedLines()
{
    static std::size_t most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    return most;
}

LoadedRows ParseFile(Arena bytes, std::size_t size)
{
    LoadedRows loaded;
    char *const text = bytes.Data();
    std::size_t n = 0;
    const std::size_t lines = CountLinesToNul(text, size, n);
    if (lines > MaxLoadedLines())
        throw TooManyLines();
    loaded.rows.Reserve(std::max<std::size_t>(lines, 2));

    // The text ends at its first NUL; a line end there stops every search
    // (the bytes are ours, and nothing after n is read back).
    text[n] = '\n';
    LineParser parser(text, n);
    // A line with fewer fields leaves the rest of its row empty. The first
    // line is never read back: row 0 keeps its titles.
    parser.Run(loaded.rows, loaded.slices);
    if (loaded.rows.Size() != 0)
        loaded.rows.Replace(0, Row());
    loaded.arena = std::move(bytes);
    return loaded;
}

void LoadContactsBytes(std::string_view bytes, TContactTable &table)
{
    TableAccess::ReplaceContactRows(table, ParseFile(PaddedCopy(bytes), bytes.size()));
}

} // namespace detail

using detail::Arena;
using detail::BlockScanner;
using detail::ForEachLine;
using detail::PaddedCopy;
using detail::ParseFields;
using detail::TextLength;

std::vector<std::string> ParseContactLine(std::string_view line)
{
    Arena buffer = PaddedCopy(line);
    char *const text = buffer.Data();
    BlockScanner scan(text);
    std::vector<std::string> fields;
    ParseFields(text, scan, 0, line.size(), std::numeric_limits<std::size_t>::max(),
                [&](std::size_t begin, std::size_t end) { fields.emplace_back(text + begin, end - begin); });
    return fields;
}

std::vector<std::string> CutContactLines(std::string_view bytes)
{
    const Arena buffer = PaddedCopy(bytes);
    const char *const text = buffer.Data();
    std::vector<std::string> lines;
    ForEachLine(text, TextLength(text, bytes.size()),
                [&](std::size_t s, std::size_t e) { lines.emplace_back(text + s, e - s); });
    return lines;
}

} // namespace contacts
