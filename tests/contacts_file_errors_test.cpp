/*
 * Checks that a load or save of a contacts file that fails reports the right message and leaves
 * both the table and the old file as they were. The fixture prepares a table and a book on disk
 * with different contents and takes a snapshot, and most tests provoke one failure and compare
 * against it. Some failures are real, such as file modes, locks held through a second open and a
 * file size limit, while others come from replacing single system calls. A few tests check the
 * opposite, that a load or save still succeeds under a shared lock or in a folder without write
 * access.
 */
#include "BookText.h"
#include "ContactsError.h"
#include "ContactsFile.h"
#include "ChildProcess.h"
#include "ContactsErrors.h"
#include "Seams.h"
#include "TempDir.h"
#include "detail/LineWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using contacts::ContactsError;
using contacts::LoadContactsFile;
using contacts::SaveContactsFile;
using contacts::TContactTable;

namespace {

// Two short lines that differ from what saving the fixture's table would write, so an overwritten
// book cannot pass for the old one. Loaded, "contact" lands in column 1 of row 1.
const std::string kOldBytes = "h\r\nold,contact\r\n";

// Another open of the file holding a lock on it, as a second copy of the
// program would.
class OtherProgramLock
{
public:
    // A flock lock belongs to the open file, not to the process, so this separate open conflicts
    // with the program's own locks even inside one process. LOCK_NB makes a lock that cannot be
    // had fail at once instead of hanging the test.
    OtherProgramLock(const std::string &path, int how) : m_fd(::open(path.c_str(), O_RDONLY))
    {
        if (m_fd < 0 || ::flock(m_fd, how | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + path);
    }
    // Closing the only descriptor of this open also gives up its lock.
    ~OtherProgramLock() { ::close(m_fd); }

private:
    int m_fd;
};

// Puts the row count and the current row in front of the cells, so one comparison of two lists
// covers the whole visible state of the table.
std::vector<std::string> Snapshot(const TContactTable &table)
{
    std::vector<std::string> cells{std::to_string(table.RowCount()), std::to_string(table.CurrentRow())};
    for (int r = 0; r < table.RowCount(); ++r)
        for (int c = 0; c < 7; ++c)
            cells.push_back(table.GetCell(c, r));
    return cells;
}

std::size_t FilesIn(const std::string &dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

class ContactsFileErrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int c = 0; c < 7; ++c)
            table.SetCell(c, 0, TContactTable::ColumnTitles[c]);
        table.SetRowCount(3);
        table.SetCell(0, 1, "Jan");
        table.SetCell(1, 2, "de Vries");
        // Row 2 rather than the 1 that a new table starts with, so a table that was quietly reset
        // shows in the snapshot.
        table.SetCurrentRow(2);
        before = Snapshot(table);
        WriteBytes(path, kOldBytes);
    }

    // The table is exactly as it was and the old file byte for byte.
    void ExpectNothingChanged()
    {
        EXPECT_EQ(Snapshot(table), before);
        EXPECT_EQ(ReadBytes(path), kOldBytes);
        // Counts the book itself, so a test that puts a second file in the folder cannot use this
        // check and compares the snapshot alone.
        EXPECT_EQ(FilesIn(dir.Path()), 1u) << "a temporary file was left behind";
    }

    // Has to be declared before path, whose initial value is built from it: members are
    // initialised in the order of their declaration.
    TempDir dir;
    std::string path = dir.File("book.csv");
    TContactTable table;
    std::vector<std::string> before;
};

} // namespace

// A load that cannot open its file names it and leaves the table as it was.
TEST_F(ContactsFileErrors, LoadThatCannotOpenItsFile)
{
    struct Case {
        const char *name;
        std::string file;
        std::string reason;
        int otherProgramLock;   // 0, or how another program holds the file
    };
    const Case cases[] = {
        {"missing file", dir.File("missing.csv"), "No such file or directory", 0},
        {"folder", dir.Path(), "Is a directory", 0},
        {"file that another program writes", path, "The file is being used by another program", LOCK_EX},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        std::unique_ptr<OtherProgramLock> lock;
        // Held until the end of this round, so it is still in place during the load. The lock is
        // advisory, which is why the check below can read the book's bytes all the same.
        if (tc.otherProgramLock)
            lock = std::make_unique<OtherProgramLock>(tc.file, tc.otherProgramLock);
        EXPECT_EQ(ErrorOf([&] { LoadContactsFile(tc.file, table); }),
                  "Cannot open file \"" + tc.file + "\". " + tc.reason);
        ExpectNothingChanged();
    }
}

