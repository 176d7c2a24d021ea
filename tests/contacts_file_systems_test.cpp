// Loading from real file systems: pipes and FIFOs are streams, and a source
// that never ends, takes more memory than the process may have, has more
// lines than a table holds, or changes while it is read is refused.

#include "BookText.h"
#include "ChildProcess.h"
#include "FileSystemCases.h"
#include "ContactsErrors.h"
#include "ContactsError.h"
#include "ContactsFile.h"
#include "Seams.h"
#include "TempDir.h"
#include "detail/MemoryBudget.h"
#include "detail/PartedRead.h"
#include "detail/SaveTarget.h"
#include "detail/Journal.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using contacts::ContactsError;
using contacts::LoadContactsFile;
using contacts::SaveContactsFile;
using contacts::TContactTable;
using contacts::detail::FileIo;

namespace {

// The address space the process has now, and extra bytes more: a limit that
// leaves a test little room to grow.
std::size_t AddressSpaceNowAnd(std::size_t extra)
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + extra;
}

// A control group's limit bounds a load as the machine's free memory does:
// what the process's group and those above it still allow, in either kind
// of hierarchy.
TEST(CgroupMemoryLeft, TheLeastThatTheGroupsAboveTheProcessAllow)
{
    struct Case {
        const char *name;
        const char *self;
        std::vector<std::pair<std::string, std::string>> files;
        std::size_t left;
    };
    const Case cases[] = {
        {"no limit", "0::/user/app\n", {{"user/app/memory.max", "max"}, {"user/app/memory.current", "5000"}}, SIZE_MAX},
        {"the process's own group", "0::/user/app\n",
         {{"user/app/memory.max", "100000"}, {"user/app/memory.current", "30000"}}, 70000},
        {"a group above it, fuller", "0::/user/app\n",
         {{"user/app/memory.max", "100000"}, {"user/app/memory.current", "30000"},
          {"user/memory.max", "200000"}, {"user/memory.current", "190000"}}, 10000},
        {"a group over its limit", "0::/app\n", {{"app/memory.max", "1000"}, {"app/memory.current", "2000"}}, 0},
        {"the first hierarchy's memory controller", "4:memory:/app\n3:cpu,cpuacct:/\n",
         {{"memory/app/memory.limit_in_bytes", "800000"}, {"memory/app/memory.usage_in_bytes", "300000"}}, 500000},
        {"a group that is not there", "0::/gone\n", {}, SIZE_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        WriteBytes(root.File("self"), c.self);
        for (const auto &[name, value] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(root.File(name)).parent_path());
            WriteBytes(root.File(name), value + "\n");
        }
        EXPECT_EQ(contacts::detail::CgroupMemoryLeft(root.Path(), root.File("self")), c.left);
    }
}

// A FIFO with a slow reader carries the whole book, and one with a slow
// writer loads whole; without a reader a save fails at once.
TEST_F(FileSystemTest, FifosAreStreams)
{
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string bytes = "h\r\n";
    while (bytes.size() < 300000)
        bytes += "Jan,\"de Vries\",\"a, b\",x,\"1234 AB\",,j@x.nl\r\n";
    TContactTable big;
    contacts::detail::LoadContactsBytes(bytes, big);
    const std::string expected = contacts::detail::ContactsText(big);

    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(fifo, big); }),
              "Cannot create file \"" + fifo + "\". No such device or address");

    {
        SCOPED_TRACE("slow reader");
        // Both ends, so that opening never waits; only the save writes.
        const int end = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(end, 0);
        std::string got;
        std::thread reader([&] {
            char buffer[4096];
            while (got.size() < expected.size()) {
                const ssize_t n = ::read(end, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(fifo, big); }), kNoError);
        reader.join();
        ::close(end);
        EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    }
    {
        SCOPED_TRACE("slow writer");
        const int end = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(end, 0);
        std::thread writer([&] {
            for (std::size_t done = 0; done < expected.size();) {
                const ssize_t n = ::write(end, expected.data() + done, std::min<std::size_t>(1000, expected.size() - done));
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ::close(end);
        });
        TContactTable loaded;
        EXPECT_EQ(ErrorOf([&] { LoadContactsFile(fifo, loaded); }), kNoError);
        writer.join();
        EXPECT_EQ(loaded.RowCount(), big.RowCount());
        EXPECT_EQ(contacts::detail::ContactsText(loaded).substr(expected.find('\n')),
                  expected.substr(expected.find('\n')));
    }
}

TEST_F(FileSystemTest, SaveToAFullDevice)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile("/dev/full", table); }), "Stream write error");
}

