#pragma once

// Users and groups as the password and group databases tell them: a user's
// name and home folder, whether a group is a user's private one, and whether
// a user may write a file by its mode and access ACL.

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace contacts::detail {

// The home folder of user (the password database's), or empty.
std::string HomeFolderOf(uid_t user);
// The user's name, or their number where the database has none.
std::string UserNameOf(uid_t user);

// Whether group is the user's private group: the user's own primary group,
// named after the user, with no other member.
bool IsPrivateGroup(gid_t group, uid_t user);

// Whether user may write the file that st describes, by its owner, group and
// mode, and by its access ACL where it has one (acl: the bytes the system
// keeps as system.posix_acl_access), evaluated as the kernel does: the
// owner's entry for the owner, a named user's entry under the mask, else
// every group entry of the user's groups under the mask (one that grants
// is enough; matched ones that do not refuse), else the others' entry. The
// superuser may write any file.
bool UserMayWrite(uid_t user, const struct stat &st, std::string_view acl = {});

} // namespace contacts::detail
