#pragma once

// Paths: the folder of a path, the path a descriptor is open on, and
// dangling links followed to the name they would create.

#include <string>
#include <sys/stat.h>

namespace contacts::detail {

// The folder part of path ("." without one, "/" for the root's entries).
std::string DirectoryOf(const std::string &path);

// The file that path names once symbolic links at its end are followed, for
// a name whose file does not exist yet: a dangling link makes a save create
// its target.
std::string FollowLinks(std::string path);

// The path of the file that fd is open on, as the system knows it, or empty
// when it cannot tell for sure.
std::string PathOf(int fd, const struct stat &st);

} // namespace contacts::detail
