// Users and groups from the password and group databases.

#include "detail/Users.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
    // Stays false both when the database has no such user and when the lookup fails; callers see
    // no difference.
    bool found = false;
    std::string name;
    std::string home;
    // The default is also a real group id, so this means something only once found is true.
    gid_t group = 0;
};

std::size_t BufferHint(int name)
{
    // sysconf gives -1 where it has no figure. The result is only a starting size, since callers
    // grow the buffer on ERANGE.
    const long hint = ::sysconf(name);
    return hint > 0 ? static_cast<std::size_t>(hint) : 16384;
}

UserEntry LookUpUser(uid_t user)
{
    UserEntry result;
    std::vector<char> buffer(BufferHint(_SC_GETPW_R_SIZE_MAX));
    for (;;) {
        // The strings of entry point into buffer, so they are copied into result before buffer
        // goes.
        passwd entry;
        passwd *found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        // From 16384 bytes, six doublings reach the limit of 1048576; ERANGE at that size ends the
        // loop with found still false.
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
        // getgrouplist reads n as the room there is and writes back the number of groups, so it is
        // set afresh on each attempt.
        int n = count;
        if (::getgrouplist(user.name.c_str(), user.group, groups.data(), &n) >= 0)
            return std::find(groups.begin(), groups.begin() + n, group) != groups.begin() + n;
        // With 100 groups, the first call fails on 64 and the next has room for 128. Doubling
        // ensures growth even if n comes back no larger.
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

std::string UserNameOf(uid_t user)
{
    const UserEntry entry = LookUpUser(user);
    return entry.found && !entry.name.empty() ? entry.name : std::to_string(user);
}

bool IsPrivateGroup(gid_t group, uid_t user)
{
    const UserEntry self = LookUpUser(user);
    if (!self.found || self.group != group)
        return false;
    std::vector<char> buffer(BufferHint(_SC_GETGR_R_SIZE_MAX));
    for (;;) {
        struct group entry;
        struct group *found = nullptr;
        const int error = ::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found);
        // A group's entry carries its member names too, hence a higher limit than for a user.
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A failed lookup counts as not private.
        if (error != 0 || !found || !found->gr_name || self.name != found->gr_name)
            return false;
        // The list ends at a null pointer. An empty list passes, and so does one naming only the
        // user.
        for (char **member = found->gr_mem; member && *member; ++member)
            if (self.name != *member)
                return false;
        return true;
    }
}

namespace {

// An access ACL as the system keeps it: a version, then entries of a tag, a
// permission and an id, little-endian.
constexpr uint32_t kAclVersion = 2;
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
constexpr uint16_t kWrite = 0x02;

struct AclEntry
{
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

uint32_t LittleEndian(const unsigned char *p, int bytes)
{
    // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234.
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The entries of acl; false when it is not one.
bool ParseAcl(std::string_view acl, std::vector<AclEntry> &entries)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(acl.data());
    // The size is tested first, so that the version is read only when its four bytes are there. 28
    // bytes hold three entries; 30 are refused.
    if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || LittleEndian(bytes, 4) != kAclVersion)
        return false;
    for (std::size_t at = 4; at < acl.size(); at += 8)
        entries.push_back({static_cast<uint16_t>(LittleEndian(bytes + at, 2)),
                           static_cast<uint16_t>(LittleEndian(bytes + at + 2, 2)), LittleEndian(bytes + at + 4, 4)});
    return true;
}

} // namespace

bool UserMayWrite(uid_t user, const struct stat &st, std::string_view acl)
{
    if (user == 0)
        return true;
    std::vector<AclEntry> entries;
    if (acl.empty() || !ParseAcl(acl, entries)) {
        // The first class that fits decides alone: an owner without the write bit is refused even
        // where group or others have it.
        if (user == st.st_uid)
            return (st.st_mode & S_IWUSR) != 0;
        const UserEntry entry = LookUpUser(user);
        if (entry.found && IsMember(entry, st.st_gid))
            return (st.st_mode & S_IWGRP) != 0;
        return (st.st_mode & S_IWOTH) != 0;
    }
    // All bits set, so that an ACL without a mask entry limits nothing.
    uint16_t mask = 0xffff;
    for (const AclEntry &e : entries)
        if (e.tag == kMask)
            mask = e.perm;
    if (user == st.st_uid) {
        for (const AclEntry &e : entries)
            if (e.tag == kUserObj)
                return (e.perm & kWrite) != 0;
        return false;
    }
    // A named entry settles it, whatever the groups grant: permission 6 under mask 4 leaves no
    // write bit, so the answer is false.
    for (const AclEntry &e : entries)
        if (e.tag == kUser && e.id == user)
            return (e.perm & mask & kWrite) != 0;
    const UserEntry entry = LookUpUser(user);
    bool matched = false;
    for (const AclEntry &e : entries) {
        // The owning group's entry is matched through st_gid, not through its id field.
        const bool group = (e.tag == kGroupObj && entry.found && IsMember(entry, st.st_gid))
                           || (e.tag == kGroup && entry.found && IsMember(entry, static_cast<gid_t>(e.id)));
        if (!group)
            continue;
        if (e.perm & mask & kWrite)
            return true;
        // A refusal is only noted here, as a later group entry may still grant; if none does, it
        // keeps the user from falling through to the others' entry.
        matched = true;
    }
    if (matched)
        return false;
    for (const AclEntry &e : entries)
        if (e.tag == kOther)
            return (e.perm & kWrite) != 0;
    return false;
}

} // namespace contacts::detail
