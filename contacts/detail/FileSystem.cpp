#include "detail/FileSystem.h"

#include "ContactsError.h"
#include "ContactsFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace contacts {

namespace detail {

namespace {

int OpenFile(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int Fallocate(int fd, int mode, off_t offset, off_t length)
{
    return ::fallocate(fd, mode, offset, length);
}

} // namespace

FileIo &Io()
{
    static FileIo io{::read, ::pread, ::writev, ::fsync, OpenFile, ::fchown, ::fchmod, ::rename, Fallocate};
    return io;
}

void FileHandle::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool FileHandle::Close()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

namespace {

constexpr std::string_view kInUse = "The file is being used by another program";

// The most pieces one gathered write takes (IOV_MAX on Linux).
constexpr std::size_t kMaxPieces = 1024;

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
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::string DirectoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The file that path names once symbolic links at its end are followed, for
// a name whose file does not exist yet: a dangling link makes a save create
// its target.
std::string FollowLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return path;
}

// Writes the pieces in order: one gathered write for up to kMaxPieces of
// them, which is all a file needs unless many of its lines were edited or
// written otherwise than a save writes them.
bool WriteAll(int fd, std::vector<iovec> pieces)
{
    std::size_t i = 0;
    while (i < pieces.size()) {
        const std::size_t count = std::min<std::size_t>(pieces.size() - i, kMaxPieces);
        const ssize_t n = Io().writev(fd, pieces.data() + i, static_cast<int>(count));
        if (n < 0 && errno == EINTR)
            continue;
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

mode_t CreationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The path of the file that fd is open on, as the system knows it, or empty
// when it cannot tell for sure.
std::string PathOf(int fd, const struct stat &st)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size() || path.front() != '/')
        return {};
    path.resize(static_cast<std::size_t>(n));
    // A file removed meanwhile, or a name that no longer leads to it.
    struct stat now;
    if (::stat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return {};
    return path;
}

bool SameOwnerAndMode(const struct stat &a, const struct stat &b)
{
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// Removes the named temporary files of a book that earlier saves left
// behind (killed before they finished) and that no program holds locked.
void RemoveStaleTemporaries(const std::string &dir, const std::string &prefix)
{
    DIR *folder = ::opendir(dir.c_str());
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string path = dir + "/" + name;
        FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        struct stat st;
        if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
    }
    ::closedir(folder);
}

// A save's temporary file in the folder of the file it is for: unnamed where
// the file system allows, otherwise named, locked, and removed unless kept.
class Temporary
{
public:
    // Returns false, with errno set, when no temporary file can be made.
    bool Open(const std::string &dir, const std::string &prefix, mode_t mode)
    {
        m_dir = dir;
        m_prefix = prefix;
        // An unnamed file is given a name just before it is renamed over the
        // old one, so even then a save killed at that moment leaves a file
        // behind; like the named ones, it is locked while in use.
        RemoveStaleTemporaries(dir, prefix);
        if (::access("/proc/self/fd", X_OK) == 0) {
            m_file.Reset(Io().open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (m_file.Get() >= 0) {
                ::flock(m_file.Get(), LOCK_EX | LOCK_NB);
                return true;
            }
            // Only a file system without unnamed files takes the other way.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
        std::string name = dir + "/" + prefix + "XXXXXX";
        m_file.Reset(::mkostemp(name.data(), O_CLOEXEC));
        if (m_file.Get() < 0)
            return false;
        m_name = name;
        // Held until the file is renamed or removed: it tells a later save
        // that this one is still running.
        ::flock(m_file.Get(), LOCK_EX | LOCK_NB);
        if (Io().fchmod(m_file.Get(), mode) != 0) {
            Discard();
            return false;
        }
        return true;
    }
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary() { Discard(); }

    int Get() const { return m_file.Get(); }

    // Gives the complete file the name `to`, replacing what is there when
    // replace is set; returns false with errno set when it cannot.
    bool PutInPlace(const std::string &to, bool replace)
    {
        if (m_name.empty()) {
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_file.Get());
            if (!replace) {
                if (::linkat(AT_FDCWD, self, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return Closed();
                if (errno != EEXIST)
                    return false;
            }
            // A name of its own first, to be renamed over the old file.
            std::random_device random;
            for (int attempt = 0;; ++attempt) {
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "%06x", random() & 0xffffff);
                const std::string name = m_dir + "/" + m_prefix + suffix;
                if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    m_name = name;
                    break;
                }
                if (errno != EEXIST || attempt == 100)
                    return false;
            }
        }
        if (!Closed())
            return false;
        if (Io().rename(m_name.c_str(), to.c_str()) != 0)
            return false;
        m_name.clear();
        return true;
    }

    // Removes the file, unless it was put in place.
    void Discard()
    {
        if (!m_name.empty())
            ::unlink(m_name.c_str());
        m_name.clear();
        m_file.Reset();
    }

private:
    bool Closed()
    {
        if (m_file.Get() < 0 || m_file.Close())
            return true;
        errno = EIO;
        return false;
    }

    FileHandle m_file;
    std::string m_dir;
    std::string m_prefix;
    std::string m_name;
};

// Writes the whole text into a temporary file and flushes it to disk.
void WriteTemporary(const Temporary &temp, const std::vector<iovec> &pieces)
{
    if (!WriteAll(temp.Get(), pieces))
        FailWrite();
    if (Io().fsync(temp.Get()) != 0)
        FailWrite();
}

// Makes a rename in dir durable.
void FlushFolder(const std::string &dir)
{
    FileHandle folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

} // namespace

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
    std::ifstream file(path);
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
    std::ifstream groups(self);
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
    std::ifstream meminfo("/proc/meminfo");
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
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            left = std::min<std::size_t>(left, limit.rlim_cur);
    }
    return left;
}

OpenedFile OpenForReading(const std::string &fileName, const std::string &fullName)
{
    OpenedFile file{FileHandle(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), {}};
    if (file.handle.Get() < 0)
        FailOpen(fullName, errno);
    if (::fstat(file.handle.Get(), &file.st) != 0)
        FailOpen(fullName, errno);
    if (S_ISDIR(file.st.st_mode))
        FailOpen(fullName, EISDIR);
    if (::flock(file.handle.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailOpen(fullName, EWOULDBLOCK);
    // Opened without waiting, so that a pipe without a writer cannot hang the
    // window; read as a stream, waiting for every byte to its end.
    if (!S_ISREG(file.st.st_mode))
        SetBlocking(file.handle.Get());
    return file;
}

PartedReading &PartedReadingLimits()
{
    static PartedReading limits;
    return limits;
}

namespace {

// The processors this process may run on.
unsigned AvailableProcessors()
{
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

// With one processor there is nothing to read or parse at the same time.
bool ReadsInParts(const OpenedFile &file)
{
    return S_ISREG(file.st.st_mode) && file.st.st_size > 0
           && static_cast<std::size_t>(file.st.st_size) >= PartedReadingLimits().minimumSize
           && (AvailableProcessors() > 1 || PartedReadingLimits().minimumSize == 0);
}

PartedRead::PartedRead(OpenedFile &file, std::size_t slack, AfterPart afterPart)
    : m_afterPart(std::move(afterPart)), m_fd(file.handle.Get()), m_st(file.st),
      m_size(static_cast<std::size_t>(file.st.st_size)), m_bytes(m_size + slack)
{
    // The slack is never read into: it is ready from the start.
    std::memset(m_bytes.Data() + m_size, 0, slack);
    const std::size_t piece = std::max<std::size_t>(1, PartedReadingLimits().piece);
    m_count = std::clamp<std::size_t>(m_size / piece, 1, std::min(std::max(2u, AvailableProcessors()), kMostParts));
    for (std::size_t i = 0; i < m_count; ++i) {
        m_parts[i].from = m_size / m_count * i;
        m_parts[i].to = i + 1 == m_count ? m_size : m_size / m_count * (i + 1);
    }
    m_readers.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i) {
        try {
            m_readers.emplace_back([this, i] { ReadPart(i); });
        } catch (...) {
            // No thread for it: read it now, before anyone waits for it.
            ReadPart(i);
        }
    }
}

PartedRead::~PartedRead()
{
    Stop();
}

void PartedRead::Stop() noexcept
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    for (std::thread &reader : m_readers)
        if (reader.joinable())
            reader.join();
    m_readers.clear();
}

void PartedRead::ReadPart(std::size_t i) noexcept
{
    Part &part = m_parts[i];
    const std::size_t piece = std::max<std::size_t>(1, PartedReadingLimits().piece);
    char *const text = m_bytes.Data();
    bool ok = true;
    for (std::size_t pos = part.from; pos < part.to;) {
        const ssize_t n = Io().pread(m_fd, text + pos, std::min(piece, part.to - pos), static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR)
            continue;
        const void *nul = n > 0 ? std::memchr(text + pos, '\0', static_cast<std::size_t>(n)) : nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // An error, or the end of a file that has become shorter.
            if (n <= 0)
                part.failed = true;
            else if (nul && part.nul == kNoNul)
                part.nul = static_cast<std::size_t>(static_cast<const char *>(nul) - text);
            if (n > 0)
                part.read += static_cast<std::size_t>(n);
            ok = !part.failed && !m_stopping;
        }
        m_progress.notify_all();
        if (!ok)
            break;
        pos += static_cast<std::size_t>(n);
    }
    if (m_afterPart)
        m_afterPart(*this, i, ok, part.nul);
}

PartedRead::Ready PartedRead::WaitFor(std::size_t end)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Ready ready{0, kNoNul};
        bool failed = false;
        for (std::size_t i = 0; i < m_count; ++i) {
            const Part &part = m_parts[i];
            failed = failed || part.failed;
            if (ready.nul == kNoNul)
                ready.nul = part.nul;
            ready.end = part.from + part.read;
            if (part.read < part.to - part.from)
                break;
        }
        if (failed)
            FailRead();
        if (ready.end >= std::min(end, m_size))
            return ready;
        m_progress.wait(lock);
    }
}

Arena PartedRead::Finish()
{
    WaitFor(m_size);
    Stop();
    // A file that another program changed while it was read: it goes on past
    // its size, or its size at the end is not its size at the start.
    char more;
    ssize_t n;
    do
        n = Io().pread(m_fd, &more, 1, m_st.st_size);
    while (n < 0 && errno == EINTR);
    struct stat end;
    if (n != 0 || ::fstat(m_fd, &end) != 0 || end.st_size != m_st.st_size)
        FailRead();
    return std::move(m_bytes);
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
        const ssize_t n = Io().read(file.Get(), bytes.Data() + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailRead();
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    if (S_ISREG(st.st_mode)) {
        // A file that another program changed while it was read: its size at
        // the end is not its size at the start, or its bytes ended early.
        struct stat end;
        if (::fstat(file.Get(), &end) != 0 || end.st_size != st.st_size
            || (st.st_size > 0 && size != static_cast<std::size_t>(st.st_size)))
            FailRead();
    }
    file.Close();
    std::memset(bytes.Data() + size, 0, slack);
    return FileBytes{std::move(bytes), size};
}


namespace {

// 64-bit FNV-1a: the same for a name in every build and every version of
// the program, so that a later save finds what an earlier one left.
uint64_t NameHash(std::string_view name)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char c : name) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

} // namespace

// Hidden, and marked with the book's name, so that a later save of that book
// finds them.
std::string TemporaryPrefix(const std::string &target)
{
    const std::size_t slash = target.rfind('/');
    const std::string_view name = std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash(name)));
    return ".contacts-" + std::string(hash) + "-";
}

