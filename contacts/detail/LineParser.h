#pragma once

// The fast parser of a load: it builds the rows of a text from 64-byte
// windows of byte masks, and reads every line outside the plain shape by the
// full rules (LineRules). It knows nothing of files or threads: a text that
// is still coming reaches it through a LineFeed.

#include "detail/RowStore.h"

#include <cstddef>

namespace contacts::detail {

// What a parser parses while its text is still coming: the feed makes it
// wait for the bytes it comes to, may end the text early (at a NUL found on
// the way), and may have the rows of a later stretch of the text parsed
// already, which join the parser's own where it comes to them.
class LineFeed
{
public:
    static constexpr std::size_t kAllReady = std::size_t(-1);
    static constexpr std::size_t kNoJoin = std::size_t(-1);

    virtual ~LineFeed() = default;
    // Waits until the text is ready up to end, or to its own end; returns
    // how far it is ready (kAllReady: all of it). A NUL found on the way ends
    // the text there: n moves to it, where a line end is written.
    virtual std::size_t WaitFor(std::size_t end, std::size_t &n) = 0;
    // Where rows parsed elsewhere may join next, or kNoJoin.
    virtual std::size_t NextJoin() const = 0;
    // At pos, a line start at or past NextJoin(): appends the rows parsed
    // elsewhere if they begin at pos, clearing utf8 unless their cells are
    // all valid UTF-8; returns where parsing goes on.
    virtual std::size_t Join(std::size_t pos, RowList &rows, SliceStore &slices, bool &utf8) = 0;
};

// Appends the row of each line of text[0, n), which ends with a line end at
// text[n] and 64 readable bytes after it; rows borrow the text's bytes, and
// those of lines in another shape blocks from slices. With a feed, the text
// is still coming. Returns whether the cells of every line but the first
// (the header line, which a table does not read back) are valid UTF-8.
bool ParseLines(char *text, std::size_t n, LineFeed *feed, RowList &rows, SliceStore &slices);

// The same for a stretch of the text, from pos (a line start) as long as
// its lines lie well before limit; no byte at or past limit is read, nor
// any before the block of 64 that holds pos. Every CR and LF ends a line,
// quoted or not, so the lines found are those of the text from its start.
// Returns where it stopped, a line start, and sets utf8 to whether the cells
// of its lines are all valid UTF-8.
std::size_t ParseLinesAhead(char *text, std::size_t n, std::size_t pos, std::size_t limit, RowList &rows,
                            SliceStore &slices, bool &utf8);

} // namespace contacts::detail
