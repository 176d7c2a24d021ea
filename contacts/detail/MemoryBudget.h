#pragma once

// The memory a load may take: what the machine has free, and what the
// process's limits and control groups still let it have.

#include <cstddef>
#include <string>

#include "detail/Settings.h"

namespace contacts::detail {

// The most bytes a load may still take, as Settings().memoryLeft tells, so that
// a source without end, or a text of endless empty lines, is stopped before
// it takes the machine's memory.
std::size_t MemoryLeftForReading();
// What the machine has free and what the process may still have, by its
// limits and its control groups'.
std::size_t SystemMemoryLeft();
// What the process's control groups still let it take: for each group from
// its own up to the top of the hierarchy, the group's limit less what the
// group uses (cgroup v2 memory.max and memory.current, or v1
// memory.limit_in_bytes and memory.usage_in_bytes), the least of them;
// SIZE_MAX where no group sets a limit. root is where the hierarchies are
// mounted, self the process's list of its groups.
std::size_t CgroupMemoryLeft(const std::string &root = "/sys/fs/cgroup",
                             const std::string &self = "/proc/self/cgroup");

} // namespace contacts::detail
