// A large file read in parts at once, by threads of its own, while the
// parser follows from the start; the parts' threads parse ahead.
#include "BookText.h"
#include "ChildProcess.h"
#include "ContactsErrors.h"
#include "ContactsFile.h"
#include "ContactsFileCases.h"
#include "Seams.h"
#include "detail/MemoryBudget.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"
#include "detail/PartedRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <sched.h>
#include <string>
#include <vector>

using contacts::LoadContactsFile;

namespace {

// Large files are read in parts at once while the parser follows the bytes
// as they come. Made to read even small files so, in pieces of a few bytes,
// every kind of text comes out as the same bytes in memory do: lines of
// every shape across the edges of pieces and parts, quoted line ends, a NUL
// early, late or not at all.
// A large file is read in parts wherever two processors can read at once,
// and its parts are parsed ahead only with three or more: on two, the
// parser and the readers already fill both.
TEST(PartedReading, TheProcessorsDecideWhatRunsAtOnce)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            processors.push_back(cpu);
    struct Case {
        int processors;
        const char *expected;  // reads in parts, parses ahead
    };
    const Case cases[] = {{1, "no parts, not ahead"}, {2, "parts, not ahead"}, {3, "parts, ahead"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processors);
        if (static_cast<int>(processors.size()) < c.processors)
            continue;
        const std::string seen = RunInChild([&]() -> std::string {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int i = 0; i < c.processors; ++i)
                CPU_SET(processors[static_cast<std::size_t>(i)], &some);
            if (::sched_setaffinity(0, sizeof some, &some) != 0)
                return "(cannot set the processors)";
            contacts::detail::PartedReading &limits = contacts::detail::Settings().partedReading;
            limits.minimumSize = 1;
            limits.parseAhead = contacts::detail::PartedReading::ParseAhead::kWhenItPays;
            contacts::detail::OpenedFile file{contacts::detail::FileHandle(), {}};
            file.st.st_mode = S_IFREG | 0644;
            file.st.st_size = 1 << 20;
            return std::string(contacts::detail::ReadsInParts(file) ? "parts" : "no parts")
                   + (contacts::detail::ParsesAhead() ? ", ahead" : ", not ahead");
        });
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(ContactsFileTest, FilesReadInPartsGiveTheRowsOfTheirBytes)
{
    std::string shapes = kHeaderLine + "\r\n";
    for (int r = 0; r < 60; ++r) {
        shapes += "Jan" + std::to_string(r) + ",Jansen,Laan " + std::to_string(r) + ",Ede,1234 AB,,\r\n";
        if (r % 7 == 0)
            shapes += "\"Piet\",\"de \"\"Vries\"\"\",\"regel\r\nnog een\",Ede , x,\n";
        if (r % 11 == 0)
            shapes += "\r\n\n" + std::string(300, 'x') + ",\"" + std::string(200, 'y') + "\"\r";
    }
    std::vector<std::pair<std::string, std::string>> texts = {
        {"lines of every shape", shapes},
        {"no line end at the end", shapes + "Klaas,Bos"},
        {"a NUL late", shapes.substr(0, shapes.size() - 100) + std::string(1, '\0') + "Weg,Ermee\r\n"},
        {"a NUL early", shapes.substr(0, 90) + std::string(1, '\0') + shapes.substr(90)},
        // Deep inside a later part, far from its edges and from the end.
        {"a NUL in the middle of a later part", [&] {
             std::string t = shapes;
             t[t.size() * 5 / 8 + 3] = '\0';
             return t;
         }()},
        {"a NUL in the middle of a quoted line end", [&] {
             std::string t = shapes;
             const std::size_t at = t.find("regel\r\n") + 5;
             t[at] = '\0';
             return t;
         }()},
        // The encoding of the cells is found by every part's parser.
        {"UTF-8 in every part", [&] {
             std::string t = shapes;
             for (std::size_t at = t.find("Jansen"); at != std::string::npos; at = t.find("Jansen", at))
                 t.replace(at, 6, "J\xC3\xB8rgen");
             return t;
         }()},
        {"a Windows-1252 byte deep in a later part", [&] {
             std::string t = shapes;
             t[t.find("Jan", t.size() * 5 / 8) + 1] = '\xE9';
             return t;
         }()},
        {"one long quoted line", kHeaderLine + "\n\"" + std::string(5000, 'a') + "\n" + std::string(3000, 'b') + "\",2\n"},
        {"a few bytes", "a,b\n"},
    };
    using ParseAhead = contacts::detail::PartedReading::ParseAhead;
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1000)}) {
        for (const auto &[name, bytes] : texts) {
            for (const ParseAhead ahead : {ParseAhead::kAlways, ParseAhead::kNever}) {
                SCOPED_TRACE(name + ", pieces of " + std::to_string(piece)
                             + (ahead == ParseAhead::kAlways ? ", parsed ahead" : ", parsed on one thread"));
                TContactTable inMemory;
                ShowTitles(inMemory);
                const auto encoding = contacts::detail::LoadContactsBytes(bytes, inMemory);
                WriteBytes(path, bytes);
                TContactTable table;
                ShowTitles(table);
                {
                    const ScopedPartedReading parted(0, piece, ahead);
                    EXPECT_EQ(LoadContactsFile(path, table), encoding);
                }
                ASSERT_TRUE(AllRows(table) == AllRows(inMemory));
                EXPECT_EQ(contacts::detail::ContactsText(table), contacts::detail::ContactsText(inMemory));
            }
        }
    }
}

