// How a load turns a file into rows: read at once or in parts, parsed from
// the start with the parts' threads parsing ahead where that pays.

#include "detail/LineReader.h"

#include "detail/Journal.h"
#include "detail/MemoryBudget.h"
#include "detail/Paths.h"
#include "detail/LineParser.h"
#include "detail/LineRules.h"
#include "detail/ParseAhead.h"
#include "detail/PartedRead.h"
#include "detail/TableAccess.h"
#include "detail/Settings.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace contacts {

namespace detail {

// How a load turns a file into rows: read at once or in parts, and then
// parsed by one parser from the start, which the parts' threads may help by
// parsing their parts ahead (ParseAhead).

namespace {

// The rows of text[0, n), followed by kScanSlack readable bytes; the rows
// point into the text.
LoadedRows ParseText(char *text, std::size_t n, LineFeed *feed)
{
    LoadedRows loaded;
    // The rows grow as the lines come, without a count of them first; how
    // far they may grow is checked as they do.
    loaded.rows.LimitGrowth(Settings().maxLoadedLines, MemoryLeftForReading);

    // The text ends at its first NUL; a line end there stops every search
    // (the bytes are ours, and nothing after n is read back).
    text[n] = '\n';
    // A line with fewer fields leaves the rest of its row empty. The first
    // line is never read back: row 0 keeps its titles.
    loaded.utf8 = ParseLines(text, n, feed, loaded.rows, loaded.slices);
    if (loaded.rows.Size() > Settings().maxLoadedLines)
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
        // Looked at again after: a rewrite completed, or a mark removed,
        // changes the file.
        Journal::Settle(book, Journal::Purpose::kLoad);
        if (Io().fstat(file.handle.Get(), &file.st) != 0)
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
    AheadParses ahead;
    PartedRead read(file, kScanSlack, [&ahead](PartedRead &parts, std::size_t part, bool ok, std::size_t nul) {
        ahead.Run(parts.Text(), parts.Size(), parts.PartFrom(part), parts.PartTo(part), part, ok, nul);
    });
    PartedLines lines(read.Text(), read, &ahead);
    LoadedRows loaded = ParseText(read.Text(), read.Size(), &lines);
    loaded.arena = read.Finish();
    return loaded;
}

} // namespace detail

} // namespace contacts
