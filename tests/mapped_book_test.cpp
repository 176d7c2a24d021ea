// Large books mapped under a lease: whatever another program does to the
// file after the load, the table keeps what it loaded, or, where its bytes
// cannot be kept, says so rather than save zeroes.

#include "BookText.h"
#include "ChildProcess.h"
#include "ContactsErrors.h"
#include "ContactsFile.h"
#include "ContactsFileCases.h"
#include "Seams.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"
#include "detail/MappedBook.h"
#include "detail/Settings.h"
#include "detail/TableAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using contacts::LoadContactsFile;
using contacts::SaveContactsFile;
using contacts::detail::BookState;
using contacts::detail::TableAccess;

// Lines of the shapes a load tells apart: bare, quoted, and with doubled
// quotes, which a mapped book's parser must not unquote in place.
std::string Book(const std::string &name, std::size_t size = 200000)
{
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 1; bytes.size() < size; ++r)
        bytes += name + std::to_string(r) + (r % 2 ? ",\"de \"\"Vries\"\"\"" : ",de Vries")
                 + ",\"Kerkstraat 1\",Utrecht,\"1234 AB\",030-1234567,\n";
    return bytes;
}

// What a table holds, and what a save writes, once it has loaded bytes.
struct Loaded
{
    std::vector<std::vector<std::string>> rows;
    std::string text;
};

Loaded FromMemory(const std::string &bytes)
{
    TContactTable table;
    ShowTitles(table);
    contacts::detail::LoadContactsBytes(bytes, table);
    return {AllRows(table), contacts::detail::ContactsText(table)};
}

// What another program does to the book; change says whether it could.
void ByAnotherProgram(const std::function<bool()> &change)
{
    EXPECT_EQ(RunInChild([&] { return std::string(change() ? "done" : "the change failed"); }), "done");
}

// Whether the book at path is mapped when loaded in parts: not on a file
// system without leases, nor on a kernel before 5.14.
bool MappedHere(const std::string &path)
{
    const ScopedPartedReading parted(0, 4096);
    TContactTable probe;
    LoadContactsFile(path, probe);
    return TableAccess::BytesState(probe) == BookState::kHeld;
}

// Where the book that bytes were loaded from into table begins in memory,
// found from the line of its second contact, named name + "2", which
// needs no unquoting: its row points into the mapping.
const char *BookStart(const TContactTable &table, const std::string &bytes, const std::string &name)
{
    using contacts::detail::Row;
    const Row &second = TableAccess::Rows(table)[2];
    if (!(second.flags & (Row::kLine | Row::kSlices)))
        return nullptr;
    const char *const line = second.flags & Row::kLine
                                 ? second.data
                                 : reinterpret_cast<const contacts::detail::SlicedLine *>(second.data)->line;
    const std::size_t offset = bytes.find("\n" + name + "2,") + 1;
    if (std::string_view(line, name.size() + 2) != name + "2,")
        return nullptr;
    return line - offset;
}

class MappedBookTest : public ContactsFileTest
{
protected:
    void SetUp() override
    {
        ShowTitles(table);
        WriteBytes(path, bytes);
        if (!MappedHere(path))
            GTEST_SKIP() << "large books are not mapped here: no leases on this file system, or a kernel before 5.14";
    }

    // Every file read in parts, and so mapped where it can be.
    const ScopedPartedReading parted{0, 4096};
    const std::string bytes = Book("Jan");
    const Loaded expected = FromMemory(bytes);
    TContactTable table;
};

struct Change
{
    const char *name;
    bool (*change)(const std::string &path);
};

const Change kChanges[] = {
    {"written over", [](const std::string &path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         const bool written = ::pwrite(fd, "Piet", 4, 200) == 4;
         return ::close(fd) == 0 && written;
     }},
    {"emptied", [](const std::string &path) { return ::close(::open(path.c_str(), O_WRONLY | O_TRUNC)) == 0; }},
    {"shortened", [](const std::string &path) { return ::truncate(path.c_str(), 1000) == 0; }},
    {"emptied and written again", [](const std::string &path) {
         WriteBytes(path, Book("Kees"));
         return ReadBytes(path) == Book("Kees");
     }},
};

