#pragma once

// The file plumbing under loads and saves: descriptors and their cleanup,
// the whole-file read, the save's target with its lock and its replacement,
// link following and full names for messages. The system calls that tests
// make fail go through one seam, Io().

#include "detail/RowStore.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>
#include <vector>

namespace contacts::detail {

// The system calls through which files are read and written, replaceable so
// that tests can make them fail.
struct FileIo
{
    ssize_t (*read)(int fd, void *buf, size_t count);
    // The parts of a large file are read through this, each from its offset.
    ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
    ssize_t (*writev)(int fd, const struct iovec *pieces, int count);
    int (*fsync)(int fd);
    // The temporary files of a save are opened through this.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*rename)(const char *from, const char *to);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
};
FileIo &Io();

// Closes a file descriptor when it goes out of scope.
class FileHandle
{
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    FileHandle(FileHandle &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { Reset(); }
    int Get() const { return m_fd; }
    void Reset(int fd = -1);
    // Closes now and reports whether the close succeeded.
    bool Close();

private:
    int m_fd;
};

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
// Opens fileName for reading. Throws ContactsError ("Cannot open file");
// fullName is the name the message gives.
OpenedFile OpenForReading(const std::string &fileName, const std::string &fullName);

// How large files are read: in parts at once, each part by a thread of its
// own, in pieces that it searches for a NUL while they are at hand. Tests
// make both small.
struct PartedReading
{
    // Regular files of at least this many bytes.
    std::size_t minimumSize = std::size_t(4) << 20;
    std::size_t piece = std::size_t(1) << 20;
};
PartedReading &PartedReadingLimits();
// Whether a file is read in parts.
bool ReadsInParts(const OpenedFile &file);

// A regular file being read in parts at once into bytes that stay where they
// are, for a reader that uses the bytes as they come.
class PartedRead
{
public:
    static constexpr unsigned kMostParts = 4;
    static constexpr std::size_t kNoNul = std::size_t(-1);

    // What a part's thread does once its part is read (ok) or could not be
    // (not ok), given the part's first NUL or kNoNul. It
    // runs during the constructor as well, for a part that no thread could
    // be started for.
    using AfterPart = std::function<void(PartedRead &read, std::size_t part, bool ok, std::size_t nul)>;

    // Starts reading the whole file, followed by slack zero bytes.
    PartedRead(OpenedFile &file, std::size_t slack, AfterPart afterPart = nullptr);
    PartedRead(const PartedRead &) = delete;
    PartedRead &operator=(const PartedRead &) = delete;
    // Stops the reading threads.
    ~PartedRead();

    char *Text() { return m_bytes.Data(); }
    std::size_t Size() const { return m_size; }
    std::size_t PartCount() const { return m_count; }
    // Where part i starts and ends.
    std::size_t PartFrom(std::size_t i) const { return m_parts[i].from; }
    std::size_t PartTo(std::size_t i) const { return m_parts[i].to; }

    struct Ready
    {
        // The text is read from its start to here.
        std::size_t end;
        // Its first NUL before end, or kNoNul.
        std::size_t nul;
    };
    // Waits until the text is read from its start to end, or to its own end.
    // Throws ContactsError ("Stream read error") when a part failed.
    Ready WaitFor(std::size_t end);
    // Waits for the whole text and hands it over; a file that another
    // program changed while it was read is "Stream read error".
    Arena Finish();

private:
    struct Part
    {
        std::size_t from = 0;
        std::size_t to = 0;
        // Guarded by m_mutex: how much of the part is read, where its first
        // NUL lies, whether reading it failed.
        std::size_t read = 0;
        std::size_t nul = kNoNul;
        bool failed = false;
    };
    void ReadPart(std::size_t i) noexcept;
    void Stop() noexcept;

    AfterPart m_afterPart;

    int m_fd;
    struct stat m_st;
    std::size_t m_size;
    Arena m_bytes;
    Part m_parts[kMostParts];
    std::size_t m_count = 0;
    std::mutex m_mutex;
    std::condition_variable m_progress;
    bool m_stopping = false;
    std::vector<std::thread> m_readers;
};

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

// Reads the whole of an opened file, followed by slack zero bytes. Throws
// ContactsError ("Stream read error") or std::bad_alloc.
FileBytes ReadWholeFile(OpenedFile &file, std::size_t slack);

// The file a save writes: opened, checked and locked when made, before the
// text is, so that a save that cannot succeed fails before any work; written
// and put in place by Write. Throws ContactsError.
//
// The path is opened as given, so the kernel's own rules for symbolic links
// apply, and the file that open reached is the one replaced. It is replaced
// by a new file renamed over it only when that gives back the same file: a
// regular file with one link, in a folder the new file can be made in and
// renamed in, whose owner, group and mode the new file can carry. Otherwise
// it is rewritten in place: its space reserved first, then written from the
// start, cut to the new length and flushed. A new book, and the text of a
// replacement, are written to an unnamed file that only gets a name once it
// is complete, so a save that is killed leaves nothing behind; where the
// file system has no unnamed files, a named one is used, locked while in
// use, and a later save of the same book removes those that no program holds.
class SaveTarget
{
public:
    SaveTarget(const std::string &fileName, const std::string &fullName);
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // Writes the pieces in order as the file's whole new text. On a failure
    // before the text is complete the old file stays as it was, except that
    // a file rewritten in place may be left partly written when its disk
    // fails after the space was reserved.
    void Write(const std::vector<iovec> &pieces);

private:
    void WriteStream(const std::vector<iovec> &pieces);
    void WriteNewFile(const std::vector<iovec> &pieces);
    bool Replace(const std::vector<iovec> &pieces);
    void WriteInPlace(const std::vector<iovec> &pieces, std::size_t size);

    std::string m_fullName;
    // The real path of the file the save writes, or of the one it creates;
    // empty when it cannot be known, which rules out a replacement.
    std::string m_target;
    FileHandle m_old;
    struct stat m_st = {};
};

// The start of the names of the named temporary files of a save of target
// (see SaveTarget).
std::string TemporaryPrefix(const std::string &target);

} // namespace contacts::detail
