// The seam's own helpers: a folder's names read through it, whatever the
// folder's size, and what a broken or failing listing does; small system
// files read whole.

#include "Seams.h"
#include "TempDir.h"
#include "detail/FileIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>

using contacts::detail::FileIo;
using contacts::detail::ForEachName;
using contacts::detail::ReadSmallFile;

namespace {

std::map<std::string, ino_t> NamesIn(const std::string &folder, bool *ok = nullptr)
{
    std::map<std::string, ino_t> names;
    const bool read = ForEachName(folder, [&](std::string_view name, ino_t inode) { names[std::string(name)] = inode; });
    if (ok)
        *ok = read;
    return names;
}

// Every name but "." and "..", with its inode number, also where the names
// take many reads of the folder.
TEST(ForEachName, GivesEveryNameWithItsInode)
{
    TempDir dir;
    std::map<std::string, ino_t> made;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "contact-" + std::to_string(i) + std::string(40, 'x');
        WriteBytes(dir.File(name), "");
        struct stat st;
        ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
        made[name] = st.st_ino;
    }
    bool ok = false;
    EXPECT_EQ(NamesIn(dir.Path(), &ok), made);
    EXPECT_TRUE(ok);
}

// A folder that cannot be opened or read to its end, or whose listing is
// not made of whole records, says so; the names before a failure are given.
TEST(ForEachName, AFailingOrBrokenListingIsSaidSo)
{
    TempDir dir;
    WriteBytes(dir.File("book.csv"), "");
    bool ok = true;
    EXPECT_TRUE(NamesIn(dir.File("missing"), &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, ENOENT);

    struct Case {
        const char *name;
        ssize_t (*getdents64)(int, void *, size_t);
    };
    static FileIo real;
    real = contacts::detail::Io();
    const Case cases[] = {
        {"a read that fails", [](int, void *, size_t) -> ssize_t {
             errno = EIO;
             return -1;
         }},
        // One record that ends where its name would begin, then the end.
        {"a record of no name", [](int, void *buffer, size_t) -> ssize_t {
             static bool given = false;
             if (given)
                 return 0;
             given = true;
             const unsigned short length = offsetof(struct dirent64, d_name);
             std::memset(buffer, 0, length);
             std::memcpy(static_cast<char *>(buffer) + offsetof(struct dirent64, d_reclen), &length, sizeof length);
             return length;
         }},
        {"a record longer than the read", [](int fd, void *buffer, size_t size) -> ssize_t {
             const ssize_t n = real.getdents64(fd, buffer, size);
             return n > 0 ? n - 1 : n;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedFileIo fault([&](FileIo &io) { io.getdents64 = c.getdents64; });
        ok = true;
        const auto names = NamesIn(dir.Path(), &ok);
        EXPECT_TRUE(names.size() <= 1 && !names.count("")) << names.size();
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, EIO);
    }
}

TEST(ReadSmallFile, ReadsASystemFileWholeAndNothingOfAFailingOne)
{
    TempDir dir;
    WriteBytes(dir.File("limit"), "max\n");
    EXPECT_EQ(ReadSmallFile(dir.File("limit")), "max\n");
    EXPECT_EQ(ReadSmallFile(dir.File("missing")), "");
    EXPECT_NE(ReadSmallFile("/proc/self/status").find("Pid:"), std::string::npos);
    const ScopedFileIo fault([](FileIo &io) {
        io.read = [](int, void *, size_t) -> ssize_t {
            errno = EIO;
            return -1;
        };
    });
    EXPECT_EQ(ReadSmallFile(dir.File("limit")), "");
}

} // namespace
