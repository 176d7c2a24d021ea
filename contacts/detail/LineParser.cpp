// The fast parser of a load: rows from 64-byte windows of byte masks, the
// full rules for every line outside the plain shape.

#include "detail/LineParser.h"

#include "detail/ByteScan.h"
#include "detail/InstructionSet.h"
#include "detail/LineRules.h"
#include "detail/Utf8.h"

#include <cstring>
#include <type_traits>

namespace contacts::detail {

namespace {

// The lines of a file, taken from 64-byte windows of byte masks. A line in
// the plain shape this program writes (fields bare, without blanks, commas
// and double quotes, or between double quotes with no double quote inside,
// single commas between them) is recognised from the masks alone, the double
// quotes showing which commas and line ends lie outside quotes, and becomes a
// line row. A line that strays from that shape (a blank outside quotes, a
// double quote elsewhere than around a field, a quote left open) is handed to
// ParseFields, which knows every rule, and the windows start afresh after it.
//
// On the way the parser finds whether every cell is valid UTF-8. The windows
// show the bytes past ASCII; a line with none is UTF-8 as it stands. A line
// with some is checked from its first such byte to its last, and only where
// that finds a fault are its cells checked one by one (a fault may lie in a field
// past the seventh, which no cell holds). The first line, the header line,
// is not read back and does not count. Once a cell is not UTF-8, nothing
// more is checked.
class LineParser
{
public:
    // text[0, n) ends with a line end at text[n] and 64 readable bytes after.
    // With a feed, the text is still coming (see LineFeed).
    LineParser(char *text, std::size_t n, LineFeed *feed)
        : m_text(text), m_n(n), m_feed(feed), m_ready(feed ? 0 : kAllReady),
          m_nextJoin(feed ? feed->NextJoin() : LineFeed::kNoJoin)
    {
    }

    // A parser for a part's thread, of the lines from a line start up to
    // limit: it reads no byte at or past limit, nor before the block of 64
    // that holds its first line start, and leaves the lines near the limit.
    static LineParser Ahead(char *text, std::size_t n, std::size_t limit)
    {
        LineParser parser(text, n, nullptr);
        parser.m_ready = limit;
        return parser;
    }

    // Appends the rows of the lines from pos, a line start, as Run does,
    // until the lines come near the limit; returns where it stopped, a line
    // start. Every CR and LF ends a line, quoted or not, so the lines of a
    // part are those of the text from the start.
    std::size_t RunAhead(std::size_t pos, RowList &rows, SliceStore &slices)
    {
        const std::size_t limit = m_ready;
        // The full rules' blocks of 64 bytes stay below the limit.
        const std::size_t safe = limit >= 128 ? (limit - 64) & ~std::size_t(63) : 0;
        BlockScanner slow(m_text);
        for (;;) {
            pos = FastLines(pos, rows);
            if (pos >= safe)
                return pos;
            const std::size_t lineEnd = slow.Next(BlockScanner::kLineEnd, pos, safe);
            if (lineEnd >= safe)
                return pos;
            pos = FullLine(slow, pos, lineEnd, rows, slices);
        }
    }

    // Appends the row of each line in turn; rows borrow the text's bytes,
    // and those of lines in another shape blocks from slices.
    void Run(RowList &rows, SliceStore &slices)
    {
        BlockScanner slow(m_text);
        std::size_t pos = 0;
        while (pos < m_n) {
            if (pos >= m_nextJoin) {
                pos = m_feed->Join(pos, rows, slices, m_utf8);
                m_nextJoin = m_feed->NextJoin();
                continue;
            }
            pos = FastLines(pos, rows);
            if (pos >= m_n)
                break;
            if (pos >= m_nextJoin)
                continue;
            // The full rules may look far ahead: the whole text first.
            if (m_ready != kAllReady)
                Advance(kAllReady);
            if (pos >= m_n)
                break;
            pos = FullLine(slow, pos, slow.Next(BlockScanner::kLineEnd, pos, m_n), rows, slices);
        }
    }

