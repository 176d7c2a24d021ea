#pragma once

// The file a save writes, and how its new text gets there.

#include "detail/FileSystem.h"

#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The file a save writes: opened, checked and locked when made, before the
// text is, so that a save that cannot succeed fails before any work; written
// and put in place by Write. Throws ContactsError.
//
// The path is opened as given, so the kernel's own rules for symbolic links
// apply, and the file that open reached is the one replaced. It is replaced
// by a new file renamed over it only when that gives back the same file: a
// regular file with one link, in a folder the new file can be made in and
// renamed in, whose owner, group and mode the new file can carry. Otherwise
// it is rewritten in place: its space reserved first, then written from the
// start, cut to the new length and flushed. A new book, and the text of a
// replacement, are written to an unnamed file that only gets a name once it
// is complete, so a save that is killed leaves nothing behind; where the
// file system has no unnamed files, a named one is used, locked while in
// use, and a later save of the same book removes those that no program holds.
class SaveTarget
{
public:
    SaveTarget(const std::string &fileName, const std::string &fullName);
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // Writes the pieces in order as the file's whole new text. On a failure
    // before the text is complete the old file stays as it was, except that
    // a file rewritten in place may be left partly written when its disk
    // fails after the space was reserved.
    void Write(const std::vector<iovec> &pieces);

private:
    void WriteStream(const std::vector<iovec> &pieces);
    void WriteNewFile(const std::vector<iovec> &pieces);
    bool Replace(const std::vector<iovec> &pieces);
    void WriteInPlace(const std::vector<iovec> &pieces, std::size_t size);

    std::string m_fullName;
    // The real path of the file the save writes, or of the one it creates;
    // empty when it cannot be known, which rules out a replacement.
    std::string m_target;
    FileHandle m_old;
    struct stat m_st = {};
};

// The start of the names of the named temporary files of a save of target
// (see SaveTarget).
std::string TemporaryPrefix(const std::string &target);

} // namespace contacts::detail
