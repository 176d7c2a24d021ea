// A save's temporary files and the sweep of those killed saves left.

#include "detail/Temporary.h"

#include "detail/Hash.h"
#include "detail/Paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace contacts::detail {

void RemoveStaleTemporary(const std::string &path, const struct stat *book)
{
    FileHandle file(Io().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0));
    struct stat st {};
    if (file.Get() < 0 || Io().fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != Io().geteuid())
        return;
    // A save that holds its lock is still running, but for a second name of
    // the book itself, whose lock is this save's; and the name must still be
    // that file's once the lock is had.
    const bool secondName = book && book->st_dev == st.st_dev && book->st_ino == st.st_ino;
    struct stat now;
    if ((secondName || Io().flock(file.Get(), LOCK_EX | LOCK_NB) == 0) && LstatPath(path, &now) == 0
        && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        Io().unlink(path.c_str());
}

void RemoveStaleTemporaries(const std::string &dir, const std::string &prefix, const struct stat *book)
{
    ForEachName(dir, [&](std::string_view name, ino_t) {
        if (name.compare(0, prefix.size(), prefix) == 0)
            RemoveStaleTemporary(dir + "/" + std::string(name), book);
    });
}

std::string TemporaryPrefix(const std::string &target)
{
    const std::size_t slash = target.rfind('/');
    const std::string_view name = std::string_view(target).substr(slash == std::string::npos ? 0 : slash + 1);
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(FixedHash(name.data(), name.size())));
    return ".contacts-" + std::string(hash) + "-";
}

bool Temporary::Open(const std::string &dir, const std::string &prefix, mode_t mode)
{
    m_dir = dir;
    m_prefix = prefix;
    if (Io().faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0) {
        m_file.Reset(Io().open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (m_file.Get() >= 0) {
            Io().flock(m_file.Get(), LOCK_EX | LOCK_NB);
            return true;
        }
        // Only a file system without unnamed files takes the other way.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
    }
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::string name = dir + "/" + prefix + "XXXXXX";
        m_file.Reset(Io().mkostemp(name.data(), O_CLOEXEC));
        if (m_file.Get() < 0)
            return false;
        // Another save's sweep may have found it before it was locked.
        struct stat made;
        struct stat now;
        if (Io().flock(m_file.Get(), LOCK_EX | LOCK_NB) != 0 || Io().fstat(m_file.Get(), &made) != 0
            || LstatPath(name, &now) != 0 || now.st_ino != made.st_ino || now.st_dev != made.st_dev) {
            m_file.Reset();
            continue;
        }
        m_name = name;
        if (Io().fchmod(m_file.Get(), mode) != 0) {
            const int error = errno;
            Discard();
            errno = error;
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

bool Temporary::Create(const std::string &to)
{
    if (m_name.empty())
        return Io().linkat(AT_FDCWD, SelfLink(m_file.Get()).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW)
               == 0;
    if (Io().renameNoReplace(m_name.c_str(), to.c_str()) == 0) {
        m_name.clear();
        return true;
    }
    // A file system without such renames: a second name, then the first
    // one gone (a save killed between the two leaves the book a second
    // name, which the next save's sweep removes).
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (Io().linkat(AT_FDCWD, m_name.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    // Its other name would make the book a file of two links.
    if (Io().unlink(m_name.c_str()) != 0) {
        const int error = errno;
        Io().unlink(to.c_str());
        errno = error;
        return false;
    }
    m_name.clear();
    return true;
}

bool Temporary::Replace(const std::string &to)
{
    if (m_name.empty()) {
        // A name of its own first, to be renamed over the old file.
        std::random_device random;
        for (int attempt = 0;; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%06x", random() & 0xffffff);
            const std::string name = m_dir + "/" + m_prefix + suffix;
            if (Io().linkat(AT_FDCWD, SelfLink(m_file.Get()).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW)
                == 0) {
                m_name = name;
                break;
            }
            if (errno != EEXIST || attempt == 100)
                return false;
        }
    }
    if (Io().rename(m_name.c_str(), to.c_str()) != 0)
        return false;
    m_name.clear();
    return true;
}

FileHandle Temporary::Release()
{
    m_name.clear();
    return std::move(m_file);
}

void Temporary::Discard() noexcept
{
    if (!m_name.empty())
        Io().unlink(m_name.c_str());
    m_name.clear();
    m_file.Reset();
}

} // namespace contacts::detail
