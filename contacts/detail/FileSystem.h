#pragma once

// Files as a load and a save use them, on the system-call seam of FileIo:
// opening for a load, the whole-file read and its version check, whole
// writes, flushes of a folder. The errors live in FileErrors, the memory a
// load may take in MemoryBudget, reading in parts in PartedRead, the save's
// target in SaveTarget, paths in Paths.

#include "detail/FileErrors.h"
#include "detail/FileIo.h"
#include "detail/Arena.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The bytes of a whole file: size bytes, then `slack` zero bytes.
struct FileBytes
{
    Arena bytes;
    std::size_t size = 0;
};

// A file opened for a load, under a shared lock, and what it said of itself.
struct OpenedFile
{
    FileHandle handle;
    struct stat st;
};
// Makes reads and writes on fd wait for their bytes again.
void SetBlocking(int fd);

// Makes a name made or removed in folder durable: by flushing the folder,
// or where it cannot be opened (the user may not read it), the whole file
// system that `file` (open on it, or -1 for none) lies on.
bool FlushFolder(const std::string &folder, int file);

// What a write does with the bytes it has handed to the system.
enum class WriteBack {
    kLater,    // leaves them to the system, or to a flush after
    kAsItGoes, // hands them on to the disk while it writes the rest, for a
               // file that is flushed right after
};

// Writes the pieces in order from fd's offset on, however the system takes
// them; returns false, with errno set, when it cannot. Where written is
// given, it is set to the bytes the system took.
bool WriteAll(int fd, std::vector<iovec> pieces, WriteBack writeBack, std::size_t *written = nullptr);

// The bytes [from, to) of the text the pieces make, as pieces.
std::vector<iovec> PiecesOf(const std::vector<iovec> &pieces, std::size_t from, std::size_t to);

// Opens fileName for reading. Throws ContactsError ("Cannot open file");
// fullName is the name the message gives.
OpenedFile OpenForReading(const std::string &fileName, const std::string &fullName);

// Whether two looks at a file saw the same version of it: the same size,
// modification time and change time.
bool SameVersion(const struct stat &a, const struct stat &b);

// Reads the whole of an opened file, followed by slack zero bytes. Throws
// ContactsError ("Stream read error") or std::bad_alloc.
FileBytes ReadWholeFile(OpenedFile &file, std::size_t slack);

} // namespace contacts::detail