SaveTarget::SaveTarget(const std::string &fileName, const std::string &fullName) : m_fullName(fullName)
{
    // The file being replaced: opened as the user named it, for writing and
    // without truncating it, which refuses what may not be written, and
    // locked until the new text is in place.
    m_old.Reset(::open(fileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (m_old.Get() < 0) {
        if (errno != ENOENT)
            FailCreate(m_fullName, errno);
        m_target = FollowLinks(fileName);
        return;
    }
    if (::fstat(m_old.Get(), &m_st) != 0)
        FailCreate(m_fullName, errno);
    // A read-only file stays read-only, also for the superuser.
    if (S_ISREG(m_st.st_mode) && (m_st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        FailCreate(m_fullName, EACCES);
    if (::flock(m_old.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailCreate(m_fullName, EWOULDBLOCK);
    if (S_ISREG(m_st.st_mode))
        m_target = PathOf(m_old.Get(), m_st);
}

void SaveTarget::Write(const std::vector<iovec> &pieces)
{
    if (m_old.Get() < 0)
        return WriteNewFile(pieces);
    if (!S_ISREG(m_st.st_mode))
        return WriteStream(pieces);
    if (Replace(pieces))
        return;
    std::size_t size = 0;
    for (const iovec &piece : pieces)
        size += piece.iov_len;
    WriteInPlace(pieces, size);
}

void SaveTarget::WriteStream(const std::vector<iovec> &pieces)
{
    // A device or pipe is written as it is, as a stream that takes every
    // byte however slowly; there is nothing to replace.
    SetBlocking(m_old.Get());
    if (!WriteAll(m_old.Get(), pieces) || !m_old.Close())
        FailWrite();
}

void SaveTarget::WriteNewFile(const std::vector<iovec> &pieces)
{
    const std::string dir = DirectoryOf(m_target);
    Temporary temp;
    if (!temp.Open(dir, TemporaryPrefix(m_target), CreationMode()))
        FailCreate(m_fullName, errno);
    WriteTemporary(temp, pieces);
    if (!temp.PutInPlace(m_target, false))
        FailCreate(m_fullName, errno);
    FlushFolder(dir);
}

bool SaveTarget::Replace(const std::vector<iovec> &pieces)
{
    // Another name of the file would keep the old text; a name that cannot
    // be known cannot be renamed over.
    if (m_target.empty() || m_st.st_nlink != 1)
        return false;
    const std::string dir = DirectoryOf(m_target);
    struct stat folder;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 || ::stat(dir.c_str(), &folder) != 0)
        return false;
    // In a sticky folder only the file's owner, the folder's owner and the
    // superuser may rename over the file.
    const uid_t self = ::geteuid();
    if ((folder.st_mode & S_ISVTX) && self != 0 && self != m_st.st_uid && self != folder.st_uid)
        return false;

    Temporary temp;
    if (!temp.Open(dir, TemporaryPrefix(m_target), 0600))
        return false;
    // The new file must carry the old one's owner, group and mode, or it is
    // not the user's file any more. The owner comes first: a change of owner
    // clears the set-id bits.
    struct stat made;
    if (::fstat(temp.Get(), &made) != 0)
        return false;
    if ((made.st_uid != m_st.st_uid || made.st_gid != m_st.st_gid)
        && Io().fchown(temp.Get(), m_st.st_uid, m_st.st_gid) != 0)
        return false;
    if (Io().fchmod(temp.Get(), m_st.st_mode & 07777) != 0)
        return false;
    if (::fstat(temp.Get(), &made) != 0 || !SameOwnerAndMode(made, m_st))
        return false;

    WriteTemporary(temp, pieces);
    if (!temp.PutInPlace(m_target, true)) {
        // A mount point, or a folder that refuses the rename after all.
        if (errno == EBUSY || errno == EXDEV || errno == EPERM || errno == EACCES)
            return false;
        FailCreate(m_fullName, errno);
    }
    FlushFolder(dir);
    return true;
}

void SaveTarget::WriteInPlace(const std::vector<iovec> &pieces, std::size_t size)
{
    const int fd = m_old.Get();
    // Room for the whole text first, so that a full disk fails the save
    // before the old text is touched.
    if (size > static_cast<std::size_t>(m_st.st_size)
        && Io().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP
        && errno != ENOSYS)
        FailWrite();
    if (::lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, pieces) || ::ftruncate(fd, static_cast<off_t>(size)) != 0
        || Io().fsync(fd) != 0 || !m_old.Close())
        FailWrite();
}

} // namespace detail

std::string ExpandFileName(std::string_view fileName)
{
    std::string path;
    if (fileName.empty() || fileName.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd))
            path = cwd;
    }
    path += '/';
    path += fileName;

    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string full;
    for (const auto part : parts) {
        full += '/';
        full += part;
    }
    return full.empty() ? "/" : full;
}


} // namespace contacts
