// Folders, links followed as the kernel would, the path a descriptor is
// open on, and full names for messages.

#include "detail/Paths.h"

#include "detail/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace contacts {

namespace detail {

// The last slash decides: "/a/b" gives "/a", "b" gives ".", and "/a/" gives "/a".
std::string DirectoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // Cutting at index 0 would leave an empty string, so the root is named outright.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool FollowedInStickyFolder(uid_t owner, const struct stat &folder)
{
    // Ownership counts only when both bits are set. In a folder of mode 1777 owned by uid 0, a
    // link of uid 1000 is followed for effective uid 1000 but refused for 1001.
    return !(folder.st_mode & S_ISVTX) || !(folder.st_mode & S_IWOTH) || owner == Io().geteuid()
           || owner == folder.st_uid;
}

int OpenFollowingLinksSafely(const std::string &start, int flags, mode_t mode)
{
    std::string path = start;
    for (int hops = 0; hops < 40; ++hops) {
        const std::string dir = DirectoryOf(path);
        const std::size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Held open for the whole hop, so that the open, the link's owner, the folder's mode and
        // the link's target all come from the same folder, even if its path is renamed meanwhile.
        FileHandle folder(Io().open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        if (folder.Get() < 0)
            return -1;
        // O_NOFOLLOW turns a link at the end into ELOOP, which alone leads on to the checks below;
        // success or any other error is final. A path ending in a slash has an empty name and
        // opens the folder itself.
        const int fd = Io().openat(folder.Get(), name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != ELOOP)
            return fd;
        // A link: followed only where its owner may lead others.
        struct stat link {};
        struct stat where;
        if (Io().fstatat(folder.Get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode)
            || Io().fstat(folder.Get(), &where) != 0) {
            errno = ELOOP;
            return -1;
        }
        if (!FollowedInStickyFolder(link.st_uid, where)) {
            errno = EACCES;
            return -1;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = Io().readlinkat(folder.Get(), name.c_str(), target.data(), target.size());
        // readlinkat cuts a long target without an error, so a result that fills the buffer may be
        // incomplete and is refused.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            errno = n < 0 ? errno : ENOENT;
            return -1;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target starts from the link's own folder: "/a/b" leading to "../c" becomes
        // "/a/../c".
        path = target.front() == '/' ? target : dir + "/" + target;
    }
    errno = ELOOP;
    return -1;
}

std::string NameToCreate(std::string path, int &error)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // The walk ends at the first name that is no link or cannot be examined, which includes
        // the missing target of a dangling link. error is left untouched then.
        if (LstatPath(path, &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        struct stat folder;
        if (StatPath(DirectoryOf(path), &folder) != 0) {
            error = errno;
            return {};
        }
        if (!FollowedInStickyFolder(st.st_uid, folder)) {
            error = EACCES;
            return {};
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = Io().readlinkat(AT_FDCWD, path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            error = n < 0 ? errno : ENOENT;
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    error = ELOOP;
    return {};
}

std::string SelfLink(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    return link;
}

std::string PathOf(int fd, const struct stat &st, const std::string &name)
{
    std::string path(PATH_MAX, '\0');
    const ssize_t n = Io().readlinkat(AT_FDCWD, SelfLink(fd).c_str(), path.data(), path.size());
    // Pipes and sockets read as names like "pipe:[123]", hence the test for a leading slash.
    if (n > 0 && static_cast<std::size_t>(n) < path.size() && path.front() == '/') {
        path.resize(static_cast<std::size_t>(n));
    } else {
        int error = ENOENT;
        path = name.empty() ? std::string() : NameToCreate(name, error);
        if (path.empty()) {
            errno = error;
            return {};
        }
        path = AbsoluteName(path);
    }
    // A file removed meanwhile, or a name that no longer leads to it.
    struct stat now;
    if (StatPath(path, &now) != 0)
        return {};
    // An inode number is unique only within its device, so both must match.
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        errno = ENOENT;
        return {};
    }
    return path;
}

std::string AbsoluteName(std::string_view fileName)
{
    std::filesystem::path path(fileName);
    if (path.is_relative()) {
        // From the working folder; where it is gone, the name as given.
        std::string folder(PATH_MAX, '\0');
        const ssize_t n = Io().getcwd(folder.data(), folder.size());
        if (n > 0 && folder.front() == '/') {
            folder.resize(static_cast<std::size_t>(n));
            path = std::filesystem::path(folder) / path;
        }
    }
    // Worked out on the text alone: "/a/link/.." becomes "/a", wherever link leads.
    std::string full = path.lexically_normal();
    // A folder's name without its trailing slash, as a full name is written.
    while (full.size() > 1 && full.back() == '/')
        full.pop_back();
    return full.empty() ? "/" : full;
}

} // namespace detail

} // namespace contacts
