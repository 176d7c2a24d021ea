#include "detail/SaveTarget.h"

#include "detail/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

namespace contacts::detail {

namespace {

mode_t CreationMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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

} // namespace contacts::detail