// The table keeps the book as it was loaded, and a save writes it so: the
// book is copied into memory of its own before the other program may go on
// (it waits for that; were the copy not made first, it would wait for the
// system's lease time, longer than the child is given).
TEST_F(MappedBookTest, AnotherProgramChangingTheFileLeavesTheTableAsLoaded)
{
    for (const Change &c : kChanges) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, bytes);
        TContactTable loaded;
        ShowTitles(loaded);
        LoadContactsFile(path, loaded);
        EXPECT_EQ(TableAccess::BytesState(loaded), BookState::kHeld);
        ByAnotherProgram([&] { return c.change(path); });
        EXPECT_EQ(TableAccess::BytesState(loaded), BookState::kCopied);
        EXPECT_TRUE(AllRows(loaded) == expected.rows);
        const std::string copy = dir.File("copy.csv");
        SaveContactsFile(copy, loaded);
        EXPECT_EQ(ReadBytes(copy), expected.text);
    }
}

// The system's answer for a file whose owner is another user.
int RefusedLease(int fd, int command, int flags)
{
    if (command == F_SETLEASE && flags == F_RDLCK) {
        errno = EACCES;
        return -1;
    }
    return ::fcntl(fd, command, flags);
}

// A book that cannot be leased is read into memory, as a small one is: a
// change to its file after the load does not reach the table either.
TEST_F(MappedBookTest, ABookThatCannotBeLeasedIsReadIntoMemory)
{
    struct Case
    {
        const char *name;
        int (*fcntl)(int fd, int command, int flags);
        bool openForWriting;
    };
    const Case cases[] = {
        {"another program has it open for writing", nullptr, true},
        {"the lease is refused (another user's file)", RefusedLease, false},
    };
    // Where the mapping was tried: the region it reserved.
    static void *s_region;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, bytes);
        const int writer = c.openForWriting ? ::open(path.c_str(), O_WRONLY) : -1;
        TContactTable loaded;
        ShowTitles(loaded);
        {
            s_region = nullptr;
            const ScopedFileIo io([&](contacts::detail::FileIo &seam) {
                if (c.fcntl)
                    seam.fcntl = c.fcntl;
                seam.mmap = [](void *address, size_t length, int protection, int flags, int fd, off_t offset) {
                    void *const mapped = ::mmap(address, length, protection, flags, fd, offset);
                    if (!address && (flags & MAP_ANONYMOUS) && (flags & MAP_NORESERVE))
                        s_region = mapped;
                    return mapped;
                };
            });
            LoadContactsFile(path, loaded);
        }
        if (writer >= 0)
            ::close(writer);
        EXPECT_EQ(TableAccess::BytesState(loaded), BookState::kNotMapped);
        // Nothing is left of the mapping tried (a bus error there would be
        // taken for a lost page of a book).
        ASSERT_NE(s_region, nullptr);
        EXPECT_EQ(contacts::detail::StateOfBook(static_cast<const char *>(s_region)), BookState::kNotMapped);
        ByAnotherProgram([&] {
            WriteBytes(path, Book("Kees"));
            return true;
        });
        EXPECT_TRUE(AllRows(loaded) == expected.rows);
    }
    // Nor does a book that could not be mapped keep a place: after more
    // refusals than the books mapped at once, a book is mapped again.
    using Patch = void (*)(contacts::detail::FileIo &io);
    const std::pair<const char *, Patch> refusals[] = {
        {"the lease", [](contacts::detail::FileIo &io) { io.fcntl = RefusedLease; }},
        {"the room for the mapping", [](contacts::detail::FileIo &io) {
             io.mmap = [](void *address, size_t length, int protection, int flags, int fd, off_t offset) {
                 if (!address && (flags & MAP_NORESERVE)) {
                     errno = ENOMEM;
                     return MAP_FAILED;
                 }
                 return ::mmap(address, length, protection, flags, fd, offset);
             };
         }},
    };
    WriteBytes(path, bytes);
    for (const auto &[name, patch] : refusals) {
        SCOPED_TRACE(std::string("refused: ") + name);
        for (int i = 0; i < 100; ++i) {
            TContactTable refused;
            const ScopedFileIo io(patch);
            LoadContactsFile(path, refused);
            ASSERT_EQ(TableAccess::BytesState(refused), BookState::kNotMapped);
        }
        TContactTable mapped;
        LoadContactsFile(path, mapped);
        EXPECT_EQ(TableAccess::BytesState(mapped), BookState::kHeld);
    }
}

