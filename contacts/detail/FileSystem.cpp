#include "detail/FileSystem.h"

#include "ContactsError.h"
#include "ContactsFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace contacts {

namespace detail {

FileIo &Io()
{
    static FileIo io{::read, ::writev, ::fsync};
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

// Removes a file when it goes out of scope, unless told it is kept.
class RemoveOnFailure
{
public:
    explicit RemoveOnFailure(std::string path) : m_path(std::move(path)) {}
    ~RemoveOnFailure()
    {
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    void Keep() { m_kept = true; }

private:
    std::string m_path;
    bool m_kept = false;
};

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

// The file that path names once symbolic links at its end are followed; a
// save replaces that file and leaves the links in place.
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

} // namespace

// Reads the whole file under a shared lock.
FileBytes ReadWholeFile(const std::string &fileName, const std::string &fullName, std::size_t slack)
{
    FileHandle file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0)
        FailOpen(fullName, errno);
    struct stat st;
    if (::fstat(file.Get(), &st) != 0)
        FailOpen(fullName, errno);
    if (S_ISDIR(st.st_mode))
        FailOpen(fullName, EISDIR);
    if (::flock(file.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailOpen(fullName, EWOULDBLOCK);
    // Opened without waiting, so that a pipe without a writer cannot hang the
    // window; read as a stream, waiting for every byte to its end.
    if (!S_ISREG(st.st_mode))
        SetBlocking(file.Get());

    // One more byte than the file says, so the read that finds its end needs
    // no room of its own; the scanners' slack lies beyond the capacity.
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    Arena bytes(capacity + slack);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            // The file is longer than it said (or did not say): make room.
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
    file.Close();
    std::memset(bytes.Data() + size, 0, slack);
    return FileBytes{std::move(bytes), size};
}


SaveTarget::SaveTarget(const std::string &fileName, const std::string &fullName)
    : m_fullName(fullName), m_target(FollowLinks(fileName))
{
    // The file being replaced: opened for writing without truncating it,
    // which refuses what may not be written, and locked until the new file has
    // taken its place.
    m_old.Reset(::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (m_old.Get() < 0) {
        if (errno != ENOENT)
            FailCreate(m_fullName, errno);
        return;
    }
    if (::fstat(m_old.Get(), &m_st) != 0)
        FailCreate(m_fullName, errno);
    // A read-only file stays read-only, also for the superuser.
    if (S_ISREG(m_st.st_mode) && (m_st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        FailCreate(m_fullName, EACCES);
    if (::flock(m_old.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        FailCreate(m_fullName, EWOULDBLOCK);
}

void SaveTarget::Write(std::vector<iovec> pieces)
{
    if (m_old.Get() >= 0 && !S_ISREG(m_st.st_mode)) {
        // A device or pipe is written as it is, as a stream that takes every
        // byte however slowly; there is nothing to replace.
        SetBlocking(m_old.Get());
        if (!WriteAll(m_old.Get(), std::move(pieces)) || !m_old.Close())
            FailWrite();
        return;
    }

    std::string tempName = DirectoryOf(m_target) + "/.contacts-XXXXXX";
    FileHandle temp(::mkostemp(tempName.data(), O_CLOEXEC));
    if (temp.Get() < 0)
        FailCreate(m_fullName, errno);
    RemoveOnFailure removeTemp(tempName);
    if (m_old.Get() >= 0) {
        // Keep the owner where allowed: only the superuser may give a file
        // away, and otherwise the new file is simply ours.
        [[maybe_unused]] const int chowned = ::fchown(temp.Get(), m_st.st_uid, m_st.st_gid);
        ::fchmod(temp.Get(), m_st.st_mode & 07777);
    } else {
        ::fchmod(temp.Get(), CreationMode());
    }

    if (!WriteAll(temp.Get(), std::move(pieces)))
        FailWrite();
    if (Io().fsync(temp.Get()) != 0)
        FailWrite();
    if (!temp.Close())
        FailWrite();
    if (::rename(tempName.c_str(), m_target.c_str()) != 0)
        FailCreate(m_fullName, errno);
    removeTemp.Keep();

    // Make the rename itself durable.
    FileHandle folder(::open(DirectoryOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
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
