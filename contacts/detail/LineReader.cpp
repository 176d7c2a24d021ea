#include "detail/LineReader.h"

#include "ContactsFile.h"
#include "detail/ByteScan.h"
#include "detail/PartedRead.h"
#include "detail/TableAccess.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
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
class Speculations;

// What a part's thread found by parsing its part ahead: the rows of the
// lines from start up to end.
struct AheadRows
{
    std::size_t start = 0;
    std::size_t end = 0;
    RowList rows;
    SliceStore slices;
    bool usable = false;
    bool done = false;
    // Too many rows or too little memory: the full rules may have changed
    // bytes of the part already, so the load fails if it comes here.
    std::exception_ptr error;
};

class LineParser
{
public:
    // text[0, n) ends with a line end at text[n] and 64 readable bytes after.
    // With a source, the text is still being read: the parser waits for its
    // bytes as it comes to them, its end moves to a NUL found on the way, and
    // where the parts' threads have parsed their parts ahead, it takes their
    // rows.
    LineParser(char *text, std::size_t n, PartedRead *source, Speculations *ahead = nullptr)
        : m_text(text), m_n(n), m_source(source), m_ready(source ? 0 : kAllReady), m_ahead(ahead)
    {
        NextPart();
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
            if (pos >= m_nextPart) {
                pos = TakeAhead(pos, rows, slices);
                continue;
            }
            pos = FastLines(pos, rows);
            if (pos >= m_n)
                break;
            if (pos >= m_nextPart)
                continue;
            // The full rules may look far ahead: the whole text first.
            if (m_ready != kAllReady)
                Advance(kAllReady);
            if (pos >= m_n)
                break;
            pos = FullLine(slow, pos, slow.Next(BlockScanner::kLineEnd, pos, m_n), rows, slices);
        }
    }

private:
    // Appends the row of the line [s, lineEnd) by the full rules; returns
    // where the next line starts.
    std::size_t FullLine(BlockScanner &slow, std::size_t s, std::size_t lineEnd, RowList &rows, SliceStore &slices)
    {
        std::size_t begins[kColumns] = {};
        std::size_t ends[kColumns] = {};
        std::size_t fields = 0;
        ParseFields(m_text, slow, s, lineEnd, kColumns, [&](std::size_t begin, std::size_t end) {
            begins[fields] = begin - s;
            ends[fields] = end - s;
            ++fields;
        });
        rows.Append(BorrowedRow(m_text + s, begins, ends, slices));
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
                if (lineStart >= m_n || lineStart >= m_nextPart)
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

    static constexpr std::size_t kAllReady = std::size_t(-1);

    // Waits until the text is read to end; a NUL read on the way ends it.
    // The bytes of the parts that threads parse ahead, whose full rules may
    // change the bytes of their lines, are read only once those threads are
    // done. A parser without a source has all it will get.
    bool Advance(std::size_t end);

    // The next part that a thread parses ahead: from its start on, the
    // parser looks for the line start where that thread began.
    void NextPart()
    {
        ++m_part;
        m_taken.reset();
        m_nextPart = m_ahead && m_source && m_part < m_source->PartCount() ? m_source->PartFrom(m_part) : kNoPart;
        m_aheadDone = m_aheadDone || !m_ahead || !m_source;
    }
    // At pos, at or after where the next part's thread began or the part's
    // start: that thread's rows when pos is where it began.
    std::size_t TakeAhead(std::size_t pos, RowList &rows, SliceStore &slices);
    // The next part's rows, once taken from its thread.
    std::optional<AheadRows> m_taken;

    const InstructionSet m_set = ActiveInstructionSet();
    char *m_text;
    std::size_t m_n;
    PartedRead *m_source;
    // The text is read up to here.
    std::size_t m_ready;
    static constexpr std::size_t kNoPart = std::size_t(-1);
    Speculations *m_ahead;
    std::size_t m_part = 0;
    std::size_t m_nextPart = kNoPart;
    bool m_aheadDone = false;
};

// The parts of a file read in parts, each parsed ahead by its own thread
// once it is read: from a line start in it (after a LF, as every CR and LF
// ends a line) as far as its lines lie wholly in it. The parser coming from
// the start of the text takes those rows when it comes to the same line
// start, and drops them if it does not come there.
class Speculations
{
public:
    // What each part's rows may take: the parts together no more than a
    // load's own rows.
    static std::size_t ShareOfMemoryLeft() { return MemoryLeftForReading() / (PartedRead::kMostParts + 1); }

