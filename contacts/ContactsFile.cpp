#include "ContactsFile.h"

#include "ByteScan.h"
#include "ContactsError.h"

#include <cerrno>
#include <algorithm>
#include <iterator>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace contacts {

using detail::kColumns;

namespace detail {

FileIo &Io()
{
    static FileIo io{::read, ::writev, ::fsync};
    return io;
}

bool &LoadsUseAvx2()
{
#if defined(CONTACTS_HAVE_AVX2_PATH)
    static bool use = HaveAvx2();
#else
    static bool use = false;
#endif
    return use;
}

} // namespace detail

namespace {

constexpr std::string_view kInUse = "The file is being used by another program";

// ---------------------------------------------------------------- reading

using detail::BlockScanner;

// The most pieces one gathered write takes (IOV_MAX on Linux).
constexpr std::size_t kMaxPieces = 1024;

// The scanners read up to this many bytes past the end of a text.
constexpr std::size_t kScanSlack = 64;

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
        while (p < e && detail::IsBlank(static_cast<unsigned char>(text[p])))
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
detail::Arena PaddedCopy(std::string_view bytes)
{
    detail::Arena copy(bytes.size() + kScanSlack);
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

// ---------------------------------------------------------------- writing

// The most bytes a line can take for cells of cellBytes bytes in all: every
// byte a doubled quote, every field quoted, and the commas.
std::size_t LineBound(std::size_t cellBytes)
{
    return 2 * cellBytes + 2 * kColumns + kColumns - 1;
}

// Appends a cell as a field. With padded set, the cell may be read
// kReadSlack bytes past its end; out always has that much room beyond the
// field's bound.
char *AppendField(char *out, std::string_view cell, bool padded)
{
    const char *p = cell.data();
    const std::size_t n = cell.size();
    if (n == 0)
        return out;
    const std::size_t special = padded ? detail::FindQuoteNeedPadded(p, n) : detail::FindQuoteNeed(p, n);
    if (special == n) {
#if defined(__SSE2__)
        if (padded && n <= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            return out + n;
        }
#endif
        std::memcpy(out, p, n);
        return out + n;
    }
    *out++ = '"';
#if defined(__SSE2__)
    if (padded) {
        // Sixteen bytes at a time; each double quote is written twice.
        std::size_t i = 0;
        while (i < n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            const std::size_t chunk = std::min<std::size_t>(16, n - i);
            const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))
                                    & ((1u << chunk) - 1);
            if (!quotes) {
                out += chunk;
                i += chunk;
                continue;
            }
            const std::size_t quote = static_cast<std::size_t>(__builtin_ctz(quotes));
            out += quote + 1;
            *out++ = '"';
            i += quote + 1;
        }
        *out++ = '"';
        return out;
    }
#endif
    const char *const e = p + n;
    // No double quote stands before the first byte that needs quoting.
    const char *searchFrom = p + special;
    for (;;) {
        const auto *quote = static_cast<const char *>(
            std::memchr(searchFrom, '"', static_cast<std::size_t>(e - searchFrom)));
        const char *const chunkEnd = quote ? quote + 1 : e;
        std::memcpy(out, p, static_cast<std::size_t>(chunkEnd - p));
        out += chunkEnd - p;
        if (!quote)
            break;
        *out++ = '"';
        p = searchFrom = quote + 1;
    }
    *out++ = '"';
    return out;
}

char *AppendLine(char *out, const detail::RowCells &cells, bool padded)
{
    for (int c = 0; c < kColumns; ++c) {
        if (c != 0)
            *out++ = ',';
        out = AppendField(out, cells[c], padded);
    }
    return out;
}

// Appends a cell that may be read kReadSlack bytes past its end. Cells of up
// to sixteen bytes, the most common, take one load and one store.
inline char *AppendPaddedField(char *out, const char *p, std::size_t n)
{
#if defined(__SSE2__)
    if (n <= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned inCell = (1u << n) - 1;
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))) & inCell;
        const unsigned special = (detail::BlankOrCommaMask(v) & inCell) | quotes;
        if (!special) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            return out + n;
        }
        if (!quotes) {
            *out = '"';
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 1), v);
            out[n + 1] = '"';
            return out + n + 2;
        }
    }
