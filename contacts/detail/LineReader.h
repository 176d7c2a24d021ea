#pragma once

// How a load turns a contacts file into rows: the file read at once or in
// parts, its text parsed by LineParser from the start, with the parts'
// threads parsing their parts ahead where that pays (ParseAhead).

#include "detail/LineRules.h"
#include "detail/RowStore.h"

#include <cstddef>
#include <string>

namespace contacts::detail {

// ParseFile throws TooManyLines (see RowStore.h) for a text of more lines
// than that.

// The rows of a file's text: bytes[0, size) followed by kScanSlack bytes,
// which the rows go on pointing into. The text ends at its first NUL.
LoadedRows ParseFile(Arena bytes, std::size_t size);

// The rows of the file fileName, read as a load reads it: large files in
// parts at once, parsed as they come in. Throws ContactsError ("Cannot open
// file", "Stream read error"), TooManyLines or std::bad_alloc; fullName is
// the name the messages give.
LoadedRows ReadContactsFile(const std::string &fileName, const std::string &fullName);

} // namespace contacts::detail