// Loads that would take all the machine's memory stop when it runs short: a
// source without end, and a file of nothing but line ends, every one of them
// a row that needs many times its byte. Each runs in a child whose address
// space is what it has now and a little more.
TEST_F(FileSystemTest, LoadsThatWouldTakeAllMemoryStopPolitely)
{
#if defined(VELQUORN_ASAN) || defined(VELQUORN_TSAN)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot run under a limit on the address space";
#endif
    std::ofstream(path, std::ios::binary) << std::string(std::size_t(48) << 20, '\n');
    for (const std::string &source : {std::string("/dev/zero"), path}) {
        SCOPED_TRACE(source);
        if (::access(source.c_str(), R_OK) != 0) {
            ADD_FAILURE() << "cannot read " << source;
            continue;
        }
        const std::string message = RunInChild([&]() -> std::string {
            const std::size_t most = AddressSpaceNowAnd(std::size_t(256) << 20);
            const struct rlimit limit = {most, most};
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                return "(cannot limit the address space)";
            TContactTable table;
            return ErrorOf([&] { LoadContactsFile(source, table); });
        }, 60);
        EXPECT_EQ(message, "Not enough memory to load file \"" + source + "\"");
    }
}

// A save whose text cannot get the memory it needs, in whichever of the
// parts made at once, says so and writes nothing, rather than a text with
// a part missing.
TEST_F(FileSystemTest, ASaveThatRunsShortOfMemoryForItsTextSaysSo)
{
#if defined(VELQUORN_ASAN) || defined(VELQUORN_TSAN)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot run under a limit on the address space";
#endif
    std::string bytes = "h\r\n";
    for (int r = 1; r <= 5000; ++r)
        bytes += "a" + std::to_string(r) + ",b,c,d,e,f,g\r\n";
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string saved = dir.File("saved.csv");
    const std::string message = RunInChild([&]() -> std::string {
        TContactTable table;
        LoadContactsFile(path, table);
        // A line near the end that no buffer holds: it gets one of its own.
        table.SetCell(3, 4900, std::string(std::size_t(48) << 20, '"'));
        const ScopedValue<std::size_t> smallParts(contacts::detail::Settings().rowsPerWriter, 64);
        const ScopedFileIo processors = ScopedEightProcessors();
        const std::size_t most = AddressSpaceNowAnd(std::size_t(16) << 20);
        const struct rlimit limit = {most, most};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return "(cannot limit the address space)";
        return ErrorOf([&] { SaveContactsFile(saved, table); });
    }, 60);
    EXPECT_EQ(message, "Not enough memory to save file \"" + saved + "\"");
    EXPECT_FALSE(std::filesystem::exists(saved));
}

TEST_F(FileSystemTest, AFileThatChangesWhileItIsReadIsRefused)
{
    struct Case {
        const char *name;
        ssize_t (*read)(int, void *, size_t);
    };
    static std::string book;
    book = path;
    const Case cases[] = {
        {"grows", [](int fd, void *buffer, size_t count) -> ssize_t {
             if (::lseek(fd, 0, SEEK_CUR) == 0)
                 std::ofstream(book, std::ios::binary | std::ios::app) << std::string(20000, 'x') << "\r\n";
             return ::read(fd, buffer, count);
         }},
        {"is truncated", [](int fd, void *buffer, size_t count) -> ssize_t {
             if (::lseek(fd, 0, SEEK_CUR) == 0)
                 ::truncate(book.c_str(), 5);
             return ::read(fd, buffer, count);
         }},
        {"is cut short after the first read", [](int fd, void *buffer, size_t count) -> ssize_t {
             const ssize_t n = ::read(fd, buffer, std::min<size_t>(count, 10));
             ::truncate(book.c_str(), 10);
             return n;
         }},
        // Another program writes the same number of bytes over it: only its
        // times tell (set later here, as a clock's tick may pass unseen).
        {"is rewritten in place to the same size", [](int fd, void *buffer, size_t count) -> ssize_t {
             if (::lseek(fd, 0, SEEK_CUR) == 0) {
                 const int other = ::open(book.c_str(), O_WRONLY);
                 const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
                 if (other >= 0) {
                     (void)!::pwrite(other, "X", 1, 3);
                     ::futimens(other, later);
                     ::close(other);
                 }
             }
             return ::read(fd, buffer, count);
         }},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        std::string bytes = "h\r\n";
        for (int r = 0; r < 2000; ++r)
            bytes += "a,b,c,d,e,f,g\r\n";
        WriteBytes(path, bytes);
        const std::string before = contacts::detail::ContactsText(table);
        const ScopedFileIo fault([&](FileIo &io) { io.read = tc.read; });
        EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Stream read error");
        EXPECT_EQ(contacts::detail::ContactsText(table), before);
    }
}

