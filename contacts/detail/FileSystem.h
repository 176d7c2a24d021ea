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
class SaveTarget
{
public:
    SaveTarget(const std::string &fileName, const std::string &fullName);
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // Writes the pieces in order as the file's whole new text; on any failure
    // the old file stays as it was.
    void Write(std::vector<iovec> pieces);

private:
    std::string m_fullName;
    std::string m_target;
    FileHandle m_old;
    struct stat m_st = {};
};

} // namespace contacts::detail