    // Whether every cell of the lines parsed so far is valid UTF-8.
    bool CellsAreUtf8() const { return m_utf8; }

private:
    // A line whose bytes are not valid UTF-8: its row's cells decide.
    void CheckCells(const Row &row)
    {
        for (const std::string_view cell : row.Cells())
            if (!IsValidUtf8(cell)) {
                m_utf8 = false;
                m_highBytes = 0;
            }
    }

    // Appends the row of the line [s, lineEnd) by the full rules; returns
    // where the next line starts.
    std::size_t FullLine(BlockScanner &slow, std::size_t s, std::size_t lineEnd, RowList &rows, SliceStore &slices)
    {
        std::size_t begins[kColumns] = {};
        std::size_t ends[kColumns] = {};
        std::size_t fields = 0;
        // Asked before the full rules may move its bytes.
        const bool checkCells = CellsNeedChecking(s, lineEnd);
        ParseFields(m_text, slow, s, lineEnd, kColumns, [&](std::size_t begin, std::size_t end) {
            begins[fields] = begin - s;
            ends[fields] = end - s;
            ++fields;
        });
        return TakeRow(BorrowedRow(m_text + s, begins, ends, slices), checkCells, lineEnd, rows);
    }

    // Whether the cells of the line [s, lineEnd) must be checked for UTF-8
    // one by one. They hold its bytes less some ASCII ones: where the line
    // is valid UTF-8, so are they.
    bool CellsNeedChecking(std::size_t s, std::size_t lineEnd) const
    {
        return m_utf8 && s != 0 && !IsValidUtf8(std::string_view(m_text + s, lineEnd - s));
    }

