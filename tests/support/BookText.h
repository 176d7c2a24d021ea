#pragma once

// Books as text, for the tests, the fuzz targets and the benchmarks: the
// text a save writes for a table, as one string, or with every line
// formatted from its cells; a table filled from bytes as a load fills it.

#include "ContactTable.h"
#include "TextEncoding.h"
#include "detail/LineReader.h"
#include "detail/LineRules.h"
#include "detail/LineWriter.h"
#include "detail/TableAccess.h"

#include <string>
#include <string_view>
#include <utility>

namespace contacts::detail {

inline std::string ConcatenatedText(const SaveText &text)
{
    std::string bytes;
    bytes.reserve(text.size);
    for (const iovec &piece : text.pieces)
        bytes.append(static_cast<const char *>(piece.iov_base), piece.iov_len);
    return bytes;
}

// The text a save writes for the table.
inline std::string ContactsText(const TContactTable &table)
{
    return ConcatenatedText(MakeSaveText(table, true));
}

// The same text with every line formatted from its cells, none copied from
// the loaded file.
inline std::string FormattedContactsText(const TContactTable &table)
{
    return ConcatenatedText(MakeSaveText(table, false));
}

// Fills the table from bytes as a load from a file does; returns their
// encoding.
inline TextEncoding LoadContactsBytes(std::string_view bytes, TContactTable &table)
{
    LoadedRows loaded = ParseFile(PaddedCopy(bytes), bytes.size());
    const TextEncoding encoding = loaded.Encoding();
    TableAccess::ReplaceContactRows(table, std::move(loaded));
    return encoding;
}

} // namespace contacts::detail
