// The file errors, whole writes, the whole-file read and the memory a load
// may take.

#include "detail/FileSystem.h"

#include "ContactsError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <sstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace contacts::detail {

namespace {

constexpr std::string_view kInUse = "The file is being used by another program";

// The most pieces one gathered write takes (IOV_MAX on Linux).
constexpr std::size_t kMaxPieces = 1024;

} // namespace

std::string DescribeError(int error)
{
    if (error == EWOULDBLOCK)
        return std::string(kInUse);
    std::string text = std::strerror(error);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 0x20 || text.back() == '.'))
        text.pop_back();
    return text;
}

[[noreturn]] void FailOpen(const std::string &fullName, int error)
{
    throw ContactsError("Cannot open file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailCreate(const std::string &fullName, int error)
{
    throw ContactsError("Cannot create file \"" + fullName + "\". " + DescribeError(error));
}

[[noreturn]] void FailWrite()
{
    throw ContactsError("Stream write error");
}

[[noreturn]] void FailRead()
{
    throw ContactsError("Stream read error");
}

// Makes reads and writes on fd wait for their bytes again.
void SetBlocking(int fd)
{
    const int flags = Io().fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK))
        Io().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool FlushFolder(const std::string &folder, int file)
{
    FileHandle dir(Io().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.Get() < 0)
        return file >= 0 && Io().syncfs(file) == 0;
    return Io().fsync(dir.Get()) == 0;
}

// Writes the pieces in order: one gathered write for up to kMaxPieces of
// them, which is all a file needs unless many of its lines were edited or
// written otherwise than a save writes them.
bool WriteAll(int fd, std::vector<iovec> pieces)
{
    std::size_t i = 0;
    while (i < pieces.size()) {
        const std::size_t count = std::min<std::size_t>(pieces.size() - i, kMaxPieces);
        const ssize_t n
            = RetryOnInterrupt([&] { return Io().writev(fd, pieces.data() + i, static_cast<int>(count)); });
        if (n <= 0)
            return false;
        auto written = static_cast<std::size_t>(n);
        while (i < pieces.size() && written >= pieces[i].iov_len) {
            written -= pieces[i].iov_len;
            ++i;
        }
        if (written != 0) {
            pieces[i].iov_base = static_cast<char *>(pieces[i].iov_base) + written;
            pieces[i].iov_len -= written;
        }
    }
    return true;
}

MemoryProbe &MemoryLeftProbe()
{
    static MemoryProbe probe = SystemMemoryLeft;
    return probe;
}

std::size_t MemoryLeftForReading()
{
    return MemoryLeftProbe()();
}

namespace {

// The number a control group's file holds, or SIZE_MAX for "max", for no
// such file or for anything else.
std::size_t CgroupValue(const std::string &path)
{
    std::istringstream file(ReadSmallFile(path));
    std::string text;
    if (!(file >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return SIZE_MAX;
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
        for (;;) {
            const std::string dir = top + (group == "/" ? "" : group);
            const std::size_t limit = CgroupValue(dir + "/" + limitName);
            if (limit != SIZE_MAX) {
                const std::size_t used = CgroupValue(dir + "/" + usageName);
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
            left = std::min(left, kib / 4 * 3 * 1024);
            break;
        }
        meminfo.ignore(256, '\n');
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit;
        if (Io().getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            left = std::min<std::size_t>(left, limit.rlim_cur);
    }
    return left;
}

OpenedFile OpenForReading(const std::string &fileName, const std::string &fullName)
{
    OpenedFile file{FileHandle(Io().open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0)), {}};
    if (file.handle.Get() < 0)
        FailOpen(fullName, errno);
    if (Io().fstat(file.handle.Get(), &file.st) != 0)
        FailOpen(fullName, errno);
    if (S_ISDIR(file.st.st_mode))
        FailOpen(fullName, EISDIR);
    if (Io().flock(file.handle.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailOpen(fullName, EWOULDBLOCK);
    // Opened without waiting, so that opening a pipe cannot hang the window;
    // read as a stream, waiting for every byte to its end. A FIFO that no
    // program writes yet is waited for, as a plain open would: until one
    // connects and writes, or connects and closes.
    if (S_ISFIFO(file.st.st_mode)) {
        pollfd ready{file.handle.Get(), POLLIN, 0};
        RetryOnInterrupt([&] { return Io().poll(&ready, 1, -1); });
    }
    if (!S_ISREG(file.st.st_mode))
        SetBlocking(file.handle.Get());
    return file;
}

bool SameVersion(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

FileBytes ReadWholeFile(OpenedFile &opened, std::size_t slack)
{
    FileHandle &file = opened.handle;
    const struct stat &st = opened.st;
    // One more byte than the file says, so the read that finds its end needs
    // no room of its own; the scanners' slack lies beyond the capacity.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    Arena bytes(capacity + slack);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file is longer than it said (or did not say): make room,
            // as long as the memory is there.
            if (capacity > MemoryLeftForReading() / 2)
                throw std::bad_alloc();
            Arena larger(2 * capacity + slack);
            std::memcpy(larger.Data(), bytes.Data(), size);
            bytes = std::move(larger);
            capacity *= 2;
        }
        const ssize_t n = RetryOnInterrupt([&] { return Io().read(file.Get(), bytes.Data() + size, capacity - size); });
        if (n < 0)
            FailRead();
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (S_ISREG(st.st_mode)) {
        // A file that another program changed while it was read: its size,
        // change or modification time at the end is not what it was at the
        // start, or its bytes ended early.
        struct stat end;
        if (Io().fstat(file.Get(), &end) != 0 || !SameVersion(st, end)
            || (st.st_size > 0 && size != static_cast<std::size_t>(st.st_size)))
            FailRead();
    }
    file.Close();
    std::memset(bytes.Data() + size, 0, slack);
    return FileBytes{std::move(bytes), size};
}

} // namespace contacts::detail
