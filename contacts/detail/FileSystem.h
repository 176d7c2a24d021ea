#pragma once

// The file plumbing under loads and saves: descriptors and their cleanup,
// the whole-file read, the save's target with its lock and its replacement,
// link following and full names for messages. The system calls that tests
// make fail go through one seam, Io().

#include "detail/RowStore.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The system calls through which files are read and written, replaceable so
// that tests can make them fail.
struct FileIo
{
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*writev)(int fd, const struct iovec *pieces, int count);
    int (*fsync)(int fd);
    // The temporary files of a save are opened through this.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*rename)(const char *from, const char *to);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
};
FileIo &Io();

// Closes a file descriptor when it goes out of scope.
class FileHandle
{
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { Reset(); }
    int Get() const { return m_fd; }
    void Reset(int fd = -1);
    // Closes now and reports whether the close succeeded.
    bool Close();

private:
    int m_fd;
};

// The bytes of a whole file: Size() bytes, then `slack` zero bytes.
struct FileBytes
{
    Arena bytes;
    std::size_t size = 0;
};

// Reads the whole of fileName under a shared lock, followed by slack zero
// bytes. Throws ContactsError ("Cannot open file", "Stream read error") or
// std::bad_alloc; fullName is the name the messages give.
FileBytes ReadWholeFile(const std::string &fileName, const std::string &fullName, std::size_t slack);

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
