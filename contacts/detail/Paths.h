#pragma once

// Paths: the folder of a path, the path a descriptor is open on, and
// dangling links followed to the name they would create.

#include <string>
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

// The name that a save to path creates, for a path whose file does not
// exist: path itself, or where the dangling links at its end lead, followed
// as the kernel follows them. Empty, with error set, when they may not be
// followed (EACCES) or go round (ELOOP).
std::string NameToCreate(std::string path, int &error);

// The name under /proc/self/fd of the file that fd is open on.
std::string SelfLink(int fd);

// The path of the file that fd is open on, as the system knows it, or empty
// when it cannot tell for sure.
std::string PathOf(int fd, const struct stat &st);

} // namespace contacts::detail