    // Appends the row of the line that ends at lineEnd, checking its cells
    // where asked; returns where the next line starts.
    std::size_t TakeRow(const Row &row, bool checkCells, std::size_t lineEnd, RowList &rows)
    {
        if (__builtin_expect(checkCells, false))
            CheckCells(row);
        rows.Append(row);
        std::size_t pos = lineEnd;
        if (m_text[pos] == '\r')
            ++pos;
        if (m_text[pos] == '\n')
            ++pos;
        return pos;
    }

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
        static uint64_t High(const char *p) { return HighBytesScalar(p); }
        static std::size_t CountBits(uint64_t x) { return CountBitsPortably(x); }
    };
#if defined(CONTACTS_HAVE_SSE2)
    struct Sse2Isa
    {
        static void Classify(const char *p, WindowMasks &m) { ClassifyWindowSse2(p, m); }
        static uint64_t High(const char *p) { return HighBytesSse2(p); }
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
        static uint64_t High(const char *p) { return HighBytesSse2(p); }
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
        // The current line's first and last byte past ASCII, while the cells
        // are UTF-8.
        std::size_t firstHigh = kNoHigh;
        std::size_t lastHigh = 0;
        // All ones while a quote is open where the window starts.
        uint64_t openAtStart = 0;
        // 1 when the byte before the window ends a field or starts the line.
        uint64_t afterFieldEnd = 1;
        // The carry of the sum below out of the previous window.
        bool carry = false;
        for (std::size_t base = pos;; base += 64) {
            // The window and the byte after it.
            if (base + 128 > m_ready && !Advance(base + 128))
                return lineStart;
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
            // The bytes past ASCII, looked at only where there are some.
            uint64_t high = 0;
            if (__builtin_expect((m.anyHigh & m_highBytes) != 0, false))
                high = Isa::High(text + base);
            if (m_n - base < 64) {
                // Nothing after the text's own line end at m_n counts.
                const uint64_t inText = (uint64_t(2) << (m_n - base)) - 1;
                stray &= inText;
                high &= inText;
                lineEnds &= inText;
                separators &= inText;
                closedWithoutNeed &= inText;
            }
            // Only the lines before the first stray byte count: its line
            // needs the full rules.
            if (stray)
                lineEnds &= (stray & (0 - stray)) - 1;

            // The lines that end in this window. Those with bytes past ASCII
            // are followed for them, in windows that have such bytes or go
            // on a line that has; in other windows nothing of it is done.
            const auto takeLines = [&](auto followHigh) __attribute__((always_inline)) -> bool {
                for (; lineEnds; lineEnds &= lineEnds - 1) {
                    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(lineEnds));
                    const std::size_t end = base + bit;
                    if (end < lineStart)
                        continue; // the LF of a CR LF
                    const std::size_t length = end - lineStart;
                    if (length > kMaxLineRowLength)
                        return true; // too long for a line row
                    // The bits of this line in this window, and no more.
                    const uint64_t before = (uint64_t(1) << bit) - 1;
                    if constexpr (decltype(followHigh)::value) {
                        Follow(firstHigh, lastHigh, base, high & before);
                        high &= ~before;
                    }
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
                    if constexpr (decltype(followHigh)::value) {
                        if (firstHigh != kNoHigh) {
                            // Every sequence lies between the line's first and
                            // last byte past ASCII; any other byte is ASCII.
                            const std::string_view span(text + firstHigh, lastHigh + 1 - firstHigh);
                            if (lineStart != 0 && !IsValidUtf8(span))
                                CheckCells(row);
                            firstHigh = kNoHigh;
                            if (!m_utf8)
                                high = 0;
                        }
                    }
                    lineStart = end + 1 + crLf;
                    if (lineStart >= m_n || lineStart >= m_nextJoin)
                        return true;
                    commas = 0;
                    quotedWithoutNeed = false;
                }
                return false;
            };
            if (__builtin_expect(high == 0 && firstHigh == kNoHigh, true)) {
                if (takeLines(std::false_type()))
                    return lineStart;
            } else {
                if (takeLines(std::true_type()))
                    return lineStart;
                // The rest belongs to the line that goes on.
                if (!stray)
                    Follow(firstHigh, lastHigh, base, high);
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

    // Widens [first, last] to the positions of the bits of mask in the
    // window at base (first is kNoHigh while there are none).
    static void Follow(std::size_t &first, std::size_t &last, std::size_t base, uint64_t mask)
    {
        if (mask == 0)
            return;
        if (first == kNoHigh)
            first = base + static_cast<std::size_t>(__builtin_ctzll(mask));
        last = base + 63 - static_cast<std::size_t>(__builtin_clzll(mask));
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

    static constexpr std::size_t kAllReady = LineFeed::kAllReady;
    static constexpr std::size_t kNoHigh = std::size_t(-1);

    // Waits until the text is ready up to end; false without a feed, as the
    // text then has all it will get.
    bool Advance(std::size_t end)
    {
        if (!m_feed)
            return false;
        m_ready = m_feed->WaitFor(end, m_n);
        return true;
    }

    const InstructionSet m_set = ActiveInstructionSet();
    char *m_text;
    std::size_t m_n;
    LineFeed *m_feed;
    // The text is ready up to here.
    std::size_t m_ready;
    // Where rows parsed elsewhere may join next.
    std::size_t m_nextJoin;
    bool m_utf8 = true;
    // All ones while bytes past ASCII are followed: until a cell is not UTF-8.
    uint64_t m_highBytes = ~uint64_t(0);
};

} // namespace

bool ParseLines(char *text, std::size_t n, LineFeed *feed, RowList &rows, SliceStore &slices)
{
    LineParser parser(text, n, feed);
    parser.Run(rows, slices);
    return parser.CellsAreUtf8();
}

std::size_t ParseLinesAhead(char *text, std::size_t n, std::size_t pos, std::size_t limit, RowList &rows,
                            SliceStore &slices, bool &utf8)
{
    LineParser parser = LineParser::Ahead(text, n, limit);
    const std::size_t end = parser.RunAhead(pos, rows, slices);
    utf8 = parser.CellsAreUtf8();
    return end;
}

} // namespace contacts::detail