// Pages that can neither stay nor be copied read as zeroes instead of
// ending the program; the book is lost, and a save of its table fails and
// leaves the file as it was. They are lost when the book cannot be copied
// as its lease breaks (no memory for the copy, or no moving it into the
// mapping's place), or when a page cannot be read
// again while the lease holds (a failed disk: here a lease that only seems
// to hold, and a file shortened under it).
TEST_F(MappedBookTest, PagesThatCannotBeKeptLoseTheBookAndFailItsSave)
{
    struct Case
    {
        const char *name;
        void (*patch)(contacts::detail::FileIo &io);
        // Whether the book is lost as the lease breaks, or only once the
        // page is read.
        bool lostAtOnce;
    };
    const Case cases[] = {
        {"no memory for the copy", [](contacts::detail::FileIo &io) {
             io.mmap = [](void *address, size_t length, int protection, int flags, int fd, off_t offset) {
                 // The copy's memory, not the mapping's room.
                 if (!address && (flags & MAP_ANONYMOUS) && !(flags & MAP_NORESERVE)) {
                     errno = ENOMEM;
                     return MAP_FAILED;
                 }
                 return ::mmap(address, length, protection, flags, fd, offset);
             };
         }, true},
        {"the copy cannot take the mapping's place", [](contacts::detail::FileIo &io) {
             io.mremap = [](void *, size_t, void *) {
                 errno = ENOMEM;
                 return MAP_FAILED;
             };
         }, true},
        {"a page lost while the lease holds", [](contacts::detail::FileIo &io) {
             io.fcntl = [](int fd, int command, int flags) {
                 if (command == F_SETLEASE && flags == F_RDLCK)
                     return 0;
                 if (command == F_GETLEASE)
                     return F_RDLCK;
                 return ::fcntl(fd, command, flags);
             };
         }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, bytes);
        TContactTable loaded;
        ShowTitles(loaded);
        const ScopedFileIo fault(c.patch);
        LoadContactsFile(path, loaded);
        ASSERT_EQ(TableAccess::BytesState(loaded), BookState::kHeld);
        ByAnotherProgram([&] { return ::truncate(path.c_str(), 0) == 0; });
        EXPECT_EQ(TableAccess::BytesState(loaded), c.lostAtOnce ? BookState::kLost : BookState::kHeld);
        // Every row is read, on pages past the file's new end.
        std::size_t zeroes = 0;
        for (int r = 1; r < loaded.RowCount(); ++r)
            for (int col = 0; col < loaded.ColCount(); ++col)
                zeroes += std::string(loaded.CellView(col, r)).find('\0') != std::string::npos;
        EXPECT_GT(zeroes, 0u);
        EXPECT_EQ(TableAccess::BytesState(loaded), BookState::kLost);
        const std::string copy = dir.File("copy.csv");
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(copy, loaded); }), "Stream read error");
        EXPECT_NE(::access(copy.c_str(), F_OK), 0);
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, loaded); }), "Stream read error");
        EXPECT_EQ(ReadBytes(path), "");
    }
}