    // The part's thread, once it has read its part (ok) or could not.
    void Run(char *text, std::size_t size, std::size_t from, std::size_t to, std::size_t part, bool ok,
             std::size_t nul) noexcept
    {
        AheadRows result;
        if (ok && part != 0) {
            try {
                // After its first LF a line starts. The bytes before the
                // part may still be being read, and the scanners look at
                // whole blocks of 64 from a multiple of 64: the LF is looked
                // for from the part's first such block. Nothing at or past
                // the part's first NUL is read: the text ends there, and the
                // parser from the start writes its line end into that byte.
                const std::size_t limit = std::min(to, nul);
                const std::size_t firstBlock = std::min(limit, (from + 63) & ~std::size_t(63));
                const void *lf = std::memchr(text + firstBlock, '\n', limit - firstBlock);
                if (lf) {
                    result.start = static_cast<std::size_t>(static_cast<const char *>(lf) - text) + 1;
                    if (result.start + 256 < limit) {
                        result.rows.LimitGrowth(MaxLoadedLines(), ShareOfMemoryLeft);
                        LineParser ahead = LineParser::Ahead(text, size, limit);
                        result.end = ahead.RunAhead(result.start, result.rows, result.slices);
                        result.rows.LimitGrowth(SIZE_MAX, nullptr);
                        result.rows.FitLastBlock();
                        result.usable = result.end > result.start;
                    }
                }
            } catch (...) {
                result.usable = false;
                result.error = std::current_exception();
            }
        }
        result.done = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results[part] = std::move(result);
        }
        m_changed.notify_all();
    }

    // Waits for part's thread and hands over what it found.
    AheadRows Take(std::size_t part)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_results[part].done; });
        // Left done, with its rows handed over.
        AheadRows result = std::move(m_results[part]);
        m_results[part].done = true;
        return result;
    }

    // Waits for every part's thread.
    void WaitForAll(std::size_t parts)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < parts; ++i)
            m_changed.wait(lock, [&] { return m_results[i].done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    AheadRows m_results[PartedRead::kMostParts];
};

bool LineParser::Advance(std::size_t end)
{
    if (!m_source)
        return false;
    if (!m_aheadDone && end > m_nextPart) {
        m_ahead->WaitForAll(m_source->PartCount());
        m_aheadDone = true;
    }
    const PartedRead::Ready ready = m_source->WaitFor(end);
    if (ready.nul < m_n) {
        m_n = ready.nul;
        m_text[m_n] = '\n';
    }
    m_ready = ready.end >= m_source->Size() ? kAllReady : ready.end;
    if (!m_aheadDone)
        m_ready = std::min(m_ready, m_nextPart);
    return true;
}

std::size_t LineParser::TakeAhead(std::size_t pos, RowList &rows, SliceStore &slices)
{
    if (!m_taken) {
        AheadRows ahead = m_ahead->Take(m_part);
        if (ahead.error)
            std::rethrow_exception(ahead.error);
        if (!ahead.usable) {
            NextPart();
            return pos;
        }
        m_taken = std::move(ahead);
        // The parser goes on to the line start where the thread began.
        m_nextPart = m_taken->start;
        if (pos < m_taken->start)
            return pos;
    }
    AheadRows taken = std::move(*m_taken);
    NextPart();
    if (pos != taken.start)
        return pos;
    // The room left in the last block would stay empty behind the taken rows.
    rows.FitLastBlock();
    rows.Splice(std::move(taken.rows));
    slices.Splice(std::move(taken.slices));
    return taken.end;
}

} // namespace

std::size_t &MaxLoadedLines()
{
    static std::size_t most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    return most;
}

namespace {

// The rows of text[0, n), followed by kScanSlack readable bytes; the rows
// point into the text.
LoadedRows ParseText(char *text, std::size_t n, PartedRead *source, Speculations *ahead = nullptr)
{
    LoadedRows loaded;
    // The rows grow as the lines come, without a count of them first; how
    // far they may grow is checked as they do.
    loaded.rows.LimitGrowth(MaxLoadedLines(), MemoryLeftForReading);

    // The text ends at its first NUL; a line end there stops every search
    // (the bytes are ours, and nothing after n is read back).
    text[n] = '\n';
    LineParser parser(text, n, source, ahead);
    // A line with fewer fields leaves the rest of its row empty. The first
    // line is never read back: row 0 keeps its titles.
    parser.Run(loaded.rows, loaded.slices);
    if (loaded.rows.Size() > MaxLoadedLines())
        throw TooManyLines();
    loaded.rows.LimitGrowth(SIZE_MAX, nullptr);
    // The rows grew by doubling blocks: the last may be mostly room.
    loaded.rows.FitLastBlock();
    if (loaded.rows.Size() != 0)
        loaded.rows.Replace(0, Row());
    return loaded;
}

} // namespace

LoadedRows ParseFile(Arena bytes, std::size_t size)
{
    const std::size_t n = TextLength(bytes.Data(), size);
    LoadedRows loaded = ParseText(bytes.Data(), n, nullptr);
    loaded.arena = std::move(bytes);
    return loaded;
}

LoadedRows ReadContactsFile(const std::string &fileName, const std::string &fullName)
{
    OpenedFile file = OpenForReading(fileName, fullName);
    if (!ReadsInParts(file)) {
        FileBytes bytes = ReadWholeFile(file, kScanSlack);
        return ParseFile(std::move(bytes.bytes), bytes.size);
    }
    if (!ParsesAhead()) {
        PartedRead read(file, kScanSlack);
        LoadedRows loaded = ParseText(read.Text(), read.Size(), &read);
        loaded.arena = read.Finish();
        return loaded;
    }
    // The parts are read at once, each then parsed ahead by its thread,
    // while the parser follows from the start.
    Speculations ahead;
    PartedRead read(file, kScanSlack, [&ahead](PartedRead &parts, std::size_t part, bool ok, std::size_t nul) {
        ahead.Run(parts.Text(), parts.Size(), parts.PartFrom(part), parts.PartTo(part), part, ok, nul);
    });
    LoadedRows loaded = ParseText(read.Text(), read.Size(), &read, &ahead);
    loaded.arena = read.Finish();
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
