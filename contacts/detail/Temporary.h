#pragma once

// A save's temporary files: where the new text of a book is written before
// it takes the book's name, and the sweep that removes those that killed
// saves left behind.

#include "detail/FileSystem.h"

#include <string>
#include <sys/types.h>
#include <sys/stat.h>

namespace contacts::detail {

// How often a temporary name is tried before giving up.
constexpr int kTemporaryAttempts = 8;

// A save's temporary file in the folder of the file it is for: unnamed where
// the file system allows, otherwise named; locked from the moment it has a
// name until it is put in place or removed, so that no other save's sweep
// takes it.
class Temporary
{
public:
    Temporary() = default;
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;
    ~Temporary() { Discard(); }

    // Returns false, with errno set, when no temporary file can be made.
    bool Open(const std::string &dir, const std::string &prefix, mode_t mode);

    int Get() const { return m_file.Get(); }

    // Gives the complete file the name `to` if that is free; false, with
    // errno set (EEXIST when something has that name), when it cannot.
    bool Create(const std::string &to);

    // Renames the complete file over `to`; false, with errno set, when it
    // cannot.
    bool Replace(const std::string &to);

    // The file's descriptor, still locked, once it is in place.
    FileHandle Release();

    // Closes it, once it is in place; false when the close failed.
    bool Close() { return m_file.Close(); }

    // Removes the file, unless it was put in place.
    void Discard() noexcept;

private:
    FileHandle m_file;
    std::string m_dir;
    std::string m_prefix;
    std::string m_name;
};

// The start of the names of the named temporary files of a save of target:
// hidden, and marked with the book's name by a fixed hash of it, so that a
// later save of that book, by any version of the program, finds them.
std::string TemporaryPrefix(const std::string &target);

// Removes the named temporary files of a book in folder dir that earlier
// saves left behind, as each save does: those of the user's own that no
// save holds locked, and any that is a second name of the book itself
// (which the save holds locked).
void RemoveStaleTemporaries(const std::string &dir, const std::string &prefix, const struct stat *book = nullptr);
// The same for one file at path, found by a sweep of its own.
void RemoveStaleTemporary(const std::string &path, const struct stat *book = nullptr);

} // namespace contacts::detail
