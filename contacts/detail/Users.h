#pragma once

// Users and groups as the password and group databases tell them: a user's
// home folder, whether a group is a user's private one, and whether a user
// may write a file by its mode.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace contacts::detail {

// The home folder of user (the password database's), or empty.
std::string HomeFolderOf(uid_t user);

// Whether group is the user's private group: the user's own primary group,
// named after the user, with no other member.
bool IsPrivateGroup(gid_t group, uid_t user);

// Whether user may write the file that st describes, by its owner, group and
// mode (the superuser may write any).
bool UserMayWrite(uid_t user, const struct stat &st);

} // namespace contacts::detail