TEST_F(ContactsFileErrors, LoadNamesTheFullPath)
{
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    // The message must name the path made absolute and with "./" and "sub/.." taken out, although
    // no folder "sub" exists.
    const std::string message = ErrorOf([&] { LoadContactsFile("./sub/../missing.csv", table); });
    // Goes back before the comparison, so that later tests do not start in a folder that is
    // removed with this test.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(message, "Cannot open file \"" + dir.File("missing.csv") + "\". No such file or directory");
}

TEST_F(ContactsFileErrors, LoadWhileAnotherProgramReads)
{
    // A shared lock stops only those who want the file for themselves, so the load goes through,
    // unlike under LOCK_EX above.
    OtherProgramLock lock(path, LOCK_SH);
    LoadContactsFile(path, table);
    EXPECT_EQ(table.GetCell(1, 1), "contact");
}

TEST_F(ContactsFileErrors, ReadFailureAfterOpening)
{
    // Only read is replaced, so the file opens normally and the failure comes once the load is
    // under way. This message carries neither the path nor the system's reason.
    const ScopedFileIo fault([](contacts::detail::FileIo &io) {
        io.read = [](int, void *, size_t) -> ssize_t {
            errno = EIO;
            return -1;
        };
    });
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Stream read error");
    ExpectNothingChanged();
}

TEST_F(ContactsFileErrors, FileTooLargeForMemory)
{
#if defined(VELQUORN_ASAN)
    GTEST_SKIP() << "the address sanitizer ends the program on a failed allocation";
#endif
    std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
    int mode = 0;
    // In mode 1 the kernel grants allocations whatever their size, so the failure this test waits
    // for might not come.
    if (overcommit >> mode && mode == 1)
        GTEST_SKIP() << "memory is overcommitted without limit here";
    // A sparse file far larger than any memory.
    const std::string huge = dir.File("huge.csv");
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length to 4 TiB without writing any data. The cast comes before the shift
        // because 1 << 42 does not fit in an int.
        const bool sized = ::ftruncate(fd, off_t(1) << 42) == 0;
        ::close(fd);
        if (!sized)
            GTEST_SKIP() << "this file system cannot hold a sparse file of 4 TiB";
    }
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(huge, table); }),
              "Not enough memory to load file \"" + huge + "\"");
    // The folder now holds huge.csv next to the book, so the file count in ExpectNothingChanged
    // would not match.
    EXPECT_EQ(Snapshot(table), before);
}

// A save that cannot make its file names it and leaves the old file and the
// table as they were.
TEST_F(ContactsFileErrors, SaveThatCannotMakeItsFile)
{
    struct Case {
        const char *name;
        std::string file;
        std::string reason;
        mode_t bookMode;   // the old book's mode during the save
    };
    // Replacing a file by renaming another over it needs write access to the folder only, so in
    // the read-only case the refusal has to come from the book's own mode. The long name has 304
    // characters, more than the 255 bytes that common file systems allow.
    const Case cases[] = {
        {"missing folder", dir.File("no/such/folder/book.csv"), "No such file or directory", 0644},
        {"read-only file", path, "Permission denied", 0444},
        {"folder", dir.Path(), "Is a directory", 0644},
        {"name too long", dir.File(std::string(300, 'n') + ".csv"), "File name too long", 0644},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        ASSERT_EQ(::chmod(path.c_str(), tc.bookMode), 0);
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(tc.file, table); }),
                  "Cannot create file \"" + tc.file + "\". " + tc.reason);
        ExpectNothingChanged();
        ::chmod(path.c_str(), 0644);
    }
}