// A part that cannot be read, or a file that changes under the parts, is
// "Stream read error" and leaves the table as it was; interrupted and short
// reads are only slower.
TEST_F(ContactsFileTest, FilesReadInPartsFailAsAWholeOrNotAtAll)
{
    const std::string bytes = LargeBook();
    WriteBytes(path, bytes);
    static std::atomic<int> calls;
    static std::size_t size;
    size = bytes.size();
    struct Case {
        const char *name;
        ssize_t (*pread)(int, void *, size_t, off_t);
        const char *error;
    };
    const Case cases[] = {
        {"a part fails", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             if (offset > off_t(size / 2) && calls++ > 3) {
                 errno = EIO;
                 return -1;
             }
             return ::pread(fd, buffer, count, offset);
         }, "Stream read error"},
        {"the file ends early", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             const off_t end = off_t(size - 1000);
             return offset >= end ? 0 : ::pread(fd, buffer, std::min<size_t>(count, size_t(end - offset)), offset);
         }, "Stream read error"},
        {"the file goes on", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             if (offset == off_t(size)) {
                 *static_cast<char *>(buffer) = 'x';
                 return 1;
             }
             return ::pread(fd, buffer, count, offset);
         }, "Stream read error"},
        {"reads are interrupted and short", [](int fd, void *buffer, size_t count, off_t offset) -> ssize_t {
             if (calls++ % 3 == 0) {
                 errno = EINTR;
                 return -1;
             }
             return ::pread(fd, buffer, std::min<size_t>(count, 333), offset);
         }, nullptr},
    };
    TContactTable plain;
    ShowTitles(plain);
    contacts::detail::LoadContactsBytes(bytes, plain);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        TContactTable table;
        ShowTitles(table);
        table.SetCell(0, 1, "Blijft");
        const auto before = AllRows(table);
        {
            const ScopedPartedReading parted(0, 4096);
            const ScopedFileIo fault([&](contacts::detail::FileIo &io) { io.pread = c.pread; });
            EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), c.error ? c.error : kNoError);
        }
        if (c.error)
            EXPECT_TRUE(AllRows(table) == before);
        else
            EXPECT_TRUE(AllRows(table) == AllRows(plain));
    }
}

} // namespace

// The rows a part's thread parsed join the load's own without leaving the
// room of half-filled blocks behind them: a book read in parts takes no
// more memory than the same book read at once.
TEST_F(ContactsFileTest, RowsReadInPartsTakeTheMemoryOfARead)
{
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 0; r < 400000; ++r)
        bytes += "a,b\n";
    WriteBytes(path, bytes);
    TContactTable plain;
    contacts::detail::LoadContactsBytes(bytes, plain);
    TContactTable parted;
    {
        // Two parts of 200000 rows each, whatever the processors.
        const ScopedPartedReading limits(0, bytes.size() / 2);
        LoadContactsFile(path, parted);
    }
    ASSERT_EQ(parted.RowCount(), plain.RowCount());
    // Each part may keep less than a fitted block's worth of room.
    EXPECT_LE(parted.MemoryUsage(), plain.MemoryUsage() + 2 * (std::size_t(64) << 10));
}

