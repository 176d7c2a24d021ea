#pragma once

// The writer of the contacts file: cells as fields, rows as lines, and a
// save's whole text as pieces for one gathered write, copying the lines of
// a loaded file that a save would write the same way.

#include "detail/RowStore.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace contacts {
class TContactTable;
} // namespace contacts

namespace contacts::detail {

// The whole text of a save, every row's line followed by CR LF, as pieces:
// runs of verbatim rows followed by CR LF are the loaded file's own bytes;
// every other line is written into buffers of the save's own, copied when
// only its line end differs, formatted otherwise.
struct SaveText
{
    std::vector<Arena> formatted;
    std::vector<iovec> pieces;
    std::size_t size = 0;
};

// The text of a save of the table; with keepVerbatim unset, every line is
// formatted.
SaveText MakeSaveText(const TContactTable &table, bool keepVerbatim);

// One row's line, without its line end (what FormatContactLine gives).
std::string FormatLine(const RowCells &cells);

} // namespace contacts::detail
