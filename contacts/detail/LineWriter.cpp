// The text a save writes: each row's line, quoted where it must be, and
// loaded lines copied as they stand.

#include "detail/LineWriter.h"

#include "detail/ByteScan.h"
#include "detail/FileIo.h"
#include "detail/Settings.h"
#include "detail/TableAccess.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

namespace contacts {

namespace detail {

namespace {

// The most bytes a line can take for cells of cellBytes bytes in all: every
// byte a doubled quote, every field quoted, and the commas.
std::size_t LineBound(std::size_t cellBytes)
{
    return 2 * cellBytes + 2 * kColumns + kColumns - 1;
}

// Appends a cell as a field. With padded set, the cell may be read
// kReadSlack bytes past its end and is looked at sixteen bytes at a time;
// callers set it only where the active instruction set is a SIMD one. out
// always has that much room beyond the field's bound.
char *AppendField(char *out, std::string_view cell, bool padded)
{
    const char *p = cell.data();
    const std::size_t n = cell.size();
    if (n == 0)
        return out;
    const std::size_t special = padded ? FindQuoteNeedPadded(p, n, true) : FindQuoteNeed(p, n);
    if (special == n) {
#if defined(CONTACTS_HAVE_SSE2)
        if (padded && n <= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            return out + n;
        }
#endif
        std::memcpy(out, p, n);
        return out + n;
    }
    *out++ = '"';
#if defined(CONTACTS_HAVE_SSE2)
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

// The exact length of the line of cells, without its line end.
std::size_t FormattedLength(const RowCells &cells)
{
    std::size_t length = kColumns - 1;
    for (const std::string_view cell : cells) {
        length += cell.size();
        if (FindQuoteNeed(cell.data(), cell.size()) == cell.size())
            continue;
        length += 2;
        for (const char *p = cell.data(), *e = p + cell.size();
             (p = static_cast<const char *>(std::memchr(p, '"', static_cast<std::size_t>(e - p)))); ++p)
            ++length;
    }
    return length;
}

char *AppendLine(char *out, const RowCells &cells, bool padded)
{
    for (int c = 0; c < kColumns; ++c) {
        if (c != 0)
            *out++ = ',';
        out = AppendField(out, cells[c], padded);
    }
    return out;
}

// Appends a cell that may be read kReadSlack bytes past its end. With simd
// set, cells of up to sixteen bytes, the most common, take one load and one
// store.
inline char *AppendPaddedField(char *out, const char *p, std::size_t n, bool simd)
{
#if defined(CONTACTS_HAVE_SSE2)
    if (simd && n <= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned inCell = (1u << n) - 1;
        const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))) & inCell;
        const unsigned special = (BlankOrCommaMask(v) & inCell) | quotes;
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
    return AppendField(out, std::string_view(p, n), simd);
}

// A row's line without its line end.
char *AppendRow(char *out, const Row &row, bool simd)
{
    if (row.flags & Row::kOwned) {
        const auto *owned = reinterpret_cast<const OwnedCells *>(row.data);
        uint32_t begin = 0;
        for (int c = 0; c < kColumns; ++c) {
            if (c != 0)
                *out++ = ',';
            out = AppendPaddedField(out, owned->Bytes() + begin, owned->ends[c] - begin, simd);
            begin = owned->ends[c];
        }
        return out;
    }
    if (row.flags & (Row::kLine | Row::kSlices)) {
        const RowCells cells = row.Cells();
        for (int c = 0; c < kColumns; ++c) {
            if (c != 0)
                *out++ = ',';
            out = AppendPaddedField(out, cells[c].data(), cells[c].size(), simd);
        }
        return out;
    }
    return AppendLine(out, row.Cells(), simd && row.Padded());
}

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
__attribute__((always_inline)) inline void FetchCells(const Row &row)
{
    const char *p;
    if (row.flags & (Row::kLine | Row::kOwned))
        p = row.data;
    else if (row.flags & Row::kSlices)
        p = reinterpret_cast<const SlicedLine *>(row.data)->line;
    else
        return;
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

// A block's rows, in the table's order.
struct RowRun
{
    const Row *rows;
    std::size_t count;
};

// Appends the text of the runs to text, in buffers of its own.
void AppendRuns(const RowRun *runs, std::size_t runCount, bool keepVerbatim, SaveText &text)
{
    const bool simd = ActiveInstructionSet() != InstructionSet::kScalar;
    const auto copied = [keepVerbatim](const Row &row) { return keepVerbatim && row.VerbatimWithLineEnd(); };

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
    for (std::size_t i = 0; i < runCount; ++i) {
        const Row *const rows = runs[i].rows;
        const std::size_t rowCount = runs[i].count;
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
            std::size_t bound = LineBound(row.Size()) + 2 + kReadSlack;
            if (room < bound) {
                if (bound > kLargestBuffer) {
                    // A line larger than any buffer gets one of its own, of the
                    // size it really takes.
                    bound = FormattedLength(row.Cells()) + 2 + kReadSlack;
                    out = text.formatted.emplace_back(bound).Data();
                    room = bound;
                } else {
                    while (bufferSize < bound)
                        bufferSize *= 2;
                    out = text.formatted.emplace_back(bufferSize).Data();
                    room = bufferSize;
                    bufferSize = std::max({bufferSize, std::min(2 * bufferSize, kLargestBuffer), kLargeBuffer});
                }
            }
            char *const begin = out;
            if (keepVerbatim && row.Verbatim()) {
                // Written as it stands, with a CR LF of its own.
                std::memcpy(out, row.data, row.LineLength());
                out += row.LineLength();
            } else {
                out = AppendRow(out, row, simd);
            }
            *out++ = '\r';
            *out++ = '\n';
            const auto length = static_cast<std::size_t>(out - begin);
            room -= length;
            add(begin, length);
        }
    }
    if (runLength != 0)
        text.pieces.push_back({const_cast<char *>(run), runLength});
}

// The most threads that make parts of a save's text at once.
constexpr unsigned kMostWriters = 8;

} // namespace

SaveText MakeSaveText(const TContactTable &table, bool keepVerbatim)
{
    std::vector<RowRun> runs;
    std::size_t total = 0;
    TableAccess::Rows(table).ForEachRun([&](const Row *rows, std::size_t count) {
        runs.push_back({rows, count});
        total += count;
    });
    // A large table's text is made in parts at once, each of whole blocks
    // and about as many rows as the others.
    const std::size_t rowsPerWriter = std::max<std::size_t>(1, Settings().rowsPerWriter);
    const std::size_t writers = std::clamp<std::size_t>(std::min(total / rowsPerWriter, runs.size()), 1,
                                                        std::min(AvailableProcessors(), kMostWriters));
    std::vector<std::size_t> firstRun(writers + 1, runs.size());
    firstRun[0] = 0;
    std::size_t run = 0;
    std::size_t before = 0;
    for (std::size_t w = 1; w < writers; ++w) {
        while (run < runs.size() && before < total / writers * w)
            before += runs[run++].count;
        firstRun[w] = run;
    }
    std::vector<SaveText> parts(writers);
    std::vector<std::exception_ptr> errors(writers);
    const auto makePart = [&](std::size_t w) noexcept {
        try {
            AppendRuns(runs.data() + firstRun[w], firstRun[w + 1] - firstRun[w], keepVerbatim, parts[w]);
        } catch (...) {
            errors[w] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(writers);
    std::vector<bool> ownThread(writers, false);
    for (std::size_t w = 1; w < writers; ++w) {
        try {
            threads.emplace_back(makePart, w);
            ownThread[w] = true;
        } catch (...) {
            // No thread for it: it is made here.
        }
    }
    for (std::size_t w = 0; w < writers; ++w)
        if (!ownThread[w])
            makePart(w);
    for (std::thread &thread : threads)
        thread.join();
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);

    SaveText text = std::move(parts[0]);
    for (std::size_t w = 1; w < writers; ++w) {
        std::move(parts[w].formatted.begin(), parts[w].formatted.end(), std::back_inserter(text.formatted));
        for (const iovec &piece : parts[w].pieces) {
            iovec *const last = text.pieces.empty() ? nullptr : &text.pieces.back();
            if (last && static_cast<char *>(last->iov_base) + last->iov_len == piece.iov_base)
                last->iov_len += piece.iov_len;
            else
                text.pieces.push_back(piece);
        }
    }
    for (const iovec &piece : text.pieces)
        text.size += piece.iov_len;
    return text;
}

std::string FormatLine(const RowCells &cells)
{
    std::size_t cellBytes = 0;
    for (const auto &cell : cells)
        cellBytes += cell.size();
    std::string line(LineBound(cellBytes) + kReadSlack, '\0');
    char *const end = AppendLine(line.data(), cells, false);
    line.resize(static_cast<std::size_t>(end - line.data()));
    return line;
}

} // namespace detail

} // namespace contacts