// A part's thread that runs out of its share of memory fails the load: its
// part is not parsed again, for its rules may have changed the part's bytes.
TEST_F(ContactsFileTest, APartsThreadThatFailsFailsTheLoad)
{
    // Two parts of 600000 rows: a part's rows need one of the largest
    // blocks of rows, the whole book two.
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 0; r < 1200000; ++r)
        bytes += "a\n";
    WriteBytes(path, bytes);
    static constexpr std::size_t kBlock = contacts::detail::RowList::kLargestBlock * sizeof(contacts::detail::Row);
    // Enough for the whole book read at once, a fifth of it for a part.
    const ScopedValue<contacts::detail::MemoryProbe> memory(contacts::detail::Settings().memoryLeft,
                                                            [] { return 5 * kBlock; });
    TContactTable atOnce;
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, atOnce); }), kNoError);
    EXPECT_EQ(atOnce.RowCount(), 1200001);

    TContactTable table;
    ShowTitles(table);
    const auto before = AllRows(table);
    const ScopedPartedReading limits(0, bytes.size() / 2);
    EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Not enough memory to load file \"" + path + "\"");
    EXPECT_TRUE(AllRows(table) == before);
}

// A book read in parts is the table's own: whatever another program does
// to the file after the load changes nothing in the table, and every save
// of it, over the book or beside it, works the first time.
TEST_F(ContactsFileTest, ABookReadInPartsIsTheTablesOwn)
{
    const std::string book = LargeBook();
    std::string other = book;
    std::replace(other.begin() + static_cast<std::ptrdiff_t>(kHeaderLine.size()), other.end(), 'J', 'X');
    struct Case {
        const char *name;
        void (*change)(const std::string &path, const std::string &other);
    };
    const Case cases[] = {
        {"rewritten in place", [](const std::string &path, const std::string &other) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
             ::close(fd);
         }},
        {"cut short", [](const std::string &path, const std::string &) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); }},
        {"cut short and grown", [](const std::string &path, const std::string &other) {
             ASSERT_EQ(::truncate(path.c_str(), 0), 0);
             WriteBytes(path, other + other);
         }},
        {"removed", [](const std::string &path, const std::string &) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
    };
    TContactTable reference;
    contacts::detail::LoadContactsBytes(book, reference);
    const auto expected = AllRows(reference);
    const ScopedPartedReading parted(0, 4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, book);
        TContactTable table;
        TContactTable again;
        LoadContactsFile(path, table);
        LoadContactsFile(path, again);
        c.change(path, other);
        EXPECT_TRUE(AllRows(table) == expected);
        // Saved beside the book, over it while another table holds it, and
        // in place (a second name keeps the file from being replaced).
        EXPECT_EQ(ErrorOf([&] { contacts::SaveContactsFile(dir.File("copy.csv"), table); }), kNoError);
        EXPECT_EQ(ErrorOf([&] { contacts::SaveContactsFile(path, table); }), kNoError);
        ASSERT_EQ(::link(path.c_str(), dir.File("link.csv").c_str()), 0);
        EXPECT_EQ(ErrorOf([&] { contacts::SaveContactsFile(path, again); }), kNoError);
        EXPECT_EQ(ReadBytes(dir.File("link.csv")), ReadBytes(dir.File("copy.csv")));
        EXPECT_TRUE(AllRows(table) == expected);
        EXPECT_TRUE(AllRows(again) == expected);
        TContactTable saved;
        LoadContactsFile(path, saved);
        EXPECT_TRUE(AllRows(saved) == expected);
        ::unlink(dir.File("link.csv").c_str());
    }
}

#ifndef NDEBUG
// Waiting for a parted read whose threads were stopped would never end: it
// is caught at once in builds with checks.
TEST_F(ContactsFileTest, WaitingForAFinishedPartedReadIsMisuse)
{
    WriteBytes(path, LargeBook());
    contacts::detail::OpenedFile file = contacts::detail::OpenForReading(path, path);
    contacts::detail::PartedRead read(file, contacts::detail::kScanSlack);
    (void)read.Finish();
    EXPECT_DEATH((void)read.WaitFor(1), "WaitFor before Stop");
}
#endif
