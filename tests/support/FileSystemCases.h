#pragma once

// What the tests on real file systems share: the old book's bytes, the files
// of a folder, a file's status, two ordinary users and a group of theirs for
// the tests run by the superuser, books made with an owner and a mode, and a
// fixture with a folder and a table of its own.

#include "BookText.h"
#include "ContactTable.h"
#include "TempDir.h"
#include "detail/LineWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using contacts::TContactTable;

inline const std::string kOldBytes = "h\r\nold,contact\r\n";

inline std::set<std::string> FilesIn(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

inline struct stat StatOf(const std::string &path)
{
    struct stat st = {};
    ::stat(path.c_str(), &st);
    return st;
}

// Two ordinary users and a group of theirs, for the tests run by the
// superuser: the owner of a book and another user who saves it.
constexpr uid_t kOwner = 4001;
constexpr uid_t kOther = 4002;
constexpr gid_t kGroup = 4100;

class FileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int c = 0; c < 7; ++c)
            table.SetCell(c, 0, TContactTable::ColumnTitles[c]);
        table.SetCell(0, 1, "Jan");
        table.SetCell(1, 1, "de Vries");
        newBytes = contacts::detail::ContactsText(table);
    }

    TempDir dir;
    std::string path = dir.File("book.csv");
    TContactTable table;
    std::string newBytes;
};

inline void MakeBook(const std::string &book, mode_t mode, uid_t owner = (uid_t)-1, gid_t group = (gid_t)-1,
              const std::string &bytes = kOldBytes)
{
    WriteBytes(book, bytes);
    ASSERT_EQ(::chown(book.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(book.c_str(), mode), 0);
}

// The seam's open on a file system without unnamed files: a save's
// temporary files then have names.
inline int OpenWithoutUnnamedFiles(const char *path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(path, flags, mode);
}
