#pragma once

// The errors of file operations, as loads and saves report them.

#include <string>

namespace contacts::detail {

// The errors a load or a save reports: "Cannot open file", "Cannot create
// file" (with the system's description of error), "Stream read error" and
// "Stream write error".
std::string DescribeError(int error);
[[noreturn]] void FailOpen(const std::string &fullName, int error);
[[noreturn]] void FailCreate(const std::string &fullName, int error);
[[noreturn]] void FailRead();
[[noreturn]] void FailWrite();

} // namespace contacts::detail