// A mapped book whose pages cannot be read, or whose file changed before
// the lease held, fails to load and leaves the table as it was.
TEST_F(MappedBookTest, AReadErrorOrAChangeBeforeTheLeaseFailsTheLoad)
{
    static std::string s_path;
    s_path = path;
    struct Case
    {
        const char *name;
        void (*patch)(contacts::detail::FileIo &io);
    };
    const Case cases[] = {
        {"a page cannot be read", [](contacts::detail::FileIo &io) {
             io.madvise = [](void *address, size_t length, int advice) {
                 static std::atomic<int> reads{0};
                 if (advice == MADV_POPULATE_READ && ++reads == 5) {
                     errno = EIO;
                     return -1;
                 }
                 return ::madvise(address, length, advice);
             };
         }},
        {"the file grew before the lease", [](contacts::detail::FileIo &io) {
             io.fcntl = [](int fd, int command, int flags) {
                 if (command == F_SETLEASE && flags == F_RDLCK) {
                     const int writer = ::open(s_path.c_str(), O_WRONLY | O_APPEND);
                     EXPECT_EQ(::write(writer, "x\n", 2), 2);
                     ::close(writer);
                 }
                 return ::fcntl(fd, command, flags);
             };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, bytes);
        table.SetCell(0, 1, "Blijft");
        const auto before = AllRows(table);
        {
            const ScopedFileIo fault(c.patch);
            EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Stream read error");
        }
        EXPECT_TRUE(AllRows(table) == before);
    }
}

// A table that lets go of its mapped book gives its place back: the
// library keeps a fixed number of them at once, and a hundred loads in turn
// are all mapped.
TEST_F(MappedBookTest, ATableThatLetsGoOfItsBookGivesItsPlaceBack)
{
    for (int i = 0; i < 100; ++i) {
        TContactTable loaded;
        LoadContactsFile(path, loaded);
        ASSERT_EQ(TableAccess::BytesState(loaded), BookState::kHeld) << "load " << i;
    }
}

// What of the mappings of the file at path is this process's own memory:
// pages written since they were mapped, which became copies, in KiB.
std::size_t CopiedKiB(const std::string &path)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool ofFile = false;
    std::size_t kib = 0;
    while (std::getline(smaps, line)) {
        std::istringstream words(line);
        std::string first, perms, offset, device, inode, name;
        words >> first >> perms >> offset >> device >> inode >> name;
        if (first.find('-') != std::string::npos && !perms.empty() && perms.size() == 4)
            ofFile = name == path;
        else if (ofFile && first == "Anonymous:")
            kib += std::stoul(perms);
    }
    return kib;
}

// A load writes nothing into a mapped book's pages, each of which would
// become a copy of its own (the fresh memory the mapping is there to save):
// lines whose doubled quotes the rules unquote are unquoted from a copy of
// the line, and only the page past the text's end gets the line end a load
// writes there.
TEST_F(MappedBookTest, ALoadWritesNothingIntoTheMappedPages)
{
    LoadContactsFile(path, table);
    ASSERT_EQ(TableAccess::BytesState(table), BookState::kHeld);
    EXPECT_LE(CopiedKiB(path), 8u);
    EXPECT_TRUE(AllRows(table) == expected.rows);
}

// A book of a huge page or more is mapped at a multiple of one, where the
// system maps the blocks of 2 MiB it holds files in whole; what is around
// that place is given back, and the book reads as loaded.
TEST_F(MappedBookTest, ALargeBookIsMappedAtAMultipleOfAHugePage)
{
    const std::string large = Book("Piet", std::size_t(5) << 20);
    WriteBytes(path, large);
    LoadContactsFile(path, table);
    ASSERT_EQ(TableAccess::BytesState(table), BookState::kHeld);
    EXPECT_TRUE(AllRows(table) == FromMemory(large).rows);
    const char *const start = BookStart(table, large, "Piet");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % (std::size_t(2) << 20), 0u);

#if !defined(VELQUORN_ASAN) && !defined(VELQUORN_TSAN)
    // The room around the aligned place is given back: loads in turn take
    // no more of the address space than the first ones did. (The
    // sanitizers' own allocators keep what is freed for a while.)
    const auto taken = [] {
        std::ifstream maps("/proc/self/maps");
        std::string range;
        std::size_t bytes = 0;
        while (maps >> range) {
            const std::size_t dash = range.find('-');
            bytes += std::stoul(range.substr(dash + 1), nullptr, 16) - std::stoul(range.substr(0, dash), nullptr, 16);
            maps.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        return bytes;
    };
    const auto loads = [&](int count) {
        for (int i = 0; i < count; ++i) {
            TContactTable again;
            LoadContactsFile(path, again);
            ASSERT_EQ(TableAccess::BytesState(again), BookState::kHeld);
        }
    };
    // The load's threads share the heaps there are: a thread that finds them
    // all busy would make one more, of 64 MiB.
    ::mallopt(M_ARENA_MAX, 1);
    loads(10);
    const std::size_t before = taken();
    loads(40);
    EXPECT_LT(taken(), before + (std::size_t(16) << 20));
#endif
}

