// The system-call seam and descriptors. This is the one file of the library
// that calls the system itself.

#include "detail/FileIo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace contacts::detail {

namespace {

// The check for an existing name and the rename are one step in the kernel, so no other program
// can create `to` in between; where it exists, the call fails with EEXIST and both files stay as
// they are.
int RenameNoReplace(const char *from, const char *to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int Generation(int fd, uint32_t *generation)
{
    // The request is declared with a long, but the kernel writes an int, so an int receives it.
    int version = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &version) != 0)
        return -1;
    *generation = static_cast<uint32_t>(version);
    return 0;
}

int BirthTime(int fd, int64_t *seconds, uint32_t *nanoseconds)
{
    struct statx sx;
    // With AT_EMPTY_PATH the empty path means fd itself, so a rename of the file meanwhile does
    // not matter.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0)
        return -1;
    // statx succeeds even where the file system keeps no birth time; only the mask tells. errno is
    // set by hand so that this fails like any other call of the seam.
    if (!(sx.stx_mask & STATX_BTIME)) {
        errno = ENODATA;
        return -1;
    }
    *seconds = sx.stx_btime.tv_sec;
    *nanoseconds = sx.stx_btime.tv_nsec;
    return 0;
}

} // namespace

FileIo &Io()
{
    // The entries are matched to FileIo's members by position alone: fsync and syncfs, for
    // example, have the same type, and swapping them would still compile. Being a local static,
    // the table is built at the first call, so it is ready even for Arena.cpp's look at /sys
    // during static initialization.
    static FileIo io{
        [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int dir, const char *path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); },
        ::mkostemp,
        ::close,
        ::read,
        ::pread,
        ::writev,
        ::lseek,
        [](int fd, int command, int flags) { return ::fcntl(fd, command, flags); },
        ::poll,
        ::madvise,
        [](int fd, void *buf, size_t size) { return ::getdents64(fd, buf, size); },
        ::fallocate,
        ::ftruncate,
        ::fsync,
        ::syncfs,
        [](int fd, off_t offset, off_t length) { return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE); },
        ::fstat,
        ::fstatat,
        ::faccessat,
        ::readlinkat,
        Generation,
        BirthTime,
        ::flock,
        ::nanosleep,
        ::rename,
        RenameNoReplace,
        ::linkat,
        ::unlink,
        ::fchown,
        ::fchmod,
        ::umask,
        ::geteuid,
        ::flistxattr,
        ::fgetxattr,
        ::fsetxattr,
        ::fremovexattr,
        [](char *buf, size_t size) -> ssize_t {
            // Turns the pointer getcwd returns into the length without the NUL, or -1 with
            // getcwd's errno.
            return ::getcwd(buf, size) ? static_cast<ssize_t>(std::strlen(buf)) : -1;
        },
        ::sched_getaffinity,
        [](int resource, struct rlimit *limit) { return ::getrlimit(static_cast<__rlimit_resource>(resource), limit); },
    };
    return io;
}

// fd must not be the descriptor already held, which would be closed and then kept.
void FileHandle::Reset(int fd)
{
    if (m_fd >= 0)
        Io().close(m_fd);
    m_fd = fd;
}

bool FileHandle::Close()
{
    const int fd = m_fd;
    // Forgotten before the close, so that the destructor cannot close the number again, even after
    // a failed close; by then it may belong to another file. An empty handle counts as closed
    // well.
    m_fd = -1;
    return fd < 0 || Io().close(fd) == 0;
}

int StatPath(const std::string &path, struct stat *st)
{
    return Io().fstatat(AT_FDCWD, path.c_str(), st, 0);
}

int LstatPath(const std::string &path, struct stat *st)
{
    return Io().fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

bool ForEachName(const std::string &folder, const std::function<void(std::string_view name, ino_t inode)> &visit)
{
    const FileHandle dir(Io().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (dir.Get() < 0)
        return false;
    std::vector<char> records(32 << 10);
    for (;;) {
        const ssize_t n = RetryOnInterrupt([&] { return Io().getdents64(dir.Get(), records.data(), records.size()); });
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // One read returns many records of varying length, each giving the distance to the next. A
        // name "ab" starts at byte 19 and fills a record of 24 with its NUL and padding; strnlen
        // looks at the last 5 bytes and finds 2.
        for (ssize_t at = 0; at < n;) {
            unsigned short length;
            uint64_t inode;
            std::memcpy(&length, records.data() + at + offsetof(struct dirent64, d_reclen), sizeof length);
            std::memcpy(&inode, records.data() + at + offsetof(struct dirent64, d_ino), sizeof inode);
            // A length too short for a name, zero included, would keep the loop from advancing
            // properly, and one past n would read stale bytes.
            if (length <= offsetof(struct dirent64, d_name) || at + length > n) {
                errno = EIO;
                return false;
            }
            const char *name = records.data() + at + offsetof(struct dirent64, d_name);
            // The view points into records, which the next read overwrites: visit must copy a name
            // it keeps.
            const std::string_view entry(name, ::strnlen(name, length - offsetof(struct dirent64, d_name)));
            if (entry != "." && entry != "..")
                visit(entry, static_cast<ino_t>(inode));
            at += length;
        }
    }
}

unsigned AvailableProcessors()
{
    cpu_set_t set;
    if (Io().schedGetaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    // Reached when the mask cannot be had, as when the kernel's is larger than cpu_set_t.
    // hardware_concurrency may return 0, hence the 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string ReadSmallFile(const std::string &path)
{
    const FileHandle file(Io().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (file.Get() < 0)
        return {};
    std::string text(64 << 10, '\0');
    std::size_t size = 0;
    // Reads up to the end instead of asking for the size, which files of /proc report as 0. Text
    // past 64 KiB is cut off silently, and an error midway drops what was read.
    while (size < text.size()) {
        const ssize_t n
            = RetryOnInterrupt([&] { return Io().read(file.Get(), text.data() + size, text.size() - size); });
        if (n < 0)
            return {};
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    return text;
}

} // namespace contacts::detail
