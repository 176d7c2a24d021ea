#pragma once

// The file plumbing under loads and saves, on the system-call seam of
// FileIo: the errors of file operations; whole writes; the whole-file read
// and the memory a load may take. Reading in parts lives in
// PartedRead, the save's target in SaveTarget, paths in Paths.

#include "detail/FileIo.h"
#include "detail/RowStore.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The bytes of a whole file: size bytes, then `slack` zero bytes.
struct FileBytes
{
    Arena bytes;
    std::size_t size = 0;
};

// A file opened for a load, under a shared lock, and what it said of itself.
struct OpenedFile
{
    FileHandle handle;
    struct stat st;
};
// The errors a load or a save reports: "Cannot open file", "Cannot create
// file" (with the system's description of error), "Stream read error" and
// "Stream write error".
std::string DescribeError(int error);
[[noreturn]] void FailOpen(const std::string &fullName, int error);
[[noreturn]] void FailCreate(const std::string &fullName, int error);
[[noreturn]] void FailRead();
[[noreturn]] void FailWrite();

// Makes reads and writes on fd wait for their bytes again.
void SetBlocking(int fd);

// Makes a name made or removed in folder durable: by flushing the folder,
// or where it cannot be opened (the user may not read it), the whole file
// system that `file` (open on it, or -1 for none) lies on.
bool FlushFolder(const std::string &folder, int file);

// Writes the pieces in order, however the system takes them; returns false,
// with errno set, when it cannot.
bool WriteAll(int fd, std::vector<iovec> pieces);

// Opens fileName for reading. Throws ContactsError ("Cannot open file");
// fullName is the name the message gives.
OpenedFile OpenForReading(const std::string &fileName, const std::string &fullName);

// The most bytes a load may still take, as MemoryLeftProbe() tells, so that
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
// The probe MemoryLeftForReading asks, SystemMemoryLeft unless a test gives
// it another.
using MemoryProbe = std::size_t (*)();
MemoryProbe &MemoryLeftProbe();

// Whether two looks at a file saw the same version of it: the same size,
// modification time and change time.
bool SameVersion(const struct stat &a, const struct stat &b);

// Reads the whole of an opened file, followed by slack zero bytes. Throws
// ContactsError ("Stream read error") or std::bad_alloc.
FileBytes ReadWholeFile(OpenedFile &file, std::size_t slack);

} // namespace contacts::detail