// A load in which one call through the file seam fails (EIO), for every
// call there is, one at a time, read whole or in parts: it either gives
// exactly the book's rows, or fails with the library's message and leaves
// the table as it was.
TEST_F(FileSystemTest, ALoadWithAFailingCall)
{
    std::string bytes = "h\r\n";
    for (int r = 0; r < 4000; ++r)
        bytes += "Jan,de Vries," + std::to_string(r) + ",Plaats,\"1234 AB\",0101234567,jan@example.nl\r\n";
    WriteBytes(path, bytes);
    TContactTable expected;
    contacts::detail::LoadContactsBytes(bytes, expected);
    const std::string rows = contacts::detail::ContactsText(expected);
    const std::string before = contacts::detail::ContactsText(table);
    for (const bool parted : {false, true}) {
        SCOPED_TRACE(parted ? "read in parts" : "read whole");
        std::optional<ScopedPartedReading> parts;
        if (parted)
            parts.emplace(4096, 16384);
        int calls = 0;
        {
            const SeamFault count(-1, 0);
            TContactTable loaded;
            ASSERT_EQ(ErrorOf([&] { LoadContactsFile(path, loaded); }), kNoError);
            calls = SeamFault::Calls();
        }
        ASSERT_GT(calls, 3);
        for (int k = 0; k < calls; ++k) {
            TContactTable loaded;
            contacts::detail::LoadContactsBytes(before, loaded);
            const std::string untouched = contacts::detail::ContactsText(loaded);
            std::string error;
            std::string failed;
            {
                const SeamFault fault(k, EIO);
                error = ErrorOf([&] { LoadContactsFile(path, loaded); });
                failed = SeamFault::Failed();
            }
            SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls) + " failed, " + failed + ": "
                         + error);
            if (error == kNoError) {
                EXPECT_EQ(contacts::detail::ContactsText(loaded), rows);
            } else {
                EXPECT_TRUE(error == "Stream read error" || error.rfind("Cannot open file \"" + path + "\". ", 0) == 0
                            || error.rfind("The journal ", 0) == 0)
                    << error;
                EXPECT_EQ(contacts::detail::ContactsText(loaded), untouched);
            }
            EXPECT_EQ(ReadBytes(path), bytes);
            if (HasFailure())
                return;
        }
    }
}

// Another program that rewrites a book in place to the same size and puts
// its modification time back (as rsync and tar leave a file) still changes
// its change time: the load is refused, read whole or in parts.
TEST_F(FileSystemTest, AFileRewrittenWithItsTimePutBackIsRefused)
{
    static std::string book;
    // The parts' threads read at once: the first read to come makes the change.
    static std::atomic<bool> changed;
    book = path;
    const auto change = [] {
        if (changed.exchange(true))
            return;
        struct stat st;
        const int other = ::open(book.c_str(), O_WRONLY);
        if (other < 0 || ::fstat(other, &st) != 0)
            return;
        (void)!::pwrite(other, "X", 1, 3);
        const timespec back[2] = {st.st_atim, st.st_mtim};
        ::futimens(other, back);
        ::close(other);
    };
    static decltype(+change) changeOnce;
    changeOnce = change;
    for (const bool parted : {false, true}) {
        SCOPED_TRACE(parted ? "read in parts" : "read whole");
        std::string bytes = "h\r\n";
        for (int r = 0; r < 20000; ++r)
            bytes += "a,b,c,d,e,f,g\r\n";
        WriteBytes(path, bytes);
        changed = false;
        const ScopedPartedReading reading(parted ? 0 : SIZE_MAX, 4096);
        const ScopedFileIo fault([](FileIo &io) {
            io.read = [](int fd, void *buffer, size_t count) {
                changeOnce();
                return ::read(fd, buffer, count);
            };
            io.pread = [](int fd, void *buffer, size_t count, off_t offset) {
                changeOnce();
                return ::pread(fd, buffer, count, offset);
            };
        });
        const std::string before = contacts::detail::ContactsText(table);
        EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Stream read error");
        EXPECT_TRUE(changed);
        EXPECT_EQ(contacts::detail::ContactsText(table), before);
    }
}