// A line whose "" are empty fields, not quotes inside a text, needs no
// unquoting: its row borrows the mapped bytes as a book read into memory
// does, and takes no more memory (a book exported with every empty field
// quoted would otherwise take twice its size).
TEST_F(MappedBookTest, EmptyQuotedFieldsBorrowTheMappedBytes)
{
    std::string quoted = kHeaderLine + "\r\n";
    for (int r = 1; quoted.size() < 200000; ++r)
        quoted += "\"Jan" + std::to_string(r) + "\",\"\",\"Laan 1\",\"\",\"\",\"\",\"\"\r\n";
    WriteBytes(path, quoted);
    LoadContactsFile(path, table);
    ASSERT_EQ(TableAccess::BytesState(table), BookState::kHeld);
    TContactTable read;
    ShowTitles(read);
    {
        const ScopedValue<bool> intoMemory(contacts::detail::Settings().mapBooks, false);
        LoadContactsFile(path, read);
    }
    EXPECT_TRUE(AllRows(table) == AllRows(read));
    EXPECT_EQ(table.MemoryUsage(), read.MemoryUsage());
    EXPECT_EQ(table.GetCell(0, 7), "Jan7");
    EXPECT_EQ(table.GetCell(1, 7), "");
}

// A save over the mapped book writes what the table holds. One that
// replaces the file leaves the table the old file, which no name leads to
// any more, and its lease; one that rewrites the file in place (it has a
// second name) has the table copy the book first, as it writes into the
// bytes it writes from.
TEST_F(MappedBookTest, ASaveOverTheMappedBookWritesTheTable)
{
    TContactTable edited;
    ShowTitles(edited);
    contacts::detail::LoadContactsBytes(bytes, edited);
    edited.SetCell(0, 2, "Piet");
    const std::string link = dir.File("link.csv");
    // Another book, mapped all along: only the saved one is let go of.
    const std::string otherPath = dir.File("other.csv");
    WriteBytes(otherPath, Book("Kees"));
    TContactTable other;
    LoadContactsFile(otherPath, other);
    ASSERT_EQ(TableAccess::BytesState(other), BookState::kHeld);
    enum class Way { kReplaced, kSecondName, kRenameRefused, kNoProc };
    struct Case
    {
        const char *name;
        Way way;
        BookState after;
    };
    const Case cases[] = {
        {"replaced", Way::kReplaced, BookState::kHeld},
        {"in place: a second name", Way::kSecondName, BookState::kCopied},
        {"in place: the rename refused", Way::kRenameRefused, BookState::kCopied},
        {"in place, reopened by its name (no /proc)", Way::kNoProc, BookState::kCopied},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(link.c_str());
        WriteBytes(path, bytes);
        if (c.way == Way::kSecondName || c.way == Way::kNoProc) {
            ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
        }
        TContactTable loaded;
        ShowTitles(loaded);
        LoadContactsFile(path, loaded);
        ASSERT_EQ(TableAccess::BytesState(loaded), BookState::kHeld);
        loaded.SetCell(0, 2, "Piet");
        {
            const ScopedFileIo io([&](contacts::detail::FileIo &seam) {
                if (c.way == Way::kRenameRefused)
                    seam.rename = [](const char *, const char *) {
                        errno = EBUSY;
                        return -1;
                    };
                if (c.way == Way::kNoProc)
                    seam.open = [](const char *name, int flags, mode_t mode) {
                        if (std::strncmp(name, "/proc/self/fd/", 14) == 0) {
                            errno = ENOENT;
                            return -1;
                        }
                        return ::open(name, flags, mode);
                    };
            });
            SaveContactsFile(path, loaded);
        }
        EXPECT_EQ(ReadBytes(path), contacts::detail::ContactsText(edited));
        if (c.way == Way::kSecondName || c.way == Way::kNoProc) {
            EXPECT_EQ(ReadBytes(link), contacts::detail::ContactsText(edited));
        }
        EXPECT_TRUE(AllRows(loaded) == AllRows(edited));
        EXPECT_EQ(TableAccess::BytesState(loaded), c.after);
        EXPECT_EQ(TableAccess::BytesState(other), BookState::kHeld);
    }
}

// The mapped book is opened for reading only, and a save still refuses a
// file that the user may not write, with the same message.
TEST_F(MappedBookTest, ASaveRefusesAMappedBookTheUserMayNotWrite)
{
    LoadContactsFile(path, table);
    ASSERT_EQ(TableAccess::BytesState(table), BookState::kHeld);
    const ScopedFileIo io([](contacts::detail::FileIo &seam) {
        seam.faccessat = [](int dir, const char *name, int mode, int flags) {
            if (mode == W_OK && (flags & AT_EMPTY_PATH)) {
                errno = EACCES;
                return -1;
            }
            return ::faccessat(dir, name, mode, flags);
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }),
              "Cannot create file \"" + path + "\". Permission denied");
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(TableAccess::BytesState(table), BookState::kHeld);
}

