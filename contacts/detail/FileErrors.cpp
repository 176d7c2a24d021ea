// The errors of file operations.

#include "detail/FileErrors.h"

#include "detail/Error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace contacts::detail {

namespace {

// Turns the errno of a failed file operation into the Error that is thrown for it. Failures to
// open or create name the file and add the text DescribeError makes; failed reads and writes carry
// a fixed text.
constexpr std::string_view kInUse = "The file is being used by another program";

} // namespace

std::string DescribeError(int error)
{
    if (error == EWOULDBLOCK)
        return std::string(kInUse);
    std::string text = std::strerror(error);
    // Trailing blanks and full stops go one at a time, so "Denied. ." becomes "Denied"; an empty
    // text stays empty.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void FailOpen(const std::string &fullName, int error)
{
    throw Error("Cannot open file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailCreate(const std::string &fullName, int error)
{
    throw Error("Cannot create file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailWrite()
{
    throw Error("Stream write error");
}

[[noreturn]] void FailRead()
{
    throw Error("Stream read error");
}

} // namespace contacts::detail
