#pragma once

// Paths: the folder of a path, the path a descriptor is open on, and
// dangling links followed to the name they would create.

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace contacts::detail {

// The folder part of path ("." without one, "/" for the root's entries).
std::string DirectoryOf(const std::string &path);

// Whether a symbolic link of owner's may be followed in folder, as the
// kernel's protected_symlinks setting has it: anywhere but in a sticky folder
// that anyone may write, and there when it is the user's own or the
// folder owner's.
bool FollowedInStickyFolder(uid_t owner, const struct stat &folder);

// Opens path with flags, following the symbolic links at its end one by
// one, each only where FollowedInStickyFolder allows it, whatever the
// kernel's own setting (the folders on the way are the kernel's to follow).
// Returns the descriptor, or -1 with errno set (EACCES for a link that may
// not be followed, ELOOP for links that go round).
int OpenFollowingLinksSafely(const std::string &path, int flags, mode_t mode = 0);

// The name that a save to path creates, for a path whose file does not
// exist: path itself, or where the dangling links at its end lead, followed
// as the kernel follows them. Empty, with error set, when they may not be
// followed (EACCES) or go round (ELOOP).
std::string NameToCreate(std::string path, int &error);

// The name under /proc/self/fd of the file that fd is open on.
std::string SelfLink(int fd);

// The path of the file that fd is open on, as the system knows it; where the
// system cannot tell (no /proc), `name`, the name it was opened by, at the
// end of its links. Empty, with errno set, when neither is sure to lead to
// the file (ENOENT: the name leads to another file now).
std::string PathOf(int fd, const struct stat &st, const std::string &name);

// fileName as an absolute path with "." and ".." worked out (what
// ExpandFileName gives).
std::string AbsoluteName(std::string_view fileName);

} // namespace contacts::detail