// Where the handler of a bus error that is not the library's went.
char g_mark[4096];

[[noreturn]] void Mark(const char *where)
{
    const int fd = ::open(g_mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        ::write(fd, where, std::strlen(where));
        ::close(fd);
    }
    ::_exit(3);
}

// A bus error outside every mapped book (here past the end of another
// file's mapping) is not the library's: it goes to the handler the program
// had before, or ends the program as it would have without one.
TEST(MappedBookFaults, ABusErrorElsewhereGoesWhereItWentBefore)
{
#if defined(VELQUORN_TSAN)
    GTEST_SKIP() << "the thread sanitizer starts no threads in a child of a process with threads, as a load does";
#endif
    TempDir dir;
    const std::string book = dir.File("book.csv");
    const std::string other = dir.File("other");
    const std::string mark = dir.File("mark");
    WriteBytes(book, Book("Jan"));
    // Asked in a child: each child below must install the library's handler
    // itself, after its own.
    if (RunInChild([&] { return std::string(MappedHere(book) ? "mapped" : "not mapped"); }) != "mapped")
        GTEST_SKIP() << "large books are not mapped here: no leases on this file system, or a kernel before 5.14";
    std::strncpy(g_mark, mark.c_str(), sizeof g_mark - 1);
    enum class Before { kNone, kWithInfo, kPlain };
    // A fault in a mapping of another file, in one placed where a book was
    // mapped before its table let go of it, or a SIGBUS the process sends
    // itself.
    enum class Error { kElsewhere, kWhereABookWas, kSent };
    struct Case
    {
        const char *name;
        Before before;
        const char *marked;
        Error error;
    };
    const Case cases[] = {
        {"no handler before", Before::kNone, "", Error::kElsewhere},
        {"a handler taking the signal's details", Before::kWithInfo, "with details", Error::kElsewhere},
        {"a plain handler", Before::kPlain, "plain", Error::kElsewhere},
        {"where a book was, no handler before", Before::kNone, "", Error::kWhereABookWas},
        {"sent by a program, no handler before", Before::kNone, "", Error::kSent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(mark.c_str());
        WriteBytes(other, std::string(8192, 'x'));
        const std::string result = RunInChild([&]() -> std::string {
            struct sigaction action = {};
            sigemptyset(&action.sa_mask);
            if (c.before == Before::kWithInfo) {
                action.sa_flags = SA_SIGINFO;
                action.sa_sigaction = [](int, siginfo_t *, void *) { Mark("with details"); };
                ::sigaction(SIGBUS, &action, nullptr);
            } else if (c.before == Before::kPlain) {
                action.sa_handler = [](int) { Mark("plain"); };
                ::sigaction(SIGBUS, &action, nullptr);
            }
            const ScopedPartedReading parted(0, 4096);
            auto table = std::make_unique<TContactTable>();
            LoadContactsFile(book, *table);
            if (TableAccess::BytesState(*table) != BookState::kHeld)
                return "the book is not mapped";
            if (c.error == Error::kSent) {
                ::raise(SIGBUS);
                return "went on";
            }
            void *place = nullptr;
            if (c.error == Error::kWhereABookWas) {
                place = const_cast<char *>(BookStart(*table, Book("Jan"), "Jan"));
                table.reset();
            }
            const int fd = ::open(other.c_str(), O_RDWR);
            const auto *bytes = static_cast<const volatile char *>(
                ::mmap(place, 8192, PROT_READ, MAP_SHARED | (place ? MAP_FIXED_NOREPLACE : 0), fd, 0));
            if (bytes == MAP_FAILED || (place && bytes != place) || ::ftruncate(fd, 0) != 0)
                return "no mapping to fault on";
            return bytes[5000] == 'x' ? "read the old byte" : "went on";
        });
        if (c.before == Before::kNone) {
            EXPECT_NE(result.find("(the child was ended by signal"), std::string::npos) << result;
        } else {
            EXPECT_EQ(result, "(the child failed: )");
            EXPECT_EQ(ReadBytes(mark), c.marked);
        }
    }
}

} // namespace