TEST_F(ContactsFileErrors, SaveIntoAFolderWithoutWriteAccess)
{
    // The file itself may be written, its folder may not: no new file can be
    // put beside it, so the file is written in place. The superuser may
    // write anywhere, so then the save runs in a child as an ordinary user.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // Without write access no entry can be added to the folder, but a file already in it can still
    // be opened and written. The mode is put back before the checks, so the folder can be emptied
    // afterwards.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const ScopedJournalFolder journals(::geteuid() != 0 ? ::geteuid() : 65534);
    // Gives its result as text, so the outcome can be compared in the same way whether the save
    // ran here or in a child.
    const auto save = [&] { return ErrorOf([&] { SaveContactsFile(path, table); }); };
    const std::string message = ::geteuid() != 0 ? save() : RunAsOrdinaryUser(save);
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(message, kNoError);
    EXPECT_EQ(ReadBytes(path), contacts::detail::ContactsText(table));
    // Writing in place must not leave a helper file next to the book.
    EXPECT_EQ(FilesIn(dir.Path()), 1u);
}

TEST_F(ContactsFileErrors, SaveIntoAFolderWithoutWriteAccessCreatesNothing)
{
    // A new book cannot be made there at all.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const std::string fresh = dir.File("new.csv");
    const auto save = [&] { return ErrorOf([&] { SaveContactsFile(fresh, table); }); };
    const std::string message = ::geteuid() != 0 ? save() : RunAsOrdinaryUser(save);
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(message, "Cannot create file \"" + fresh + "\". Permission denied");
    ExpectNothingChanged();
}

TEST_F(ContactsFileErrors, SaveOverAFileThatAnotherProgramHoldsOpen)
{
    // A save needs the book for itself, so here even another reader's shared lock is enough to
    // refuse it. Each lock is released at the end of its round, otherwise the second one could not
    // be taken.
    for (int how : {LOCK_SH, LOCK_EX}) {
        OtherProgramLock lock(path, how);
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }),
                  "Cannot create file \"" + path + "\". The file is being used by another program");
        ExpectNothingChanged();
    }
}

TEST_F(ContactsFileErrors, FailedWritesKeepTheOldFile)
{
    using contacts::detail::FileIo;
    struct Case {
        const char *name;
        void (*fault)(FileIo &);
    };
    // The first fault fails before a byte is written, the second after a part of them, and the
    // third only when the data is to be forced to disk. The old book must survive even the last,
    // so it cannot be given up before the flush has succeeded.
    const Case cases[] = {
        {"disk full", [](FileIo &io) { io.writev = [](int, const iovec *, int) -> ssize_t { errno = ENOSPC; return -1; }; }},
        {"short write, then nothing", [](FileIo &io) {
             io.writev = [](int fd, const iovec *pieces, int) -> ssize_t {
                 // The flag flips on each call and outlives it. The first call writes half of the
                 // first piece and returns that count, the second returns 0 without setting errno.
                 // A save that simply tried again after a short write would get no further, so it
                 // has to take 0 as a failure.
                 static bool first = true;
                 first = !first;
                 return first ? 0 : ::write(fd, pieces[0].iov_base, pieces[0].iov_len / 2);
             };
         }},
        {"flush to disk fails", [](FileIo &io) { io.fsync = [](int) { errno = EIO; return -1; }; }},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const ScopedFileIo fault(tc.fault);
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), "Stream write error");
        ExpectNothingChanged();
    }
}

TEST_F(ContactsFileErrors, FileSizeLimitKeepsTheOldFile)
{
    // A real failing write: the file may not grow past 10 bytes.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
    // error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary user may raise the soft
    // one again afterwards.
    tiny.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The column titles alone take more than 10 bytes, so this save must hit the limit. The limit
    // and the handler are restored before the checks, so that the test's own output is not cut off
    // by them.
    const std::string message = ErrorOf([&] { SaveContactsFile(path, table); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(message, "Stream write error");
    ExpectNothingChanged();
}