// Also when the file is read in parts and the parts' threads, parsing
// ahead, are the first to find more lines than a table holds.
TEST_F(FileSystemTest, MoreLinesThanATableHoldsAreSaidSo)
{
    std::string many = "h\r\n";
    for (int i = 0; i < 2000; ++i)
        many += std::to_string(i) + ",\"x \"\"y\"\"\"\r\n";
    const std::string before = contacts::detail::ContactsText(table);
    const ScopedValue<std::size_t> restore(contacts::detail::Settings().maxLoadedLines, contacts::detail::Settings().maxLoadedLines);
    std::string sixteen = "h\r\n";
    for (int i = 1; i < 16; ++i)
        sixteen += std::to_string(i) + "\r\n";
    struct Case {
        const char *name;
        std::string bytes;
        std::size_t limit;
        bool parted;
        bool fits;
    };
    const Case cases[] = {
        {"a short file", "h\r\n1\r\n2\r\n3\r\n", 3, false, false},
        {"read in parts", many, 100, true, false},
        // Exactly as many lines as a table holds, also where they fill the
        // first block of rows to its end.
        {"as many lines as a table holds", "h\r\n1\r\n2\r\n", 3, false, true},
        {"as many lines as a table holds, a whole block", sixteen, 16, false, true},
        {"one line more than a whole block", sixteen + "x\n", 16, false, false},
        {"as many lines as a table holds, one in a new block", sixteen + "x\n", 17, false, true},
        {"as many lines as a table holds, read in parts", many, 2001, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        contacts::detail::Settings().maxLoadedLines = c.limit;
        const ScopedPartedReading parted(c.parted ? 0 : contacts::detail::Settings().partedReading.minimumSize, 512);
        TContactTable loaded;
        const std::string message = ErrorOf([&] { LoadContactsFile(path, c.fits ? loaded : table); });
        if (c.fits) {
            EXPECT_EQ(message, kNoError);
            EXPECT_EQ(loaded.RowCount(), static_cast<int>(c.limit));
        } else {
            EXPECT_EQ(message, "Too many lines to load file \"" + path + "\"");
        }
        EXPECT_EQ(contacts::detail::ContactsText(table), before);
    }
}

// The memory a load may take is no more than the process may still have.
TEST_F(FileSystemTest, TheMemoryBoundHoldsToTheProcesssLimits)
{
#if defined(VELQUORN_ASAN) || defined(VELQUORN_TSAN)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot run under a limit on the address space";
#endif
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        SCOPED_TRACE(resource == RLIMIT_AS ? "address space" : "data");
        const std::string result = RunInChild([resource]() -> std::string {
            // A little more than the child has now, and less than the
            // machine's free memory.
            const std::size_t limit = AddressSpaceNowAnd(std::size_t(64) << 20);
            if (contacts::detail::SystemMemoryLeft() <= limit)
                return "(the machine has less memory free than the limit)";
            const struct rlimit lower = {limit, limit};
            if (::setrlimit(resource, &lower) != 0)
                return "(cannot set the limit)";
            return contacts::detail::SystemMemoryLeft() <= limit ? "within" : "beyond the limit";
        });
        EXPECT_EQ(result, "within");
    }
}

// A FIFO that no program writes yet is waited for: the load gets what the
// writer that comes sends, never an empty book for want of it.
TEST_F(FileSystemTest, AFifoWithoutAWriterIsWaitedFor)
{
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = "h\r\nJan,\"de Vries\"\r\nPiet,Bos\r\n";
    std::thread writer([&] {
        // Opening waits for the load to open its end.
        const int end = ::open(fifo.c_str(), O_WRONLY);
        if (end < 0)
            return;
        (void)!::write(end, bytes.data(), bytes.size());
        ::close(end);
    });
    TContactTable loaded;
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(fifo, loaded); }), kNoError);
    writer.join();
    EXPECT_EQ(loaded.RowCount(), 3);
    EXPECT_EQ(loaded.GetCell(0, 2), "Piet");
}

} // namespace
