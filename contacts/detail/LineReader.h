#pragma once

// The reader of the contacts file: cutting the text into lines and lines
// into fields by the reading rules, and the fast parser that builds a load's
// rows from 64-byte windows of byte masks, falling back on the full rules
// for every line outside the plain shape.

#include "ContactTable.h"
#include "detail/RowStore.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace contacts::detail {

// The reader reads up to this many bytes past the end of a text.
constexpr std::size_t kScanSlack = 64;

// The most lines a load takes: as many rows as a table can hold. Tests lower it.
std::size_t &MaxLoadedLines();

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

// Fills the table from the bytes of a file, as a load does once it has read
// them (for tests, fuzz targets and benchmarks).
void LoadContactsBytes(std::string_view bytes, TContactTable &table);

} // namespace contacts::detail
