// The seam's own helpers: a folder's names read through it, whatever the
// folder's size, and what a broken or failing listing does; small system
// files read whole; what tells a file apart.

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
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// What tells a file from a later one with its number, as the file system
// keeps it: the birth time statx gives, and the inode's generation; a file
// system that keeps neither says so.
TEST(FileIoIdentity, TheBirthTimeAndGenerationAreTheFilesOwn)
{
    TempDir dir;
    WriteBytes(dir.File("book.csv"), "x");
    const int fd = ::open(dir.File("book.csv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct statx sx;
    ASSERT_EQ(::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx), 0);
    int64_t seconds = -1;
    uint32_t nanoseconds = 0;
    const int birth = contacts::detail::Io().birthTime(fd, &seconds, &nanoseconds);
    if (sx.stx_mask & STATX_BTIME) {
        ASSERT_EQ(birth, 0);
        EXPECT_EQ(seconds, sx.stx_btime.tv_sec);
        EXPECT_EQ(nanoseconds, sx.stx_btime.tv_nsec);
    } else {
        EXPECT_EQ(birth, -1);
        EXPECT_EQ(errno, ENODATA);
    }
    uint32_t generation = 0;
    int version = 0;
    const bool kept = ::ioctl(fd, FS_IOC_GETVERSION, &version) == 0;
    const int gen = contacts::detail::Io().generation(fd, &generation);
    EXPECT_EQ(gen == 0, kept);
    if (kept) {
        EXPECT_EQ(generation, static_cast<uint32_t>(version));
    }
    ::close(fd);
}

} // namespace
