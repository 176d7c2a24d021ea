// How a load turns a file into rows: read at once or in parts, parsed from
// the start with the parts' threads parsing ahead where that pays.

#include "detail/LineReader.h"

#include "detail/Journal.h"
#include "detail/MemoryBudget.h"
#include "detail/Paths.h"
#include "detail/LineParser.h"
#include "detail/LineRules.h"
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

namespace contacts {

namespace detail {

// How a load turns a file into rows: read at once or in parts, and then
// parsed by one parser from the start, which the parts' threads may help by
// parsing their parts ahead (PartedLines).

namespace {

// What a part's thread found by parsing its part ahead: the rows of the
// lines from start up to end.
struct AheadRows
{
    std::size_t start = 0;
    std::size_t end = 0;
    RowList rows;
    SliceStore slices;
    bool utf8 = true;
    bool usable = false;
    bool done = false;
    // Too many rows or too little memory: the full rules may have changed
    // bytes of the part already, so the load fails if it comes here.
    std::exception_ptr error;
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
                        result.end
                            = ParseLinesAhead(text, size, result.start, limit, result.rows, result.slices, result.utf8);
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

// The text of a file read in parts, as the parser from the start sees it:
// bytes that come as the parts' threads read them, and, where those threads
// parse ahead, their rows, which join where the parser comes to the line
// start a thread began at. The bytes of a part that its thread parses ahead
// (whose full rules may change the bytes of its lines) are handed to the
// parser only once every thread is done.
class PartedLines : public LineFeed
{
public:
    PartedLines(char *text, PartedRead &source, Speculations *ahead)
        : m_text(text), m_source(source), m_ahead(ahead)
    {
        NextPart();
    }

    std::size_t WaitFor(std::size_t end, std::size_t &n) override
    {
        if (!m_aheadDone && end > m_nextPart) {
            m_ahead->WaitForAll(m_source.PartCount());
            m_aheadDone = true;
        }
        const PartedRead::Ready ready = m_source.WaitFor(end);
        if (ready.nul < n) {
            n = ready.nul;
            m_text[n] = '\n';
        }
        std::size_t readyTo = ready.end >= m_source.Size() ? kAllReady : ready.end;
        if (!m_aheadDone)
            readyTo = std::min(readyTo, m_nextPart);
        return readyTo;
    }

    std::size_t NextJoin() const override { return m_nextPart; }

    std::size_t Join(std::size_t pos, RowList &rows, SliceStore &slices, bool &utf8) override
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
        utf8 = utf8 && taken.utf8;
        return taken.end;
    }

private:
    // The next part that a thread parses ahead: from its start on, the
    // parser looks for the line start where that thread began.
    void NextPart()
    {
        ++m_part;
        m_taken.reset();
        m_nextPart = m_ahead && m_part < m_source.PartCount() ? m_source.PartFrom(m_part) : kNoJoin;
        m_aheadDone = m_aheadDone || !m_ahead;
    }

    char *m_text;
    PartedRead &m_source;
    Speculations *m_ahead;
    std::size_t m_part = 0;
    std::size_t m_nextPart = kNoJoin;
    bool m_aheadDone = false;
    // The next part's rows, once taken from its thread.
    std::optional<AheadRows> m_taken;
};

} // namespace

std::size_t &MaxLoadedLines()
{
    static std::size_t most = static_cast<std::size_t>(std::numeric_limits<int>::max());
    return most;
}

namespace {

// The rows of text[0, n), followed by kScanSlack readable bytes; the rows
// point into the text.
LoadedRows ParseText(char *text, std::size_t n, LineFeed *feed)
{
    LoadedRows loaded;
    // The rows grow as the lines come, without a count of them first; how
    // far they may grow is checked as they do.
    loaded.rows.LimitGrowth(MaxLoadedLines(), MemoryLeftForReading);

    // The text ends at its first NUL; a line end there stops every search
    // (the bytes are ours, and nothing after n is read back).
    text[n] = '\n';
    // A line with fewer fields leaves the rest of its row empty. The first
    // line is never read back: row 0 keeps its titles.
    loaded.utf8 = ParseLines(text, n, feed, loaded.rows, loaded.slices);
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
    // A book whose rewrite in place did not finish is completed first (see
    // Journal::Settle), before a byte of it is read.
    if (S_ISREG(file.st.st_mode)) {
        JournalBook book;
        book.fd = file.handle.Get();
        book.st = file.st;
        book.path = PathOf(file.handle.Get(), file.st, fileName);
        // A file that no name leads to (removed, or made without one) has
        // no journal beside it; one whose path cannot be told may have.
        if (book.path.empty() && errno != ENOENT)
            FailOpen(fullName, errno);
        book.fullName = fullName;
        if (Journal::Settle(book, Journal::Purpose::kLoad) && Io().fstat(file.handle.Get(), &file.st) != 0)
            FailRead();
    }
    if (!ReadsInParts(file)) {
        FileBytes bytes = ReadWholeFile(file, kScanSlack);
        return ParseFile(std::move(bytes.bytes), bytes.size);
    }
    if (!ParsesAhead()) {
        PartedRead read(file, kScanSlack);
        PartedLines lines(read.Text(), read, nullptr);
        LoadedRows loaded = ParseText(read.Text(), read.Size(), &lines);
        loaded.arena = read.Finish();
        return loaded;
    }
    // The parts are read at once, each then parsed ahead by its thread,
    // while the parser follows from the start.
    Speculations ahead;
    PartedRead read(file, kScanSlack, [&ahead](PartedRead &parts, std::size_t part, bool ok, std::size_t nul) {
        ahead.Run(parts.Text(), parts.Size(), parts.PartFrom(part), parts.PartTo(part), part, ok, nul);
    });
    PartedLines lines(read.Text(), read, &ahead);
    LoadedRows loaded = ParseText(read.Text(), read.Size(), &lines);
    loaded.arena = read.Finish();
    return loaded;
}

TextEncoding LoadContactsBytes(std::string_view bytes, TContactTable &table)
{
    LoadedRows loaded = ParseFile(PaddedCopy(bytes), bytes.size());
    const TextEncoding encoding = loaded.Encoding();
    TableAccess::ReplaceContactRows(table, std::move(loaded));
    return encoding;
}

} // namespace detail

} // namespace contacts