#endif
    return AppendField(out, std::string_view(p, n), true);
}

// A row's line without its line end.
char *AppendRow(char *out, const detail::Row &row)
{
    using detail::Row;
    if (row.flags & Row::kOwned) {
        const auto *owned = reinterpret_cast<const detail::OwnedCells *>(row.data);
        uint32_t begin = 0;
        for (int c = 0; c < kColumns; ++c) {
            if (c != 0)
                *out++ = ',';
            out = AppendPaddedField(out, owned->Bytes() + begin, owned->ends[c] - begin);
            begin = owned->ends[c];
        }
        return out;
    }
    if (row.flags & (Row::kLine | Row::kSlices)) {
        const detail::RowCells cells = row.Cells();
        for (int c = 0; c < kColumns; ++c) {
            if (c != 0)
                *out++ = ',';
            out = AppendPaddedField(out, cells[c].data(), cells[c].size());
        }
        return out;
    }
    return AppendLine(out, row.Cells(), row.Padded());
}

// ---------------------------------------------------------------- files

std::string DescribeError(int error)
{
    if (error == EWOULDBLOCK)
        return std::string(kInUse);
    std::string text = std::strerror(error);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void FailOpen(const std::string &fullName, int error)
{
    throw ContactsError("Cannot open file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailCreate(const std::string &fullName, int error)
{
    throw ContactsError("Cannot create file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailWrite()
{
    throw ContactsError("Stream write error");
}

[[noreturn]] void FailRead()
{
    throw ContactsError("Stream read error");
}

// Closes a file descriptor when it goes out of scope.
class FileHandle
{
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { Reset(); }
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now and reports whether the close succeeded.
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes a file when it goes out of scope, unless told it is kept.
class RemoveOnFailure
{
public:
    explicit RemoveOnFailure(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnFailure()
    {
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    void Keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

// Makes reads and writes on fd wait for their bytes again.
void SetBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::string DirectoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The file that path names once symbolic links at its end are followed; a
// save replaces that file and leaves the links in place.
std::string FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return path;
}

// Writes the pieces in order: one gathered write for up to kMaxPieces of
// them, which is all a file needs unless many of its lines were edited or
// written otherwise than a save writes them.
bool WriteAll(int fd, std::vector<iovec> pieces)
{
    std::size_t i = 0;
    while (i < pieces.size()) {
        const std::size_t count = std::min<std::size_t>(pieces.size() - i, kMaxPieces);
        const ssize_t n = detail::Io().writev(fd, pieces.data() + i, static_cast<int>(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        auto written = static_cast<std::size_t>(n);
        while (i < pieces.size() && written >= pieces[i].iov_len) {
            written -= pieces[i].iov_len;
            ++i;
        }
        if (written != 0) {
            pieces[i].iov_base = static_cast<char *>(pieces[i].iov_base) + written;
            pieces[i].iov_len -= written;
        }
    }
    return true;
}

mode_t CreationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The whole text of a save, every row's line followed by CR LF, as pieces:
// runs of verbatim rows followed by CR LF are the loaded file's own bytes;
// every other line is written into buffers of the save's own, copied when
// only its line end differs, formatted otherwise.
struct SaveText
{
    std::vector<detail::Arena> formatted;
    std::vector<iovec> pieces;
    std::size_t size = 0;
};

// The buffers for formatted lines: a small one first, for the few lines of
// most saves, then large ones, on huge pages (see AllocateLarge), doubling up
// to the largest.
constexpr std::size_t kFirstBuffer = std::size_t(256) << 10;
constexpr std::size_t kLargeBuffer = std::size_t(4) << 20;
constexpr std::size_t kLargestBuffer = std::size_t(64) << 20;

// How many of the lines to be formatted have their cells fetched ahead.
constexpr unsigned kFetchedAhead = 8;

// Asks for the first bytes of a row's cells to be brought into the cache.
// The lines a save formats may lie far apart in a large file, each one
// otherwise a wait for memory.
__attribute__((always_inline)) inline void FetchCells(const detail::Row &row)
{
    using detail::Row;
    const char *p;
    if (row.flags & (Row::kLine | Row::kOwned))
        p = row.data;
    else if (row.flags & Row::kSlices)
        p = reinterpret_cast<const detail::SlicedLine *>(row.data)->line;
    else
        return;
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

// With keepVerbatim unset, every line is formatted.
SaveText MakeSaveText(const TContactTable &table, bool keepVerbatim)
{
    using detail::Row;
    const Row *const rows = table.Rows();
    const auto rowCount = static_cast<std::size_t>(table.RowCount());
    const auto copied = [keepVerbatim](const Row &row) { return keepVerbatim && row.VerbatimWithLineEnd(); };

    SaveText text;
    // The piece being gathered: bytes that follow each other in memory.
    const char *run = nullptr;
    std::size_t runLength = 0;
    const auto add = [&](const char *p, std::size_t n) {
        if (runLength != 0 && p == run + runLength) {
            runLength += n;
            return;
        }
        if (runLength != 0)
            text.pieces.push_back({const_cast<char *>(run), runLength});
        run = p;
        runLength = n;
    };
    char *out = nullptr;
    std::size_t room = 0;
    std::size_t bufferSize = kFirstBuffer;
    // Rows [r, ahead) hold `fetching` lines to be formatted, already asked for.
    std::size_t ahead = 0;
    unsigned fetching = 0;
    for (std::size_t r = 0; r < rowCount; ++r) {
        for (; fetching < kFetchedAhead && ahead < rowCount; ++ahead) {
            if (!copied(rows[ahead])) {
                FetchCells(rows[ahead]);
                ++fetching;
            }
        }
        const Row &row = rows[r];
        if (copied(row)) {
            add(row.data, row.LineLength() + 2);
            continue;
        }
        --fetching;
        // The most the line takes, and what its last cell may write past it.
        const std::size_t bound = LineBound(row.Size()) + 2 + detail::kReadSlack;
        if (room < bound) {
            while (bufferSize < bound)
                bufferSize *= 2;
            out = text.formatted.emplace_back(bufferSize).Data();
            room = bufferSize;
            bufferSize = std::max({bufferSize, std::min(2 * bufferSize, kLargestBuffer), kLargeBuffer});
        }
        char *const begin = out;
        if (keepVerbatim && row.Verbatim()) {
            // Written as it stands, with a CR LF of its own.
            std::memcpy(out, row.data, row.LineLength());
            out += row.LineLength();
        } else {
            out = AppendRow(out, row);
        }
        *out++ = '\r';
        *out++ = '\n';
        const auto length = static_cast<std::size_t>(out - begin);
        room -= length;
        add(begin, length);
    }
    if (runLength != 0)
        text.pieces.push_back({const_cast<char *>(run), runLength});
    for (const iovec &piece : text.pieces)
        text.size += piece.iov_len;
    return text;
}

std::string Concatenated(const SaveText &text)
{
    std::string bytes;
    bytes.reserve(text.size);
    for (const iovec &piece : text.pieces)
        bytes.append(static_cast<const char *>(piece.iov_base), piece.iov_len);
    return bytes;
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
    void Run(detail::RowList &rows, detail::SliceStore &slices)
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
            rows.Append(detail::BorrowedRow(m_text + s, begins, ends, slices));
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
    std::size_t FastLines(std::size_t pos, detail::RowList &rows)
    {
#if defined(CONTACTS_HAVE_AVX2_PATH)
        if (m_avx2)
            return FastLinesAvx2(pos, rows);
#endif
        return FastLinesWith<BaselineIsa>(pos, rows);
    }

    // The instructions the windows are looked at with: the ones every
    // processor of the kind has, or AVX2 (whose processors count bits too).
    struct BaselineIsa
    {
        static void Classify(const char *p, detail::WindowMasks &m) { detail::ClassifyWindow(p, m); }
        static std::size_t CountBits(uint64_t x)
        {
            x -= (x >> 1) & 0x5555555555555555u;
            x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
            x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
            return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
        }
    };
#if defined(CONTACTS_HAVE_AVX2_PATH)
    struct Avx2Isa
    {
        __attribute__((target("avx2"))) static void Classify(const char *p, detail::WindowMasks &m)
        {
            detail::ClassifyWindowAvx2(p, m);
        }
        __attribute__((target("popcnt"))) static std::size_t CountBits(uint64_t x)
        {
            return static_cast<std::size_t>(__builtin_popcountll(x));
        }
    };

    __attribute__((target("avx2,popcnt"))) std::size_t FastLinesAvx2(std::size_t pos, detail::RowList &rows)
    {
        return FastLinesWith<Avx2Isa>(pos, rows);
    }
#endif

    template <class Isa>
    __attribute__((always_inline)) inline std::size_t FastLinesWith(std::size_t pos, detail::RowList &rows)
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
            detail::WindowMasks m;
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
                if (length > 0xffff)
                    return lineStart; // too long for a line row
                // The bits of this line in this window, and no more.
                const uint64_t before = (uint64_t(1) << bit) - 1;
                commas += Isa::CountBits(separators & before);
                quotedWithoutNeed |= (closedWithoutNeed & before) != 0;
                separators &= ~before;
                closedWithoutNeed &= ~before;
                // The text's own end is no line end of the file (text[m_n] is ours).
                const bool crLf = text[end] == '\r' && end + 1 < m_n && text[end + 1] == '\n';
                detail::Row &row = rows.AppendEmpty();
                if (length != 0) {
                    row.data = m_text + lineStart;
                    uint32_t flags = detail::Row::kLine | static_cast<uint32_t>(length) << 16;
                    if (commas == kColumns - 1 && !quotedWithoutNeed)
                        flags |= detail::Row::kVerbatim;
                    if (crLf)
                        flags |= detail::Row::kCrLf;
                    row.flags = flags;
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

#if defined(CONTACTS_HAVE_AVX2_PATH)
    const bool m_avx2 = detail::LoadsUseAvx2();
#endif
    char *m_text;
    std::size_t m_n;
};

detail::LoadedRows ParseFile(detail::Arena bytes, std::size_t size)
{
    detail::LoadedRows loaded;
    char *const text = bytes.Data();
    std::size_t n = 0;
    const std::size_t lines = detail::CountLinesToNul(text, size, n);
    if (lines > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::bad_alloc();
    loaded.rows.Reserve(std::max<std::size_t>(lines, 2));

    // The text ends at its first NUL; a line end there stops every search
    // (the bytes are ours, and nothing after n is read back).
    text[n] = '\n';
    LineParser parser(text, n);
    // A line with fewer fields leaves the rest of its row empty. The first
    // line is never read back: row 0 keeps its titles.
    parser.Run(loaded.rows, loaded.slices);
    if (loaded.rows.Size() != 0)
        loaded.rows.Replace(0, detail::Row());
    loaded.arena = std::move(bytes);
    return loaded;
}

// Reads the whole file under a shared lock.
detail::LoadedRows ReadContactsFile(const std::string &fileName, const std::string &fullName)
{
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0)
        FailOpen(fullName, errno);
    struct stat st;
    if (::fstat(file.Get(), &st) != 0)
        FailOpen(fullName, errno);
    if (S_ISDIR(st.st_mode))
        FailOpen(fullName, EISDIR);
    if (::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailOpen(fullName, EWOULDBLOCK);
    // Opened without waiting, so that a pipe without a writer cannot hang the
    // window; read as a stream, waiting for every byte to its end.
    if (!S_ISREG(st.st_mode))
        SetBlocking(file.Get());

    // One more byte than the file says, so the read that finds its end needs
    // no room of its own; the scanners' slack lies beyond the capacity.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    detail::Arena bytes(capacity + kScanSlack);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file is longer than it said (or did not say): make room.
            detail::Arena larger(2 * capacity + kScanSlack);
            std::memcpy(larger.Data(), bytes.Data(), size);
            bytes = std::move(larger);
            capacity *= 2;
        }
        const ssize_t n = detail::Io().read(file.Get(), bytes.Data() + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailRead();
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    file.Close();
    std::memset(bytes.Data() + size, 0, kScanSlack);
    return ParseFile(std::move(bytes), size);
}

} // namespace

std::string FormatContactLine(const std::array<std::string_view, TContactTable::kColCount> &cells)
{
    std::size_t cellBytes = 0;
    for (const auto &cell : cells)
        cellBytes += cell.size();
    std::string line(LineBound(cellBytes) + detail::kReadSlack, '\0');
    char *const end = AppendLine(line.data(), cells, false);
    line.resize(static_cast<std::size_t>(end - line.data()));
    return line;
}

std::vector<std::string> ParseContactLine(std::string_view line)
{
    detail::Arena buffer = PaddedCopy(line);
    char *const text = buffer.Data();
    BlockScanner scan(text);
    std::vector<std::string> fields;
    ParseFields(text, scan, 0, line.size(), std::numeric_limits<std::size_t>::max(),
                [&](std::size_t begin, std::size_t end) { fields.emplace_back(text + begin, end - begin); });
    return fields;
}

std::vector<std::string> CutContactLines(std::string_view bytes)
{
    const detail::Arena buffer = PaddedCopy(bytes);
    const char *const text = buffer.Data();
    std::vector<std::string> lines;
    ForEachLine(text, TextLength(text, bytes.size()),
                [&](std::size_t s, std::size_t e) { lines.emplace_back(text + s, e - s); });
    return lines;
}

namespace detail {

std::string ContactsText(const TContactTable &table)
{
    return Concatenated(MakeSaveText(table, true));
}

std::string FormattedContactsText(const TContactTable &table)
{
    return Concatenated(MakeSaveText(table, false));
}

void LoadContactsBytes(std::string_view bytes, TContactTable &table)
{
    table.ReplaceContactRows(ParseFile(PaddedCopy(bytes), bytes.size()));
}

} // namespace detail

std::string ExpandFileName(std::string_view fileName)
{
    std::string path;
    if (fileName.empty() || fileName.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            path = cwd;
    }
    path += '/';
    path += fileName;

    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string full;
    for (const auto part : parts) {
        full += '/';
        full += part;
    }
    return full.empty() ? "/" : full;
}

void LoadContactsFile(const std::string &fileName, TContactTable &table)
{
    const std::string fullName = ExpandFileName(fileName);
    try {
        table.ReplaceContactRows(ReadContactsFile(fileName, fullName));
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to load file \"" + fullName + "\"");
    }
}

void SaveContactsFile(const std::string &fileName, const TContactTable &table)
{
    const std::string fullName = ExpandFileName(fileName);
    const std::string target = FollowLinks(fileName);

    // The file being replaced: opened for writing without truncating it,
    // which refuses what may not be written, and locked until the new file has
    // taken its place.
    FileHandle old(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st = {};
    if (old.Get() < 0) {
        if (errno != ENOENT)
            FailCreate(fullName, errno);
    } else {
        if (::fstat(old.Get(), &st) != 0)
            FailCreate(fullName, errno);
        // A read-only file stays read-only, also for the superuser.
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            FailCreate(fullName, EACCES);
        if (::flock(old.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            FailCreate(fullName, EWOULDBLOCK);
    }

    SaveText text;
    try {
        text = MakeSaveText(table, true);
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to save file \"" + fullName + "\"");
    }

    if (old.Get() >= 0 && !S_ISREG(st.st_mode)) {
        // A device or pipe is written as it is, as a stream that takes every
        // byte however slowly; there is nothing to replace.
        SetBlocking(old.Get());
        if (!WriteAll(old.Get(), std::move(text.pieces)) || !old.Close())
            FailWrite();
        return;
    }

    std::string tempName = DirectoryOf(target) + "/.contacts-XXXXXX";
    FileHandle temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (temp.Get() < 0)
        FailCreate(fullName, errno);
    RemoveOnFailure removeTemp(tempName);
    if (old.Get() >= 0) {
        // Keep the owner where allowed: only the superuser may give a file
        // away, and otherwise the new file is simply ours.
        [[maybe_unused]] const int chowned = ::fchown(temp.Get(), st.st_uid, st.st_gid);
        ::fchmod(temp.Get(), st.st_mode & 07777);
    } else {
        ::fchmod(temp.Get(), CreationMode());
    }

    if (!WriteAll(temp.Get(), std::move(text.pieces)))
        FailWrite();
    if (detail::Io().fsync(temp.Get()) != 0)
        FailWrite();
    if (!temp.Close())
        FailWrite();
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        FailCreate(fullName, errno);
    removeTemp.Keep();

    // Make the rename itself durable.
    FileHandle folder(::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

} // namespace contacts
