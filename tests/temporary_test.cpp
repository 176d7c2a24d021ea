// A save's temporary files: named the same way by every version, swept
// when killed saves left them, and never taken from another user or from a
// save still running.

#include "ChildProcess.h"
#include "ContactsErrors.h"
#include "ContactsFile.h"
#include "FileSystemCases.h"
#include "Seams.h"
#include "TempDir.h"
#include "detail/Temporary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using contacts::SaveContactsFile;
using contacts::detail::FileIo;

namespace {

TEST_F(FileSystemTest, StaleNamedTemporariesOfTheBookAreRemoved)
{
    MakeBook(path, 0644);
    const std::string prefix = dir.File(contacts::detail::TemporaryPrefix(path));
    // One left by a save that was killed, one of a save still running (it
    // holds its lock), and one of another book.
    WriteBytes(prefix + "stale1", "x");
    WriteBytes(prefix + "inuse1", "y");
    WriteBytes(dir.File(".contacts-0000000000000000-other1"), "z");
    const int held = ::open((prefix + "inuse1").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    {
        const ScopedFileIo fault([](FileIo &io) { io.open = OpenWithoutUnnamedFiles; });
        ASSERT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    }
    ::close(held);
    const std::set<std::string> expected = {"book.csv", contacts::detail::TemporaryPrefix(path) + "inuse1",
                                            ".contacts-0000000000000000-other1"};
    EXPECT_EQ(FilesIn(dir.Path()), expected);
}

// The names of a book's temporary files are the same in every build, so
// that a later version of the program finds what an earlier one left.
TEST(TemporaryPrefix, IsFixedForEachBookName)
{
    EXPECT_EQ(contacts::detail::TemporaryPrefix("/home/jan/book.csv"), ".contacts-7509b94b20bb7de2-");
    EXPECT_EQ(contacts::detail::TemporaryPrefix("book.csv"), contacts::detail::TemporaryPrefix("/tmp/book.csv"));
    EXPECT_NE(contacts::detail::TemporaryPrefix("/a/book.csv"), contacts::detail::TemporaryPrefix("/a/Book.csv"));
}

// In a folder that others may write, the temporary files of the book that
// belong to another user are theirs to remove, however stale they look.
TEST_F(FileSystemTest, TheSweepLeavesOtherUsersTemporariesAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as two users";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    MakeBook(path, 0644, kOther, kOther);
    const std::string prefix = contacts::detail::TemporaryPrefix(path);
    WriteBytes(dir.File(prefix + "mine01"), "x");
    WriteBytes(dir.File(prefix + "theirs"), "y");
    ASSERT_EQ(::chown(dir.File(prefix + "mine01").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown(dir.File(prefix + "theirs").c_str(), kOwner, kOwner), 0);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        WriteBytes(dir.File(prefix + "mine02"), "x");
        ASSERT_EQ(::chown(dir.File(prefix + "mine02").c_str(), kOther, kOther), 0);
        const std::string result = RunAsOrdinaryUser([&] {
            const ScopedFileIo fault([unnamed](FileIo &io) {
                if (!unnamed)
                    io.open = OpenWithoutUnnamedFiles;
            });
            return ErrorOf([&] { SaveContactsFile(path, table); });
        }, kOther, kOther);
        EXPECT_EQ(result, kNoError);
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"book.csv", prefix + "theirs"}));
    }
    ::chmod(dir.Path().c_str(), 0700);
}

// A save's named temporary file is locked from its making to its rename: a
// sweep by another save of the book meanwhile leaves it.
TEST_F(FileSystemTest, ASweepLeavesATemporaryFileInUse)
{
    MakeBook(path, 0644);
    static std::string folder;
    static std::string prefix;
    folder = dir.Path();
    prefix = contacts::detail::TemporaryPrefix(path);
    const ScopedFileIo fault([](FileIo &io) {
        static FileIo real;
        real = io;
        io.open = OpenWithoutUnnamedFiles;
        io.rename = [](const char *from, const char *to) {
            contacts::detail::RemoveStaleTemporaries(folder, prefix);
            return real.rename(from, to);
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"book.csv"});
}

} // namespace
