#pragma once

// The one seam, Io(), through which every system call of the library goes,
// so that a test can make any of them fail, or stop the process at any of
// them; descriptors and their cleanup; the retry of interrupted calls; the
// names in a folder, small system files, the processors at hand.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

namespace contacts::detail {

// The system calls of the library, replaceable so that tests can make them
// fail, or stop the process at one of them. Each fails as the system call
// does: -1 with errno set; umask and geteuid cannot.
struct FileIo
{
    // Opening and closing. The book a save writes, its temporary files and
    // journals are opened through open; the book at the end of the links
    // that lead to it through openat.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*openat)(int dir, const char *path, int flags, mode_t mode);
    // Makes and opens a file of a free name, the XXXXXX of name filled in.
    int (*mkostemp)(char *name, int flags);
    int (*close)(int fd);

    // Reading and writing. The parts of a large file are read through
    // pread, each from its offset.
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*pread)(int fd, void *buf, size_t count, off_t offset);
    ssize_t (*writev)(int fd, const struct iovec *pieces, int count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    // The file status flags: F_GETFL, or F_SETFL with flags.
    int (*fcntl)(int fd, int command, int flags);
    int (*poll)(struct pollfd *fds, nfds_t count, int timeout);
    int (*madvise)(void *address, size_t length, int advice);
    // The entries of the folder open as fd, as struct linux_dirent64
    // records; 0 at its end.
    ssize_t (*getdents64)(int fd, void *buf, size_t size);

    // Sizes and flushes.
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    // Starts writing a file's range to its disk, without waiting for it
    // (sync_file_range with SYNC_FILE_RANGE_WRITE).
    int (*startWriteBack)(int fd, off_t offset, off_t length);

    // What a file is, and who may use it.
    int (*fstat)(int fd, struct stat *st);
    // stat and lstat (flags AT_SYMLINK_NOFOLLOW) too, from AT_FDCWD.
    int (*fstatat)(int dir, const char *path, struct stat *st, int flags);
    int (*faccessat)(int dir, const char *path, int mode, int flags);
    ssize_t (*readlinkat)(int dir, const char *path, char *buf, size_t size);
    // What tells a file from a later one with its number: the inode's
    // generation (FS_IOC_GETVERSION) and its birth time (statx).
    int (*generation)(int fd, uint32_t *generation);
    int (*birthTime)(int fd, int64_t *seconds, uint32_t *nanoseconds);
    int (*flock)(int fd, int operation);
    // The pause between two tries of a lock.
    int (*nanosleep)(const struct timespec *duration, struct timespec *left);

    // Names.
    int (*rename)(const char *from, const char *to);
    // Renames only where `to` does not exist yet (RENAME_NOREPLACE).
    int (*renameNoReplace)(const char *from, const char *to);
    int (*linkat)(int fromDir, const char *from, int toDir, const char *to, int flags);
    int (*unlink)(const char *path);

    // Owners, modes and extended attributes.
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    mode_t (*umask)(mode_t mask);
    uid_t (*geteuid)();
    ssize_t (*flistxattr)(int fd, char *list, size_t size);
    ssize_t (*fgetxattr)(int fd, const char *name, void *value, size_t size);
    int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char *name);

    // The process: its working folder (the length of its name, which is
    // written to buf with its NUL), the processors it may run on, its
    // limits.
    ssize_t (*getcwd)(char *buf, size_t size);
    int (*schedGetaffinity)(pid_t pid, size_t size, cpu_set_t *set);
    int (*getrlimit)(int resource, struct rlimit *limit);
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
    FileHandle &operator=(FileHandle &&other) noexcept
    {
        if (this != &other) {
            Reset(other.m_fd);
            other.m_fd = -1;
        }
        return *this;
    }
    ~FileHandle() { Reset(); }
    int Get() const { return m_fd; }
    void Reset(int fd = -1);
    // Closes now and reports whether the close succeeded.
    bool Close();
    // Hands the descriptor to the caller, who closes it.
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Makes the system call `call` again for as long as a signal interrupts it
// (EINTR); returns its first other result.
template <class Call>
auto RetryOnInterrupt(Call &&call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// stat and lstat of a path, through the seam.
int StatPath(const std::string &path, struct stat *st);
int LstatPath(const std::string &path, struct stat *st);

// Calls visit with each name in folder but "." and "..", and its inode
// number, in the folder's order; false, with errno set, when the folder cannot be opened or read to
// its end (the names before the failure were visited).
bool ForEachName(const std::string &folder, const std::function<void(std::string_view name, ino_t inode)> &visit);

// The processors this process may run on.
unsigned AvailableProcessors();

// The text of a small file (a system file of /proc or /sys), up to 64 KiB;
// empty when it cannot be read.
std::string ReadSmallFile(const std::string &path);

} // namespace contacts::detail
