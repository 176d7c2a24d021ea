#pragma once

// Parsing ahead: while one parser reads a file read in parts from its start,
// each part's thread, once its part is in, parses it from its first line
// start, and the parser takes those rows when it comes to that line start.
// AheadParses holds what the parts' threads found; PartedLines is the text
// as the parser from the start sees it.

#include "detail/LineParser.h"
#include "detail/LineReader.h"
#include "detail/MemoryBudget.h"
#include "detail/PartedRead.h"
#include "detail/RowStore.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

namespace contacts::detail {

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
class AheadParses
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
                        result.rows.LimitGrowth(Settings().maxLoadedLines, ShareOfMemoryLeft);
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
    PartedLines(char *text, PartedRead &source, AheadParses *ahead)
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
    AheadParses *m_ahead;
    std::size_t m_part = 0;
    std::size_t m_nextPart = kNoJoin;
    bool m_aheadDone = false;
    // The next part's rows, once taken from its thread.
    std::optional<AheadRows> m_taken;
};

} // namespace contacts::detail
