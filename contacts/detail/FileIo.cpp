// The system-call seam and descriptors. This is the one file of the library
// that calls the system itself.

#include "detail/FileIo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <signal.h>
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

// Fills the table of system calls behind Io() and builds on it the descriptor owner, the folder
// listing, the processor count and the reading of small files. Thread and process numbers, lease
// signals and the bus error handler call the system directly. A thread that waits for lease
// signals has to block them first, and the bus error handler works from one global record that is
// set up once.
int RenameNoReplace(const char *from, const char *to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int Generation(int fd, uint32_t *generation)
{
    int version = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &version) != 0)
        return -1;
    *generation = static_cast<uint32_t>(version);
    return 0;
}

int BirthTime(int fd, int64_t *seconds, uint32_t *nanoseconds)
{
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0)
        return -1;
    // statx can succeed on a file system that keeps no birth time; only the returned mask tells.
    // That case becomes a failure with ENODATA, so callers have one kind of failure to test for
    // and never read an unset time.
    if (!(sx.stx_mask & STATX_BTIME)) {
        errno = ENODATA;
        return -1;
    }
    *seconds = sx.stx_btime.tv_sec;
    *nanoseconds = sx.stx_btime.tv_nsec;
    return 0;
}

int SetSignalThread(int fd, pid_t thread)
{
    const f_owner_ex owner{F_OWNER_TID, thread};
    return ::fcntl(fd, F_SETOWN_EX, &owner);
}

} // namespace

FileIo &Io()
{
    // The entries are matched to FileIo's members by position alone. Several neighbours share a
    // type (fsync and syncfs, for instance), so two swapped entries would still compile; a new
    // member needs its entry at the same place here.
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
        SetSignalThread,
        ::poll,
        ::mmap,
        ::munmap,
        ::madvise,
        [](void *address, size_t length, void *newAddress) {
            return ::mremap(address, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, newAddress);
        },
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
            // The system's getcwd gives a pointer, so the length is counted here, without the NUL.
            return ::getcwd(buf, size) ? static_cast<ssize_t>(std::strlen(buf)) : -1;
        },
        ::sched_getaffinity,
        [](int resource, struct rlimit *limit) { return ::getrlimit(static_cast<__rlimit_resource>(resource), limit); },
    };
    return io;
}

// fd must not be the descriptor already held: it would be closed and its number kept. The result
// of the close is dropped; Close() reports it.
void FileHandle::Reset(int fd)
{
    if (m_fd >= 0)
        Io().close(m_fd);
    m_fd = fd;
}

// The handle forgets the descriptor before closing it, so a failed close is not tried again by the
// destructor, when the number may already belong to another file. An empty handle counts as
// closed.
bool FileHandle::Close()
{
    const int fd = m_fd;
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
        for (ssize_t at = 0; at < n;) {
            // The records lie in a plain byte buffer, so their fields are copied out rather than
            // read through a struct pointer.
            unsigned short length;
            uint64_t inode;
            std::memcpy(&length, records.data() + at + offsetof(struct dirent64, d_reclen), sizeof length);
            std::memcpy(&inode, records.data() + at + offsetof(struct dirent64, d_ino), sizeof inode);
            // A record too short to hold a name, or reaching past the bytes read, ends the listing
            // with EIO. This also stops a length of 0 from looping forever.
            if (length <= offsetof(struct dirent64, d_name) || at + length > n) {
                errno = EIO;
                return false;
            }
            const char *name = records.data() + at + offsetof(struct dirent64, d_name);
            // The name ends at its NUL, before the record's padding. With d_name at offset 19, the
            // name "a" takes a record of 24 bytes: at most 5 are searched and 1 is kept. The view
            // points into records, so visit must copy what it wants to keep.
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
    // Fails, for one, when the system's processor mask is larger than cpu_set_t; the library's
    // count is used then, and as that may be 0, it is raised to 1.
    if (Io().schedGetaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string ReadSmallFile(const std::string &path)
{
    const FileHandle file(Io().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (file.Get() < 0)
        return {};
    // Files of /proc commonly report a size of 0, so the text is read until the end of the file
    // instead of by its size. Whatever lies past 64 KiB is cut off without notice.
    std::string text(64 << 10, '\0');
    std::size_t size = 0;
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

namespace contacts::detail {

pid_t ThreadId()
{
    return ::gettid();
}

pid_t ProcessId()
{
    return ::getpid();
}

namespace {

sigset_t LeaseSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, LeaseSignal());
    ::sigaddset(&set, SIGIO);
    return set;
}

} // namespace

// A function rather than a constant, because the C library works out SIGRTMIN at run time.
int LeaseSignal()
{
    // Past the ones that the C library keeps for itself, and well below
    // the last, which others take first.
    return SIGRTMIN + 4;
}

void BlockLeaseSignals()
{
    const sigset_t set = LeaseSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Call BlockLeaseSignals on this thread first: an unblocked signal would take its default action,
// which ends the process, instead of waiting here to be collected.
bool WaitForLeaseSignal()
{
    const sigset_t set = LeaseSignals();
    siginfo_t info;
    return ::sigwaitinfo(&set, &info) > 0;
}

namespace {

struct BusErrors
{
    bool (*isOurs)(const void *address) = nullptr;
    struct sigaction previous = {};
    uintptr_t pageMask = 0;
};
BusErrors g_busErrors;

void OnBusError(int signal, siginfo_t *info, void *context)
{
    // The handler can interrupt code between a failed call and its look at errno, so errno is put
    // back on the paths that return.
    const int savedErrno = errno;
    // Only faults count (si_code > 0), not a SIGBUS that a program sent.
    if (info && info->si_code > 0 && g_busErrors.isOurs(info->si_addr)) {
        // With pages of 4096 bytes the mask clears the low 12 bits: a fault at 0x7f1234 gives the
        // page 0x7f1000, and ~pageMask + 1 gives 4096 again.
        void *const page = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(info->si_addr) & g_busErrors.pageMask);
        const std::size_t pageSize = ~g_busErrors.pageMask + 1;
        // MAP_FIXED puts a private page of zeros in place of the faulting one, and returning runs
        // the same access again. If the mapping fails, the fault is treated like a foreign one.
        if (::mmap(page, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
            != MAP_FAILED) {
            errno = savedErrno;
            return;
        }
    }
    const struct sigaction &previous = g_busErrors.previous;
    // SA_SIGINFO tells which of the two handler fields, which may share storage, was set.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
    } else if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // A fault comes again as the handler returns, and a signal that a
        // program sent is sent again: either ends the process as it would
        // have without the handler.
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGBUS, &standard, nullptr);
        // SIGBUS is blocked while its handler runs, so the raised signal arrives on return, when
        // the default action is in place.
        if (!info || info->si_code <= 0)
            ::raise(SIGBUS);
    }
    errno = savedErrno;
}

} // namespace

void CatchBusErrors(bool (*isOurs)(const void *address))
{
    static std::once_flag once;
    std::call_once(once, [isOurs] {
        // isOurs and pageMask are set before sigaction, since the handler may run as soon as it is
        // installed.
        g_busErrors.isOurs = isOurs;
        g_busErrors.pageMask = ~(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_busErrors.previous);
    });
}

} // namespace contacts::detail
