// Users and groups from the password and group databases.

#include "detail/Users.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace contacts::detail {

namespace {

// What the password database says of a user.
struct UserEntry
{
    bool found = false;
    std::string name;
    std::string home;
    gid_t group = 0;
};

std::size_t BufferHint(int name)
{
    const long hint = ::sysconf(name);
    // sysconf gives -1 when the system names no size; the result is only a first guess, which the
    // callers double on ERANGE.
    return hint > 0 ? static_cast<std::size_t>(hint) : 16384;
}

// An unknown user, a failed lookup and an entry too large for the buffer all come back with found
// false and empty strings.
UserEntry LookUpUser(uid_t user)
{
    UserEntry result;
    std::vector<char> buffer(BufferHint(_SC_GETPW_R_SIZE_MAX));
    for (;;) {
        passwd entry;
        passwd *found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops once the buffer has reached 1 MiB, so that an ERANGE that never ends
        // cannot loop forever.
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found) {
            result.found = true;
            result.name = found->pw_name ? found->pw_name : "";
            result.home = found->pw_dir ? found->pw_dir : "";
            result.group = found->pw_gid;
        }
        return result;
    }
}

bool IsMember(const UserEntry &user, gid_t group)
{
    // The list holds the primary group too.
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    for (int attempt = 0; attempt < 8; ++attempt) {
        int n = count;
        if (::getgrouplist(user.name.c_str(), user.group, groups.data(), &n) >= 0)
            return std::find(groups.begin(), groups.begin() + n, group) != groups.begin() + n;
        // A failed call leaves the number of groups needed in n: with 64 slots, 200 groups make
        // the next try 200, and 70 make it 128.
        count = std::max(n, count * 2);
        groups.resize(static_cast<std::size_t>(count));
    }
    return false;
}

} // namespace

std::string HomeFolderOf(uid_t user)
{
    return LookUpUser(user).home;
}

bool IsPrivateGroup(gid_t group, uid_t user)
{
    const UserEntry self = LookUpUser(user);
    // found must be tested too: the group of a user not found stays 0, which would match group 0.
    if (!self.found || self.group != group)
        return false;
    std::vector<char> buffer(BufferHint(_SC_GETGR_R_SIZE_MAX));
    for (;;) {
        struct group entry;
        struct group *found = nullptr;
        const int error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->gr_name || self.name != found->gr_name)
            return false;
        // An empty member list passes, and so does one that names just the user.
        for (char **member = found->gr_mem; member && *member; ++member)
            if (self.name != *member)
                return false;
        return true;
    }
}

bool UserMayWrite(uid_t user, const struct stat &st)
{
    if (user == 0)
        return true;
    // The first class that fits decides alone, as in the kernel's mode check: an owner of a file
    // with mode 0460 may not write it, even as a member of its group.
    if (user == st.st_uid)
        return (st.st_mode & S_IWUSR) != 0;
    const UserEntry entry = LookUpUser(user);
    if (entry.found && IsMember(entry, st.st_gid))
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

} // namespace contacts::detail
