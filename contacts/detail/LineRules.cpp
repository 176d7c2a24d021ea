// The plain reading of lines and fields, as ParseContactLine and
// CutContactLines give it.

#include "detail/LineRules.h"

#include <limits>
#include <string>
#include <vector>

namespace contacts {

namespace detail {

Arena PaddedCopy(std::string_view bytes)
{
    Arena copy(bytes.size() + kScanSlack);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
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

std::vector<std::string> FieldsOfLine(std::string_view line)
{
    // ParseFields unquotes in place, so it works on a copy and the caller's bytes stay unchanged.
    Arena buffer = PaddedCopy(line);
    char *const text = buffer.Data();
    BlockScanner scan(text);
    std::vector<std::string> fields;
    // No limit on fields kept; each is copied out before the buffer goes. The line a,"b""c", gives
    // a, b"c and an empty last field.
    ParseFields(text, scan, 0, line.size(), std::numeric_limits<std::size_t>::max(),
                [&](std::size_t begin, std::size_t end) { fields.emplace_back(text + begin, end - begin); });
    return fields;
}

std::vector<std::string> LinesOfText(std::string_view bytes)
{
    const Arena buffer = PaddedCopy(bytes);
    const char *const text = buffer.Data();
    std::vector<std::string> lines;
    // Stops at the first NUL, since ForEachLine takes text without one. A closing line end adds no
    // empty line.
    ForEachLine(text, TextLength(text, bytes.size()),
                [&](std::size_t s, std::size_t e) { lines.emplace_back(text + s, e - s); });
    return lines;
}

} // namespace detail

} // namespace contacts
