// The memory a load may take.

#include "detail/MemoryBudget.h"

#include "detail/Arena.h"
#include "detail/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/resource.h>

namespace contacts::detail {

// Works out how many bytes a load may still take. Loads ask through a function kept in the
// settings; the system's own answer is the least of what the control groups, the machine's
// available memory and the process's resource limits give. SIZE_MAX stands for "no limit known"
// throughout, so a source that yields no number leaves the minimum as it was.
std::size_t MemoryLeftForReading()
{
    return Settings().memoryLeft();
}

namespace {

// The number a control group's file holds, or SIZE_MAX for "max", for no
// such file or for anything else.
std::size_t CgroupValue(const std::string &path)
{
    std::istringstream file(ReadSmallFile(path));
    std::string text;
    // Digits only, since strtoull would also take a sign and wrap a negative number round to a
    // huge one.
    if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return SIZE_MAX;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would turn a good
    // value into SIZE_MAX.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == ERANGE || value > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(value);
}

} // namespace

std::size_t CgroupMemoryLeft(const std::string &root, const std::string &self)
{
    std::size_t left = SIZE_MAX;
    std::istringstream groups(ReadSmallFile(self));
    std::string line;
    while (std::getline(groups, line)) {
        // id:controllers:path; v2 has no controllers named.
        const std::size_t first = line.find(':');
        // Only the first two colons split the line, so a path with a colon in it stays whole.
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string group = line.substr(second + 1);
        std::string top;
        const char *limitName;
        const char *usageName;
        if (controllers.empty()) {
            top = root;
            limitName = "memory.max";
            usageName = "memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            top = root + "/memory";
            limitName = "memory.limit_in_bytes";
            usageName = "memory.usage_in_bytes";
        } else {
            continue;
        }
        // For "/a/b" this looks at /a/b, then /a, then the top directory itself, as a parent's
        // limit binds its children too.
        for (;;) {
            const std::string dir = top + (group == "/" ? "" : group);
            const std::size_t limit = CgroupValue(dir + "/" + limitName);
            if (limit != SIZE_MAX) {
                const std::size_t used = CgroupValue(dir + "/" + usageName);
                // Usage can stand above the limit; the inner min then gives 0 instead of wrapping.
                // With usage unreadable, the whole limit counts as left.
                left = std::min(left, used == SIZE_MAX ? limit : limit - std::min(limit, used));
            }
            const std::size_t slash = group.rfind('/');
            if (group == "/" || group.empty() || slash == std::string::npos)
                break;
            group = slash == 0 ? "/" : group.substr(0, slash);
        }
    }
    return left;
}

std::size_t SystemMemoryLeft()
{
    std::size_t left = SIZE_MAX;
    // A group's limit ends the process once reached, whatever the machine
    // has free: as with the free memory, a quarter stays unused.
    const std::size_t grouped = CgroupMemoryLeft();
    if (grouped != SIZE_MAX)
        left = grouped / 4 * 3;
    std::istringstream meminfo(ReadSmallFile("/proc/meminfo"));
    std::string key;
    std::size_t kib = 0;
    while (meminfo >> key >> kib) {
        if (key == "MemAvailable:") {
            // Dividing first keeps the product small: 8000000 KiB gives 6144000000 bytes.
            left = std::min(left, kib / 4 * 3 * 1024);
            break;
        }
        // Skips the unit after the number, which would otherwise be read as the next key.
        meminfo.ignore(256, '\n');
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (Io().getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            left = std::min<std::size_t>(left, limit.rlim_cur);
    }
    return left;
}

} // namespace contacts::detail
