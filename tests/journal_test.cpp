// The journal of a rewrite in place: completed by the next load or save of
// its book by whoever may write the book, trusted only for the very file it
// was written for, never used nor removed while damaged, waited for while
// another program holds the book, and gone once its book is.

#include "BookText.h"
#include "ChildProcess.h"
#include "ContactsError.h"
#include "ContactsErrors.h"
#include "ContactsFile.h"
#include "FileSystemCases.h"
#include "Seams.h"
#include "TempDir.h"
#include "detail/Hash.h"
#include "detail/Journal.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"
#include "detail/Paths.h"
#include "detail/Users.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using contacts::CutContactLines;
using contacts::LoadContactsFile;
using contacts::SaveContactsFile;
using contacts::TContactTable;
using contacts::detail::FileIo;
using contacts::detail::Journal;

namespace {

std::string OldText()
{
    std::string text = "h\r\n";
    while (text.size() < 20000)
        text += "Oud,Contact,\"Straat 1\",Plaats,\"1234 AB\",0101234567,oud@example.nl\r\n";
    return text;
}

// The old text's rows, half of them (or all and more), with a new first name.
std::string NewText(const std::string &oldText, bool longer)
{
    TContactTable table;
    contacts::detail::LoadContactsBytes(oldText, table);
    const int rows = table.RowCount();
    table.SetRowCount(longer ? rows + rows / 2 : rows / 2);
    for (int r = rows; r < table.RowCount(); ++r)
        table.SetCell(0, r, "Nieuw" + std::to_string(r));
    table.SetCell(0, 1, "Nieuw");
    return contacts::detail::ContactsText(table);
}

// Writes the journal of a rewrite of book to newText, as a save does before
// it touches the book, and leaves it, as a save that stopped there does.
void WriteJournal(const std::string &book, const std::string &newText)
{
    const int fd = ::open(book.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << book;
    contacts::detail::JournalBook opened;
    opened.fd = fd;
    ASSERT_EQ(::fstat(fd, &opened.st), 0);
    opened.path = contacts::detail::PathOf(fd, opened.st, book);
    opened.fullName = book;
    const std::vector<iovec> pieces = {iovec{const_cast<char *>(newText.data()), newText.size()}};
    {
        Journal journal(opened, fd, pieces);
    }
    ::close(fd);
}

// Puts text in the book in place, as a rewrite leaves it.
void LeaveInPlace(const std::string &book, const std::string &text)
{
    const int fd = ::open(book.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
    ::close(fd);
}

// The journals in folder.
std::vector<std::string> JournalsIn(const std::string &folder)
{
    std::vector<std::string> journals;
    for (const std::string &name : FilesIn(folder))
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0)
            journals.push_back(folder + "/" + name);
    return journals;
}

std::string Load(const std::string &book)
{
    TContactTable table;
    return ErrorOf([&] { LoadContactsFile(book, table); });
}


// The book's mark (its extended attribute), or empty.
std::string MarkOn(const std::string &book)
{
    char value[4200];
    const ssize_t n = ::getxattr(book.c_str(), "user.velquorn.journal", value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

// Whether this folder's file system keeps the marks.
bool KeepsMarks(const std::string &folder)
{
    const std::string probe = folder + "/.probe";
    WriteBytes(probe, "x");
    const bool kept = ::setxattr(probe.c_str(), "user.velquorn.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return kept;
}

// An access ACL as the system keeps it, of (tag, permission, id) entries.
std::string Acl(const std::vector<std::array<uint32_t, 3>> &entries)
{
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * i) & 0xff);
    };
    put(2, 4);
    for (const auto &e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return bytes;
}

enum : uint32_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOthers = 0x20 };
constexpr uint32_t kNone = 0xffffffff;


// What a load of a marked book tells the user to do to load it as it is.
std::string RemoveTheMark(const std::string &book)
{
    return MarkOn(book).empty() ? "" : "remove the file's mark (setfattr -x user.velquorn.journal \"" + book + "\")";
}

std::string DamageMessage(const std::string &journal, const std::string &book)
{
    const std::string mark = RemoveTheMark(book);
    return "The journal \"" + journal + "\" of file \"" + book
           + "\" is damaged; the file and its journal are left as they are. To load the file as it is, move the "
             "journal aside"
           + (mark.empty() ? "" : " and " + mark);
}

// Records, in order, what a save or a load does to a book through the file
// seam: its writes (a run of them as one), its flushes, its mark set and
// removed, and a journal removed.
class BookEvents
{
    static auto Install(const std::string &book)
    {
        s_inode = StatOf(book).st_ino;
        s_events.clear();
        s_real = contacts::detail::Io();
        return [](FileIo &io) {
            io.writev = [](int fd, const struct iovec *pieces, int count) {
                if (OnBook(fd))
                    Note("write the book");
                return s_real.writev(fd, pieces, count);
            };
            io.fsync = [](int fd) {
                if (OnBook(fd))
                    Note("flush the book");
                return s_real.fsync(fd);
            };
            io.fsetxattr = [](int fd, const char *name, const void *value, size_t size, int flags) {
                if (std::string(name) == "user.velquorn.journal")
                    Note("mark");
                return s_real.fsetxattr(fd, name, value, size, flags);
            };
            io.fremovexattr = [](int fd, const char *name) {
                if (std::string(name) == "user.velquorn.journal")
                    Note("unmark");
                return s_real.fremovexattr(fd, name);
            };
            io.unlink = [](const char *name) {
                if (std::string(name).find(".journal") != std::string::npos)
                    Note("remove the journal");
                return s_real.unlink(name);
            };
        };
    }

public:
    explicit BookEvents(const std::string &book) : m_seam(Install(book)) {}
    const std::vector<std::string> &Events() const { return s_events; }

private:
    static bool OnBook(int fd)
    {
        struct stat st = {};
        return ::fstat(fd, &st) == 0 && st.st_ino == s_inode;
    }
    static void Note(const std::string &event)
    {
        if (s_events.empty() || s_events.back() != event)
            s_events.push_back(event);
    }

    static inline ino_t s_inode = 0;
    static inline std::vector<std::string> s_events;
    static inline FileIo s_real;
    ScopedFileIo m_seam;
};

class JournalTest : public FileSystemTest
{
protected:
    const std::string oldText = OldText();
};

} // namespace

TEST(FastHash, IsTheXxHash64OfTheTextHoweverItIsFed)
{
    struct Case {
        const char *text;
        uint64_t hash;
    };
    const Case cases[] = {
        {"", 0xEF46DB3751D8E999u},
        {"a", 0xD24EC4F1A98C6E5Bu},
        {"abc", 0x44BC2CF5AD770999u},
        {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1u},
        // Tails of four and eight bytes after none or one whole stripe.
        {"abcd", 0xDE0327B0D25D92CCu},
        {"abcdefgh", 0x3AD351775B4634B7u},
        {"0123456789abcdef0123456789abcdefSixteen!", 0x252354B76A8AEEB4u},
        {"0123456789abcdef0123456789abcdef123456789abcd", 0xE6237CFAE9C7BFC8u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(contacts::detail::FastHash(c.text, std::strlen(c.text)), c.hash) << c.text;
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>(i * 7 + i / 13);
    for (const std::size_t piece : {1, 3, 31, 32, 33, 100}) {
        contacts::detail::FastHasher hasher;
        for (std::size_t at = 0; at < text.size(); at += piece)
            hasher.Update(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_EQ(hasher.Digest(), contacts::detail::FastHash(text.data(), text.size())) << piece;
    }
}

// What a stopped rewrite can leave is completed by the next load; what it
// cannot leave (another program's change, an empty file, a shorter one)
// stays as it is, and the journal goes.
TEST_F(JournalTest, TheNextLoadCompletesWhatARewriteCanLeave)
{
    struct Case {
        const char *name;
        bool longer;
        // What became of the book after the journal was written.
        std::string (*book)(const std::string &oldText, const std::string &newText);
        // The book after the next load: 'n' the new text, 'b' as it was left.
        char expected;
    };
    const Case cases[] = {
        {"untouched", false, [](const std::string &o, const std::string &) { return o; }, 'n'},
        {"half written", false,
         [](const std::string &o, const std::string &n) { return n.substr(0, 8192) + o.substr(8192); }, 'n'},
        {"written, not cut", false, [](const std::string &o, const std::string &n) { return n + o.substr(n.size()); },
         'n'},
        {"cut, a sector not yet on the disk", false,
         [](const std::string &o, const std::string &n) { return n.substr(0, 4096) + o.substr(4096, n.size() - 4096); },
         'n'},
        {"sectors of both, as a power cut leaves them", false,
         [](const std::string &o, const std::string &n) {
             return o.substr(0, 4096) + n.substr(4096, 4096) + o.substr(8192);
         },
         'n'},
        {"half written, stopped inside a sector", false,
         [](const std::string &o, const std::string &n) { return n.substr(0, 8292) + o.substr(8292); }, 'n'},
        {"a longer text stopped before the old end", true,
         [](const std::string &o, const std::string &n) { return n.substr(0, 8192) + o.substr(8192); }, 'n'},
        {"a longer text stopped past the old end", true,
         [](const std::string &o, const std::string &n) { return n.substr(0, o.size() + 1024); }, 'n'},
        {"a longer text, grown before its bytes reached the disk", true,
         [](const std::string &o, const std::string &n) {
             return n.substr(0, 4096) + o.substr(4096) + std::string(n.size() - o.size(), '\0');
         },
         'n'},
        // Where no room can be reserved, the part past the old text's last
        // sector is written first.
        {"a longer text, its part past the old end written first", true,
         [](const std::string &o, const std::string &n) {
             const std::size_t tail = (o.size() + 511) / 512 * 512;
             return o + std::string(tail - o.size(), '\0') + n.substr(tail);
         },
         'n'},
        {"a longer text, its part past the old end stopped inside a sector", true,
         [](const std::string &o, const std::string &n) {
             const std::size_t tail = (o.size() + 511) / 512 * 512;
             return o + std::string(tail - o.size(), '\0') + n.substr(tail, 700);
         },
         'n'},
        {"a longer text, its part past the old end grown before its bytes reached the disk", true,
         [](const std::string &o, const std::string &n) {
             const std::size_t tail = (o.size() + 511) / 512 * 512;
             return o + std::string(tail - o.size(), '\0') + n.substr(tail, 100) + std::string(924, '\0');
         },
         'n'},
        {"already the new text", false, [](const std::string &, const std::string &n) { return n; }, 'n'},
        {"changed by another program", false,
         [](const std::string &o, const std::string &) { return "Ander,Programma\r\n" + o; }, 'b'},
        {"changed by another program, to the same size", false,
         [](const std::string &o, const std::string &) { return o.substr(0, 5000) + "#" + o.substr(5001); }, 'b'},
        {"new text at a sector's start after old sectors, by another program", false,
         [](const std::string &o, const std::string &n) {
             return o.substr(0, 8192) + n.substr(8192, 100) + o.substr(8292);
         },
         'b'},
        {"new sectors again after a sector cut in two", false,
         [](const std::string &o, const std::string &n) {
             return n.substr(0, 4196) + o.substr(4196, 4096 - 100) + n.substr(8192) + o.substr(n.size());
         },
         'b'},
        {"two sectors cut in two", false,
         [](const std::string &o, const std::string &n) {
             return n.substr(0, 4196) + o.substr(4196, 4096) + n.substr(8292, 100) + o.substr(8392);
         },
         'b'},
        {"written, then its old tail changed by another program", false,
         [](const std::string &o, const std::string &n) {
             std::string tail = o.substr(n.size());
             tail[tail.size() - 3] = '#';
             return n + tail;
         },
         'b'},
        {"written, then a byte of its end changed by another program", false,
         [](const std::string &o, const std::string &n) {
             std::string text = n + o.substr(n.size());
             text[n.size() - 3] = '#';
             return text;
         },
         'b'},
        {"emptied", false, [](const std::string &, const std::string &) { return std::string(); }, 'b'},
        {"a prefix of the old text", false,
         [](const std::string &o, const std::string &) { return o.substr(0, 3000); }, 'b'},
        {"longer than either text", true,
         [](const std::string &, const std::string &n) { return n + "extra,regel\r\n"; }, 'b'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string newText = NewText(oldText, c.longer);
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u) << "the journal lies beside the book";
        const std::string left = c.book(oldText, newText);
        LeaveInPlace(path, left);
        TContactTable table;
        EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), kNoError);
        const std::string expected = c.expected == 'n' ? newText : left;
        EXPECT_TRUE(ReadBytes(path) == expected) << "the book holds " << ReadBytes(path).size() << " bytes";
        // Fewer than two lines load as the titles and one empty row.
        EXPECT_EQ(table.RowCount(), std::max<int>(2, static_cast<int>(CutContactLines(expected).size())));
        EXPECT_TRUE(JournalsIn(dir.Path()).empty());
    }
}

// A completion in which one call through the file seam fails (EIO), for
// every call there is, one at a time: the load either completes the rewrite
// and gives the new rows, or fails with the library's message and shows no
// torn rows; the next load then completes it, and the journal goes.
TEST_F(JournalTest, ACompletionWithAFailingCall)
{
    const std::string newText = NewText(oldText, false);
    const std::string left = newText.substr(0, 8192) + oldText.substr(8192);
    const auto prepare = [&] {
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        LeaveInPlace(path, left);
    };
    prepare();
    int calls = 0;
    {
        const SeamFault count(-1, 0);
        ASSERT_EQ(Load(path), kNoError);
        calls = SeamFault::Calls();
    }
    ASSERT_EQ(ReadBytes(path), newText);
    ASSERT_GT(calls, 8);
    TContactTable expected;
    contacts::detail::LoadContactsBytes(newText, expected);
    for (int k = 0; k < calls; ++k) {
        prepare();
        TContactTable table;
        std::string error;
        std::string failed;
        {
            const SeamFault fault(k, EIO);
            error = ErrorOf([&] { LoadContactsFile(path, table); });
            failed = SeamFault::Failed();
        }
        SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls) + " failed, " + failed + ": "
                     + error);
        if (error == kNoError) {
            EXPECT_EQ(ReadBytes(path), newText);
            EXPECT_EQ(contacts::detail::ContactsText(table), contacts::detail::ContactsText(expected));
        } else {
            EXPECT_TRUE(error == "Stream read error" || error == "Stream write error"
                        || error.rfind("Cannot open file \"" + path + "\". ", 0) == 0
                        || error.rfind("The journal ", 0) == 0)
                << error;
            EXPECT_EQ(table.RowCount(), 2) << "torn rows were shown";
        }
        EXPECT_EQ(Load(path), kNoError);
        EXPECT_EQ(ReadBytes(path), newText);
        EXPECT_TRUE(JournalsIn(dir.Path()).empty());
        if (HasFailure())
            return;
    }
}

// Where the book cannot be opened for writing to complete it, a load says
// why: a user who may not write it (EACCES, EPERM, EROFS) hears that only
// one who may can complete it; any other error is the error. The torn rows
// are never shown.
TEST_F(JournalTest, ABookThatCannotBeWrittenToCompleteItIsSaidSo)
{
    const std::string newText = NewText(oldText, false);
    const std::string left = newText.substr(0, 8192) + oldText.substr(8192);
    static int s_error;
    struct Case {
        int error;
        std::string message;
    };
    const Case cases[] = {
        {EACCES, "Its last save did not finish, and only a user who may write it can complete it"},
        {EPERM, "Its last save did not finish, and only a user who may write it can complete it"},
        {EROFS, "Its last save did not finish, and only a user who may write it can complete it"},
        {EIO, "Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        LeaveInPlace(path, left);
        s_error = c.error;
        {
            const ScopedFileIo fault([](FileIo &io) {
                io.open = [](const char *name, int flags, mode_t mode) {
                    if ((flags & O_ACCMODE) == O_WRONLY && std::strncmp(name, "/proc/self/fd/", 14) == 0) {
                        errno = s_error;
                        return -1;
                    }
                    return ::open(name, flags, mode);
                };
            });
            TContactTable table;
            EXPECT_EQ(ErrorOf([&] { LoadContactsFile(path, table); }), "Cannot open file \"" + path + "\". " + c.message);
            EXPECT_EQ(table.RowCount(), 2) << "torn rows were shown";
        }
        EXPECT_EQ(ReadBytes(path), left);
        EXPECT_EQ(Load(path), kNoError);
        EXPECT_EQ(ReadBytes(path), newText);
    }
}

// A save finds the journal too: it completes the rewrite before it writes,
// and keeps the book to itself throughout.
TEST_F(JournalTest, TheNextSaveCompletesItFirst)
{
    const std::string newText = NewText(oldText, false);
    WriteBytes(path, oldText);
    ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
    WriteJournal(path, newText);
    LeaveInPlace(path, newText.substr(0, 4096) + oldText.substr(4096));
    static std::string book;
    static int writes;
    static int shared;
    static FileIo real;
    book = path;
    writes = shared = 0;
    real = contacts::detail::Io();
    const ScopedFileIo seam([](FileIo &io) {
        io.writev = [](int fd, const struct iovec *pieces, int count) {
            // Another reader would find the book locked.
            const int other = ::open(book.c_str(), O_RDONLY | O_CLOEXEC);
            ++writes;
            if (::flock(other, LOCK_SH | LOCK_NB) == 0)
                ++shared;
            ::close(other);
            return real.writev(fd, pieces, count);
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_GE(writes, 3) << "the completion, the journal and the book were written";
    EXPECT_EQ(shared, 0) << "another reader got the book while the save wrote";
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"book.csv", "other-name.csv"}));
}

// A journal that cannot be removed once the book is on disk fails the save:
// the save cannot tell that it is durable.
TEST_F(JournalTest, AJournalThatCannotBeRemovedFailsTheSave)
{
    WriteBytes(path, oldText);
    ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
    static FileIo real;
    real = contacts::detail::Io();
    {
        const ScopedFileIo seam([](FileIo &io) {
            io.unlink = [](const char *name) {
                if (std::strstr(name, ".journal")) {
                    errno = EIO;
                    return -1;
                }
                return real.unlink(name);
            };
        });
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), "Stream write error");
    }
    EXPECT_EQ(ReadBytes(path), newBytes);
    // The journal left is of a book that holds its new text: the next load
    // removes it.
    EXPECT_EQ(Load(path), kNoError);
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"book.csv", "other-name.csv"}));
}

// A journal that does not verify is never used, and never removed while the
// book is neither of its texts: loads and saves name it and the book, and
// leave both as they are.
TEST_F(JournalTest, ADamagedJournalIsKeptAndNamed)
{
    struct Damage {
        const char *name;
        void (*damage)(std::string &journal);
    };
    const auto flip = [](std::string &j, std::size_t at) { j[at] = static_cast<char>(j[at] ^ 0x20); };
    static std::function<void(std::string &, std::size_t)> flipAt;
    flipAt = flip;
    const Damage damages[] = {
        {"cut by one byte", [](std::string &j) { j.pop_back(); }},
        {"cut to its header", [](std::string &j) { j.resize(88); }},
        {"cut inside its header", [](std::string &j) { j.resize(40); }},
        {"a byte of its mark changed", [](std::string &j) { flipAt(j, 3); }},
        {"a byte of its sizes changed", [](std::string &j) { flipAt(j, 48); }},
        {"a byte of the book's path changed", [](std::string &j) { flipAt(j, 90); }},
        {"a byte of the old text's hashes changed", [](std::string &j) { flipAt(j, 88 + 200); }},
        {"a byte of the new text changed", [](std::string &j) { flipAt(j, j.size() - 10); }},
    };
    struct Torn {
        const char *name;
        bool longer;
        std::string (*book)(const std::string &oldText, const std::string &newText);
    };
    const Torn torns[] = {
        {"a shorter text stopped half way", false,
         [](const std::string &o, const std::string &n) { return n.substr(0, 8192) + o.substr(8192); }},
        {"a longer text stopped past the old end", true,
         [](const std::string &o, const std::string &n) { return n.substr(0, o.size() + 1024); }},
        {"a longer text, grown before any of its bytes reached the disk", true,
         [](const std::string &o, const std::string &) { return o + std::string(1024, '\0'); }},
        // Of the new text's size, but not the new text: only the new text's
        // hash could tell, and it is damaged.
        {"a text of the new size, its last sector old", false,
         [](const std::string &o, const std::string &n) {
             return n.substr(0, n.size() - 600) + o.substr(n.size() - 600, 600);
         }},
    };
    for (const Torn &t : torns) {
    SCOPED_TRACE(t.name);
    const std::string newText = NewText(oldText, t.longer);
    const std::string torn = t.book(oldText, newText);
    ASSERT_TRUE(torn != newText && torn != oldText);
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u);
        const std::string journal = JournalsIn(dir.Path()).front();
        std::string bytes = ReadBytes(journal);
        d.damage(bytes);
        WriteBytes(journal, bytes);
        LeaveInPlace(path, torn);
        EXPECT_EQ(Load(path), DamageMessage(journal, path));
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), DamageMessage(journal, path));
        EXPECT_TRUE(ReadBytes(path) == torn);
        EXPECT_TRUE(ReadBytes(journal) == bytes);
        std::filesystem::remove(journal);
    }
    }
}

// A journal whose new text is damaged still knows its book's old text and
// the new text's hash: a book that is whole either way loads, and the
// journal goes.
TEST_F(JournalTest, ADamagedJournalOfAWholeBookGoes)
{
    const std::string newText = NewText(oldText, false);
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the book is the new text" : "the book is the old text");
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        const std::string journal = JournalsIn(dir.Path()).front();
        std::string bytes = ReadBytes(journal);
        bytes[bytes.size() - 5] ^= 0x20;
        WriteBytes(journal, bytes);
        if (whole)
            LeaveInPlace(path, newText);
        EXPECT_EQ(Load(path), kNoError);
        EXPECT_TRUE(ReadBytes(path) == (whole ? newText : oldText));
        EXPECT_TRUE(JournalsIn(dir.Path()).empty());
    }
}

// What tells the book from a later file with its number is what the file
// system keeps of it: the generation and the birth time where both looks
// know them, and where neither does, the path.
TEST_F(JournalTest, WhatTellsTheBookApartIsWhatTheFileSystemKeeps)
{
    static bool noGeneration;
    static bool noBirth;
    static bool laterBirth;
    static FileIo real;
    real = contacts::detail::Io();
    const ScopedFileIo seam([](FileIo &io) {
        io.generation = [](int fd, uint32_t *generation) {
            if (noGeneration) {
                errno = ENOTTY;
                return -1;
            }
            return real.generation(fd, generation);
        };
        io.birthTime = [](int fd, int64_t *seconds, uint32_t *nanoseconds) {
            if (noBirth) {
                errno = ENODATA;
                return -1;
            }
            const int result = real.birthTime(fd, seconds, nanoseconds);
            if (laterBirth)
                ++*seconds;
            return result;
        };
    });
    WriteBytes(path, "probe");
    uint32_t generation = 0;
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    const int probe = ::open(path.c_str(), O_RDONLY);
    const bool hasGeneration = real.generation(probe, &generation) == 0;
    const bool hasBirth = real.birthTime(probe, &seconds, &nanoseconds) == 0;
    ::close(probe);
    struct Case {
        const char *name;
        bool needsGeneration;
        bool needsBirth;
        // What the looks know: when the journal is written, and at the load.
        bool generationAtWrite, birthAtWrite, generationAtLoad, birthAtLoad;
        bool renamed;
        // 'n' the rewrite is completed, 'b' the book stays as it was left.
        char expected;
        // The load sees another birth time: another file with the number.
        bool anotherFile = false;
    };
    const Case cases[] = {
        {"neither, the book at its path", false, false, false, false, false, false, false, 'n'},
        // Where the file system keeps the book's mark, the mark tells.
        {"neither, the book renamed since", false, false, false, false, false, false, true,
         KeepsMarks(dir.Path()) ? 'n' : 'b'},
        {"both, the book renamed since", true, true, true, true, true, true, true, 'n'},
        {"the generation alone, the book renamed since", true, false, true, false, true, false, true, 'n'},
        {"the birth time alone, the book renamed since", false, true, false, true, false, true, true, 'n'},
        {"the birth time alone, and another one at the load", false, true, false, true, false, true, false, 'b', true},
        {"the birth time not known at the load", true, true, true, true, true, false, false, 'n'},
        {"the generation not known at the load", true, true, true, true, false, true, false, 'n'},
        {"the birth time known only at the load", true, true, true, false, true, true, false, 'n'},
    };
    const std::string newText = NewText(oldText, false);
    const std::string torn = newText.substr(0, 8192) + oldText.substr(8192);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needsGeneration && !hasGeneration) || (c.needsBirth && !hasBirth))
            continue;
        std::filesystem::remove(path);
        WriteBytes(path, oldText);
        noGeneration = !c.generationAtWrite;
        noBirth = !c.birthAtWrite;
        WriteJournal(path, newText);
        LeaveInPlace(path, torn);
        const std::string book = c.renamed ? dir.File("renamed.csv") : path;
        if (c.renamed) {
            ASSERT_EQ(::rename(path.c_str(), book.c_str()), 0);
        }
        noGeneration = !c.generationAtLoad;
        noBirth = !c.birthAtLoad;
        laterBirth = c.anotherFile;
        // A later file with the number would carry no mark.
        if (c.anotherFile)
            ::removexattr(book.c_str(), "user.velquorn.journal");
        EXPECT_EQ(Load(book), kNoError);
        laterBirth = false;
        EXPECT_TRUE(ReadBytes(book) == (c.expected == 'n' ? newText : torn));
        EXPECT_TRUE(JournalsIn(dir.Path()).empty());
        std::filesystem::remove(book);
    }
    noGeneration = noBirth = laterBirth = false;
}

// A book whose old text ends at a sector's end: every sector of it hashed,
// and none past it.
TEST_F(JournalTest, ABookOfWholeSectorsIsCompleted)
{
    std::string old = oldText;
    old.resize(old.size() / 512 * 512 + 512, 'x');
    const std::string newText = NewText(oldText, false);
    WriteBytes(path, old);
    WriteJournal(path, newText);
    LeaveInPlace(path, newText.substr(0, 4096) + old.substr(4096));
    EXPECT_EQ(Load(path), kNoError);
    EXPECT_TRUE(ReadBytes(path) == newText);
}

// Inode numbers come back: a file that gets the number of a book whose
// rewrite stopped, then was deleted, is not that book. Whatever it holds,
// even what looks like that rewrite caught half way, it stays as it is, and
// the dead book's journal goes.
TEST_F(JournalTest, AJournalIsForItsOwnFileOnly)
{
    const std::string newText = NewText(oldText, false);
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"an empty file", ""},
        {"a prefix of the old text", oldText.substr(0, 3000)},
        {"a restored copy of the old text", oldText},
        {"what looks like the rewrite half way", newText.substr(0, 8192) + oldText.substr(8192)},
    };
    // The user's own journal, which the sweep of the folder removes first,
    // and another user's, which it leaves, so that the load itself must tell.
    for (const bool others : {false, true}) {
    if (others && ::geteuid() != 0)
        continue;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (others ? ", another user's journal" : ", the user's own journal"));
        WriteBytes(path, oldText);
        const ino_t inode = StatOf(path).st_ino;
        WriteJournal(path, newText);
        if (others) {
            ASSERT_EQ(::chown(JournalsIn(dir.Path()).front().c_str(), kOther, kOther), 0);
        }
        ASSERT_EQ(::unlink(path.c_str()), 0);
        // The file system gives the number to a later file.
        std::string reused;
        for (int i = 0; i < 200 && reused.empty(); ++i) {
            const std::string name = dir.File("later-" + std::to_string(i) + ".csv");
            WriteBytes(name, c.text);
            if (StatOf(name).st_ino == inode)
                reused = name;
        }
        if (reused.empty())
            GTEST_SKIP() << "this file system gave the inode number to no later file";
        EXPECT_EQ(Load(reused), kNoError);
        EXPECT_TRUE(ReadBytes(reused) == c.text);
        // Another user's journal is theirs to remove.
        EXPECT_EQ(JournalsIn(dir.Path()).size(), others ? 1u : 0u);
        for (const std::string &name : FilesIn(dir.Path()))
            std::filesystem::remove(dir.File(name));
    }
    }
}

// Completing a rewrite needs the book to itself: while another program
// holds a lock on it, a load waits a while and then says the book is in
// use, without showing the torn rows; once the lock is gone, it completes.
TEST_F(JournalTest, ALockOfAnotherProgramIsWaitedForThenRefused)
{
    const ScopedValue<int> wait(contacts::detail::Settings().journalLockWaitMs, 60);
    const std::string newText = NewText(oldText, false);
    const std::string torn = newText.substr(0, 8192) + oldText.substr(8192);
    WriteBytes(path, oldText);
    WriteJournal(path, newText);
    LeaveInPlace(path, torn);
    {
        const int reader = ::open(path.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(reader, LOCK_SH), 0);
        EXPECT_EQ(Load(path), "Cannot open file \"" + path + "\". The file is being used by another program");
        ::close(reader);
    }
    EXPECT_TRUE(ReadBytes(path) == torn);
    ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u);
    EXPECT_EQ(Load(path), kNoError);
    EXPECT_TRUE(ReadBytes(path) == newText);
    EXPECT_TRUE(JournalsIn(dir.Path()).empty());
}

// The journal lies beside the book, so whoever next loads or saves the book
// and may write it completes the rewrite, whoever began it; one who may not
// write it is told so instead of shown torn rows.
TEST_F(JournalTest, WhoeverMayWriteTheBookCompletesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as several users";
    struct Case {
        const char *name;
        mode_t folderMode;
        // The saver whose rewrite stopped: 0 for the superuser.
        uid_t saver;
        std::vector<gid_t> saverGroups;
        // Who loads next.
        uid_t loader;
        std::vector<gid_t> loaderGroups;
        // The load's error, or none: then the book holds the new text.
        const char *error;
        mode_t bookMode = 0664;
    };
    const Case cases[] = {
        {"a group member's rewrite, loaded by the owner", 0777, kOther, {kGroup}, kOwner, {kGroup}, nullptr},
        {"a group member's rewrite in a folder of the group, loaded by the owner", 0770, kOther, {kGroup}, kOwner,
         {kGroup}, nullptr},
        {"the superuser's rewrite, loaded by the owner", 0755, 0, {}, kOwner, {}, nullptr},
        {"the superuser's rewrite of a private book, loaded by the owner", 0755, 0, {}, kOwner, {}, nullptr, 0600},
        {"a group member's rewrite, loaded by one who may only read the book", 0777, kOther, {kGroup}, 65534, {},
         "Its last save did not finish, and only a user who may write it can complete it"},
    };
    const std::string newText = NewText(oldText, false);
    const std::string torn = newText.substr(0, 8192) + oldText.substr(8192);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ASSERT_EQ(::chown(folder.Path().c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);
        const std::string book = folder.File("book.csv");
        MakeBook(book, c.bookMode, kOwner, kGroup, oldText);
        const auto asSaver = [&](const std::function<std::string()> &body) {
            return c.saver == 0 ? body() : RunAsOrdinaryUser(body, c.saver, c.saver, c.saverGroups);
        };
        EXPECT_EQ(asSaver([&] {
                      WriteJournal(book, newText);
                      return std::string(::testing::Test::HasFailure() ? "failed" : "written");
                  }),
                  "written");
        ASSERT_EQ(JournalsIn(folder.Path()).size(), 1u);
        LeaveInPlace(book, torn);
        const std::string error = RunAsOrdinaryUser([&] { return Load(book); }, c.loader, c.loader, c.loaderGroups);
        if (c.error) {
            EXPECT_EQ(error, "Cannot open file \"" + book + "\". " + c.error);
            EXPECT_TRUE(ReadBytes(book) == torn);
            EXPECT_EQ(JournalsIn(folder.Path()).size(), 1u);
        } else {
            EXPECT_EQ(error, kNoError);
            EXPECT_TRUE(ReadBytes(book) == newText);
            EXPECT_TRUE(JournalsIn(folder.Path()).empty());
        }
    }
}

// In a sticky folder that others may write, a journal beside the book from
// a user who may not write the book is no journal of it: it changes nothing.
TEST_F(JournalTest, AJournalOfAUserWhoCannotWriteTheBookIsIgnored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as several users";
    TempDir folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
    const std::string book = folder.File("book.csv");
    // Its group (the superuser's) may write it, and that user is in no group.
    MakeBook(book, 0664, kOwner, 0, oldText);
    const std::string newText = NewText(oldText, false);
    // Made as a real journal by the superuser, then given to a user who may
    // only read the book, as if that user had made it; such a user cannot
    // mark the book.
    WriteJournal(book, newText);
    ASSERT_EQ(JournalsIn(folder.Path()).size(), 1u);
    const std::string journal = JournalsIn(folder.Path()).front();
    ASSERT_EQ(::chown(journal.c_str(), kOther, kOther), 0);
    ::removexattr(book.c_str(), "user.velquorn.journal");
    const std::string mixed = newText.substr(0, 4096) + oldText.substr(4096);
    LeaveInPlace(book, mixed);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(book); }, kOwner, kOwner), kNoError);
    EXPECT_TRUE(ReadBytes(book) == mixed);
}

// A book with a second name elsewhere is more than its name in a shared
// folder: a journal there from a user who may not write the book changes
// nothing, though that user could replace the name.
TEST_F(JournalTest, AJournalBesideABookOfTwoLinksIsTrustedOnlyFromItsWriters)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as several users";
    TempDir shared;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 0777), 0);
    TempDir own;
    ASSERT_EQ(::chown(own.Path().c_str(), kOwner, kOwner), 0);
    const std::string book = shared.File("book.csv");
    MakeBook(book, 0644, kOwner, kOwner, oldText);
    ASSERT_EQ(::link(book.c_str(), own.File("mine.csv").c_str()), 0);
    const std::string newText = NewText(oldText, false);
    WriteJournal(book, newText);
    const std::string journal = JournalsIn(shared.Path()).front();
    ASSERT_EQ(::chown(journal.c_str(), kOther, kOther), 0);
    ::removexattr(book.c_str(), "user.velquorn.journal");
    const std::string mixed = newText.substr(0, 4096) + oldText.substr(4096);
    LeaveInPlace(book, mixed);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(own.File("mine.csv")); }, kOwner, kOwner), kNoError);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(book); }, kOwner, kOwner), kNoError);
    EXPECT_TRUE(ReadBytes(book) == mixed);
}

// A journal whose book is not found stays: the book may have been moved
// (its mark still names the journal) or its file system be away for now.
TEST_F(JournalTest, AJournalWhoseBookIsNotFoundStays)
{
    const std::string newText = NewText(oldText, false);
    // Beside the book (the other book made first, so that it cannot get
    // the gone book's inode number).
    const std::string other = dir.File("other.csv");
    WriteBytes(other, kOldBytes);
    const std::string reused = dir.File("reused.csv");
    WriteBytes(reused, oldText);
    WriteJournal(reused, newText);
    ::removexattr(reused.c_str(), "user.velquorn.journal");
    WriteBytes(path, oldText);
    WriteJournal(path, newText);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(JournalsIn(dir.Path()).size(), 2u);
    EXPECT_EQ(Load(other), kNoError);
    EXPECT_EQ(JournalsIn(dir.Path()).size(), 2u);

    // One whose number is found to be another file's goes: its book is gone
    // for good. Another file is told by its birth time, and carries no mark.
    static FileIo real;
    real = contacts::detail::Io();
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    const int probe = ::open(other.c_str(), O_RDONLY);
    const bool hasBirth = real.birthTime(probe, &seconds, &nanoseconds) == 0;
    ::close(probe);
    if (hasBirth) {
        {
            const ScopedFileIo later([](FileIo &io) {
                io.birthTime = [](int fd, int64_t *s, uint32_t *ns) {
                    const int result = real.birthTime(fd, s, ns);
                    ++*s;
                    return result;
                };
            });
            EXPECT_EQ(Load(other), kNoError);
        }
        EXPECT_EQ(JournalsIn(dir.Path()).size(), 1u);
    }

    if (::geteuid() != 0)
        return;
    // In the home folder: the book's folder may not be written by its saver.
    TempDir folder;
    ASSERT_EQ(::chown(folder.Path().c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const std::string book = folder.File("book.csv");
    MakeBook(book, 0666, kOwner, kOwner, oldText);
    const ScopedJournalFolder home(kOther);
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                  WriteJournal(book, newText);
                  return std::to_string(JournalsIn(home.Path()).size());
              }, kOther, kOther),
              "1");
    // A book the user may not read keeps its journal: it may be torn.
    const std::string elsewhere = folder.File("elsewhere.csv");
    MakeBook(elsewhere, 0644, kOwner, kOwner);
    ASSERT_EQ(::chmod(book.c_str(), 0622), 0);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(elsewhere); }, kOther, kOther), kNoError);
    EXPECT_EQ(JournalsIn(home.Path()).size(), 1u);
    // Nor does another file at the book's path tell that the book is gone:
    // it may have been moved.
    ASSERT_EQ(::chmod(book.c_str(), 0666), 0);
    ASSERT_EQ(::rename(book.c_str(), folder.File("moved.csv").c_str()), 0);
    MakeBook(book, 0644, kOwner, kOwner);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(elsewhere); }, kOther, kOther), kNoError);
    EXPECT_EQ(JournalsIn(home.Path()).size(), 1u);
    ASSERT_EQ(::unlink(book.c_str()), 0);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(elsewhere); }, kOther, kOther), kNoError);
    EXPECT_EQ(JournalsIn(home.Path()).size(), 1u);
}

// In a shared sticky folder, the owner completes another user's rewrite of
// a book open to all, and the journal the owner may not remove there goes
// with that user's next load or save in the folder.
TEST_F(JournalTest, AJournalLeftInAStickyFolderGoesWithItsUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as several users";
    TempDir folder;
    ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
    const std::string book = folder.File("book.csv");
    MakeBook(book, 0666, kOwner, kOwner, oldText);
    const std::string other = folder.File("other.csv");
    MakeBook(other, 0644, kOther, kOther);
    const std::string newText = NewText(oldText, false);
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                  WriteJournal(book, newText);
                  return std::to_string(JournalsIn(folder.Path()).size());
              }, kOther, kOther),
              "1");
    LeaveInPlace(book, newText.substr(0, 8192) + oldText.substr(8192));
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(book); }, kOwner, kOwner), kNoError);
    EXPECT_TRUE(ReadBytes(book) == newText);
    EXPECT_EQ(JournalsIn(folder.Path()).size(), 1u) << "the sticky folder keeps another user's journal";
    EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(other); }, kOther, kOther), kNoError);
    EXPECT_TRUE(JournalsIn(folder.Path()).empty());
    EXPECT_TRUE(ReadBytes(book) == newText);
}

// Where the journal must go to the home folder, a home that is missing,
// shared or full is said so, by name; the book is not touched.
TEST_F(JournalTest, AJournalFolderThatCannotTakeItIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as another user";
    struct Case {
        const char *name;
        // Makes the home folder at home; false: none is set.
        bool (*make)(const std::string &home);
        void (*fault)(FileIo &);
        const char *why;
    };
    const auto noFault = [](FileIo &) {};
    const Case cases[] = {
        {"a user without a home folder", [](const std::string &) { return false; }, noFault, nullptr},
        {"a missing home folder", [](const std::string &) { return true; }, noFault, "No such file or directory"},
        {"a home that is a file", [](const std::string &h) { return ::close(::creat(h.c_str(), 0600)) == 0; },
         noFault, "Not a directory"},
        {"a home folder anyone may write",
         [](const std::string &h) { return ::mkdir(h.c_str(), 0700) == 0 && ::chown(h.c_str(), kOther, kOther) == 0
                                           && ::chmod(h.c_str(), 0777) == 0; },
         noFault, "It may be written by other users"},
        {"a home folder others may write, but not its group",
         [](const std::string &h) { return ::mkdir(h.c_str(), 0700) == 0 && ::chown(h.c_str(), kOther, kOther) == 0
                                           && ::chmod(h.c_str(), 0703) == 0; },
         noFault, "It may be written by other users"},
        {"a home folder a shared group may write",
         [](const std::string &h) { return ::mkdir(h.c_str(), 0700) == 0 && ::chown(h.c_str(), kOther, kGroup) == 0
                                           && ::chmod(h.c_str(), 0770) == 0; },
         noFault, "It may be written by other users"},
        {"a full home folder",
         [](const std::string &h) { return ::mkdir(h.c_str(), 0700) == 0 && ::chown(h.c_str(), kOther, kOther) == 0; },
         [](FileIo &io) {
             io.writev = [](int, const struct iovec *, int) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         },
         "No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ASSERT_EQ(::chown(folder.Path().c_str(), kOwner, kOwner), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
        const std::string book = folder.File("book.csv");
        MakeBook(book, 0666, kOwner, kOwner);
        TempDir homes;
        ASSERT_EQ(::chmod(homes.Path().c_str(), 0755), 0);
        const std::string home = homes.File("home");
        const bool set = c.make(home);
        // kOther is in no password database: without a stand-in, no home.
        const ScopedValue<std::string> journals(contacts::detail::Settings().journalFolder, set ? home : "");
        const std::string error = RunAsOrdinaryUser([&] {
            const ScopedFileIo fault(c.fault);
            return ErrorOf([&] { SaveContactsFile(book, table); });
        }, kOther, kOther);
        if (c.why)
            EXPECT_EQ(error, "Cannot create the journal of file \"" + book + "\" in folder \"" + home + "\". " + c.why);
        else
            EXPECT_EQ(error, "Cannot create a journal for file \"" + book + "\". The user has no home folder");
        EXPECT_EQ(ReadBytes(book), kOldBytes);
        EXPECT_EQ(FilesIn(folder.Path()), std::set<std::string>{"book.csv"});
    }
}

TEST(Users, APrivateGroupIsTheUsersOwnAlone)
{
    // A user whose primary group is named otherwise (as Debian's sync is in
    // nogroup) has no private group.
    setpwent();
    while (const passwd *user = getpwent()) {
        const group *primary = getgrgid(user->pw_gid);
        if (primary && std::string(primary->gr_name) != user->pw_name && primary->gr_mem && !primary->gr_mem[0]) {
            EXPECT_FALSE(contacts::detail::IsPrivateGroup(user->pw_gid, user->pw_uid)) << user->pw_name;
            break;
        }
    }
    endpwent();
    // The superuser's group is named after it and has no other member on
    // the systems this runs on; the nobody user's is not its private one.
    EXPECT_TRUE(contacts::detail::IsPrivateGroup(0, 0));
    EXPECT_FALSE(contacts::detail::IsPrivateGroup(0, 65534));
    EXPECT_FALSE(contacts::detail::IsPrivateGroup(kGroup, 0));
}

// A power cut keeps what reached the disk in the order it was flushed: the
// journal, then its name in its folder, both before the book's first byte.
TEST_F(JournalTest, TheJournalReachesTheDiskBeforeTheBook)
{
    WriteBytes(path, oldText);
    ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
    const ino_t bookInode = StatOf(path).st_ino;
    struct Event {
        char what;  // 'w' a write, 's' a flush, 'l' a new name
        ino_t inode;
        bool folder;
        std::string to;
    };
    static std::vector<Event> events;
    static FileIo real;
    events.clear();
    real = contacts::detail::Io();
    const auto describe = [](char what, int fd) {
        struct stat st = {};
        ::fstat(fd, &st);
        events.push_back({what, st.st_ino, S_ISDIR(st.st_mode), {}});
    };
    static decltype(+describe) record;
    record = describe;
    const ScopedFileIo seam([](FileIo &io) {
        io.writev = [](int fd, const struct iovec *pieces, int count) {
            record('w', fd);
            return real.writev(fd, pieces, count);
        };
        io.fsync = [](int fd) {
            record('s', fd);
            return real.fsync(fd);
        };
        io.linkat = [](int fromDir, const char *from, int toDir, const char *to, int flags) {
            events.push_back({'l', 0, false, to});
            return real.linkat(fromDir, from, toDir, to, flags);
        };
        io.renameNoReplace = [](const char *from, const char *to) {
            events.push_back({'l', 0, false, to});
            return real.renameNoReplace(from, to);
        };
    });
    ASSERT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    std::size_t firstBookWrite = events.size();
    std::size_t named = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].what == 'w' && events[i].inode == bookInode && firstBookWrite == events.size())
            firstBookWrite = i;
        if (events[i].what == 'l' && events[i].to.find(".journal") != std::string::npos && named == events.size())
            named = i;
    }
    ASSERT_LT(firstBookWrite, events.size()) << "the book was written";
    ASSERT_LT(named, firstBookWrite) << "the journal had its name before the book was written";
    const auto flushedBetween = [&](std::size_t from, std::size_t to, bool folder) {
        for (std::size_t i = from; i < to; ++i)
            if (events[i].what == 's' && events[i].folder == folder && events[i].inode != bookInode)
                return true;
        return false;
    };
    EXPECT_TRUE(flushedBetween(0, named, false)) << "the journal was flushed before it got its name";
    EXPECT_TRUE(flushedBetween(named, firstBookWrite, true)) << "its folder was flushed before the book was written";
    EXPECT_EQ(ReadBytes(path), newBytes);
}

// The book says that a rewrite of it is under way from before its first
// byte is written until its journal goes, each change of the mark flushed
// before the next step.
TEST_F(JournalTest, TheMarkLastsFromBeforeTheFirstByteUntilTheJournalGoes)
{
    WriteBytes(path, oldText);
    if (!KeepsMarks(dir.Path()))
        GTEST_SKIP() << "the file system keeps no extended attributes";
    ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
    const BookEvents events(path);
    ASSERT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_EQ(events.Events(), (std::vector<std::string>{"mark", "flush the book", "write the book", "flush the book",
                                                         "unmark", "flush the book", "remove the journal"}));
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_EQ(MarkOn(path), "");
}

// A marked book is never shown as the rewrite left it: its journal is
// found through the mark wherever it lies, and where it is not to be had,
// the load says whose save it was and where its journal is.
TEST_F(JournalTest, AMarkedBookFindsItsJournalOrIsRefused)
{
    if (!KeepsMarks(dir.Path()))
        GTEST_SKIP() << "the file system keeps no extended attributes";
    const std::string newText = NewText(oldText, false);
    const std::string torn = newText.substr(0, 8192) + oldText.substr(8192);
    {
        SCOPED_TRACE("its journal gone");
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u);
        const std::string journal = JournalsIn(dir.Path()).front();
        EXPECT_EQ(MarkOn(path), std::to_string(::geteuid()) + "\n" + journal);
        LeaveInPlace(path, torn);
        ASSERT_EQ(::unlink(journal.c_str()), 0);
        EXPECT_EQ(Load(path), "Cannot open file \"" + path + "\". Its last save did not finish, and its journal \""
                                  + journal + "\" is not there to complete it. To load the file as it is, "
                                  + RemoveTheMark(path));
        EXPECT_TRUE(ReadBytes(path) == torn);
        // A save replaces every byte of it, and its mark with it.
        EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
        EXPECT_EQ(Load(path), kNoError);
        EXPECT_EQ(ReadBytes(path), newBytes);
    }
    {
        SCOPED_TRACE("moved to another folder");
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        LeaveInPlace(path, torn);
        TempDir elsewhere;
        const std::string moved = elsewhere.File("moved.csv");
        ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
        // Another load in the old folder leaves the journal of a book it
        // does not find.
        WriteBytes(dir.File("other.csv"), kOldBytes);
        EXPECT_EQ(Load(dir.File("other.csv")), kNoError);
        ASSERT_EQ(JournalsIn(dir.Path()).size(), 1u);
        EXPECT_EQ(Load(moved), kNoError);
        EXPECT_TRUE(ReadBytes(moved) == newText);
        EXPECT_EQ(MarkOn(moved), "");
        EXPECT_TRUE(JournalsIn(dir.Path()).empty());
    }
    {
        SCOPED_TRACE("a copy, made with its mark, of a book under a rewrite");
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        LeaveInPlace(path, torn);
        const std::string journal = JournalsIn(dir.Path()).front();
        const std::string copy = dir.File("copy.csv");
        WriteBytes(copy, torn);
        const std::string mark = MarkOn(path);
        ASSERT_EQ(::setxattr(copy.c_str(), "user.velquorn.journal", mark.data(), mark.size(), 0), 0);
        EXPECT_EQ(Load(copy), "Cannot open file \"" + copy + "\". Its last save did not finish, and its journal \""
                                  + journal + "\" belongs to another file. To load the file as it is, "
                                  + RemoveTheMark(copy));
        EXPECT_TRUE(ReadBytes(copy) == torn);
        EXPECT_EQ(Load(path), kNoError);
        EXPECT_TRUE(ReadBytes(path) == newText);
    }
}

// A journal in the saver's home folder is found by the book's owner
// through the book's mark, and is not swept while its book is away.
TEST_F(JournalTest, AJournalInTheSaversHomeIsFoundByTheOwnerAndWaitsForItsBook)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as several users";
    if (!KeepsMarks(dir.Path()))
        GTEST_SKIP() << "the file system keeps no extended attributes";
    const std::string newText = NewText(oldText, false);
    const std::string torn = newText.substr(0, 8192) + oldText.substr(8192);
    struct Case {
        const char *name;
        // The saver's home folder's mode: whether the owner may look in it.
        mode_t homeMode;
        const char *error;
    };
    const Case cases[] = {
        {"a home the owner may look in", 0755, nullptr},
        {"a home the owner may not look in", 0700, "did not finish"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir parent;
        ASSERT_EQ(::chmod(parent.Path().c_str(), 0755), 0);
        const std::string folder = parent.File("books");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), kOwner, kOwner), 0);
        const std::string book = folder + "/book.csv";
        MakeBook(book, 0666, kOwner, kOwner, oldText);
        const ScopedJournalFolder home(kOther);
        ASSERT_EQ(::chmod(home.Path().c_str(), c.homeMode), 0);
        ASSERT_EQ(RunAsOrdinaryUser([&] {
                      WriteJournal(book, newText);
                      return std::to_string(JournalsIn(home.Path()).size());
                  }, kOther, kOther),
                  "1");
        const std::string journal = JournalsIn(home.Path()).front();
        LeaveInPlace(book, torn);
        // The book's folder away for a while: the saver's loads elsewhere
        // keep its journal.
        const std::string away = parent.File("away");
        ASSERT_EQ(::rename(folder.c_str(), away.c_str()), 0);
        TempDir other;
        ASSERT_EQ(::chmod(other.Path().c_str(), 0777), 0);
        MakeBook(other.File("other.csv"), 0644, kOther, kOther);
        EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(other.File("other.csv")); }, kOther, kOther), kNoError);
        EXPECT_EQ(JournalsIn(home.Path()).size(), 1u);
        ASSERT_EQ(::rename(away.c_str(), folder.c_str()), 0);
        const std::string error = RunAsOrdinaryUser([&] { return Load(book); }, kOwner, kOwner);
        if (c.error) {
            EXPECT_EQ(error, "Cannot open file \"" + book + "\". The save of user " + std::to_string(kOther)
                                 + " did not finish; its journal is \"" + journal
                                 + "\", and that user's next load or save of the file completes it");
            EXPECT_TRUE(ReadBytes(book) == torn);
            EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(book); }, kOther, kOther), kNoError);
        } else {
            EXPECT_EQ(error, kNoError);
        }
        EXPECT_TRUE(ReadBytes(book) == newText);
        EXPECT_EQ(MarkOn(book), "");
        // Its saver's next load anywhere removes the journal of a book
        // that holds the new text.
        EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(other.File("other.csv")); }, kOther, kOther), kNoError);
        EXPECT_TRUE(JournalsIn(home.Path()).empty());
    }
}

// Who may write a book, by its mode and its access ACL, as the kernel
// decides it.
TEST(Users, WhoMayWriteFollowsTheAccessAcl)
{
    struct Case {
        const char *name;
        mode_t mode;
        std::string acl;
        uid_t user;
        bool expected;
        gid_t group = kGroup;
    };
    const Case cases[] = {
        {"the others' bits, without an ACL", 0664, "", kOther, false},
        {"the others' bits that allow, without an ACL", 0666, "", kOther, true},
        {"a named user allowed", 0664,
         Acl({{kUserObj, 6, kNone}, {kUser, 6, kOther}, {kGroupObj, 4, kNone}, {kMask, 6, kNone}, {kOthers, 4, kNone}}),
         kOther, true},
        {"a named user denied where the group bits allow", 0664,
         Acl({{kUserObj, 6, kNone}, {kUser, 4, kOther}, {kGroupObj, 6, kNone}, {kMask, 6, kNone}, {kOthers, 6, kNone}}),
         kOther, false},
        {"a named user allowed but masked", 0644,
         Acl({{kUserObj, 6, kNone}, {kUser, 6, kOther}, {kGroupObj, 4, kNone}, {kMask, 4, kNone}, {kOthers, 4, kNone}}),
         kOther, false},
        {"the owner by the owner's entry alone", 0466,
         Acl({{kUserObj, 4, kNone}, {kGroupObj, 6, kNone}, {kMask, 6, kNone}, {kOthers, 6, kNone}}), kOwner, false},
        {"anyone else by the others' entry", 0646,
         Acl({{kUserObj, 6, kNone}, {kUser, 4, kOwner + 9}, {kGroupObj, 4, kNone}, {kMask, 6, kNone},
              {kOthers, 6, kNone}}),
         kOther, true},
        {"the others' entry that does not allow", 0664,
         Acl({{kUserObj, 6, kNone}, {kGroupObj, 6, kNone}, {kMask, 6, kNone}, {kOthers, 4, kNone}}), kOther, false},
        {"a group's bits, without an ACL", 0646, "", 65534, false, 65534},
        {"a group's bits that allow, without an ACL", 0664, "", 65534, true, 65534},
        {"the superuser", 0444, Acl({{kUserObj, 4, kNone}, {kGroupObj, 4, kNone}, {kOthers, 4, kNone}}), 0, true},
        {"the owner by the owner's bits, without an ACL", 0466, "", kOwner, false},
        {"the owner's bits that allow, without an ACL", 0644, "", kOwner, true},
        // The nobody user is in its own primary group, nogroup.
        {"a group's entry that does not allow, where the others' would", 0646,
         Acl({{kUserObj, 6, kNone}, {kGroupObj, 4, kNone}, {kMask, 6, kNone}, {kOthers, 6, kNone}}), 65534, false,
         65534},
        {"a group's entry that allows", 0664,
         Acl({{kUserObj, 6, kNone}, {kGroupObj, 6, kNone}, {kMask, 6, kNone}, {kOthers, 4, kNone}}), 65534, true,
         65534},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st = {};
        st.st_mode = S_IFREG | c.mode;
        st.st_uid = kOwner;
        st.st_gid = c.group;
        EXPECT_EQ(contacts::detail::UserMayWrite(c.user, st, c.acl), c.expected);
    }
}

// Beside a book in a shared sticky folder, a journal is trusted as far as
// the ACL lets its user write the book, both ways.
TEST_F(JournalTest, TrustFollowsTheBooksAcl)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as several users";
    struct Case {
        const char *name;
        mode_t mode;
        uint16_t otherPerm;
        bool completed;
        // Named users besides: a long ACL is read whole.
        uint32_t more = 0;
    };
    const Case cases[] = {
        {"a user the ACL denies, where the mode would allow", 0666, 4, false},
        {"a user only the ACL allows", 0644, 6, true},
        {"a user a long ACL denies, where the mode would allow", 0666, 4, false, 300},
    };
    const std::string newText = NewText(oldText, false);
    const std::string mixed = newText.substr(0, 4096) + oldText.substr(4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ASSERT_EQ(::chmod(folder.Path().c_str(), 01777), 0);
        const std::string book = folder.File("book.csv");
        MakeBook(book, c.mode, kOwner, kOwner, oldText);
        std::vector<std::array<uint32_t, 3>> entries = {{kUserObj, 6, kNone}, {kUser, c.otherPerm, kOther}};
        for (uint32_t i = 0; i < c.more; ++i)
            entries.push_back({kUser, 6, 5000 + i});
        entries.insert(entries.end(),
                       {{kGroupObj, 4, kNone}, {kMask, 6, kNone}, {kOthers, (c.mode & 2) ? 6u : 4u, kNone}});
        const std::string acl = Acl(entries);
        if (::setxattr(book.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the file system keeps no ACLs";
        // Made as a real journal by the superuser, then given to the other
        // user, as if that user had made it.
        WriteJournal(book, newText);
        const std::string journal = JournalsIn(folder.Path()).front();
        ASSERT_EQ(::chown(journal.c_str(), kOther, kOther), 0);
        // A user who may not write the book cannot mark it either.
        if (!c.completed)
            ::removexattr(book.c_str(), "user.velquorn.journal");
        LeaveInPlace(book, mixed);
        EXPECT_EQ(RunAsOrdinaryUser([&] { return Load(book); }, kOwner, kOwner), kNoError);
        EXPECT_TRUE(ReadBytes(book) == (c.completed ? newText : mixed));
    }
}

// A journal is read a piece at a time (the library maps no file): a file under
// its name that is longer or shorter than its header says is refused before
// more of it is read, however large it is, and a large one is compared and
// copied in pieces.
TEST_F(JournalTest, AJournalIsReadInPiecesAndItsSizeFirst)
{
    // The reads of a large book's parts come from threads of their own.
    static std::mutex mutex;
    static std::size_t largest;
    static std::size_t total;
    static FileIo real;
    real = contacts::detail::Io();
    const auto count = [] {
        const std::lock_guard<std::mutex> lock(mutex);
        largest = total = 0;
    };
    const ScopedFileIo seam([](FileIo &io) {
        io.pread = [](int fd, void *buf, size_t n, off_t offset) {
            const ssize_t got = real.pread(fd, buf, n, offset);
            const std::lock_guard<std::mutex> lock(mutex);
            largest = std::max(largest, n);
            total += got > 0 ? static_cast<std::size_t>(got) : 0;
            return got;
        };
    });
    {
        SCOPED_TRACE("64 GiB under the journal's name");
        const std::string newText = NewText(oldText, false);
        WriteBytes(path, oldText);
        WriteJournal(path, newText);
        const std::string journal = JournalsIn(dir.Path()).front();
        LeaveInPlace(path, newText.substr(0, 4096) + oldText.substr(4096));
        ASSERT_EQ(::truncate(journal.c_str(), off_t(64) << 30), 0);
        count();
        EXPECT_EQ(Load(path), DamageMessage(journal, path));
        EXPECT_LT(total, std::size_t(1) << 20) << "more than the book was read";
        ::unlink(journal.c_str());
        ::removexattr(path.c_str(), "user.velquorn.journal");
    }
    {
        SCOPED_TRACE("a rewrite of 6 MiB");
        std::string large = "h\r\n";
        while (large.size() < (std::size_t(6) << 20))
            large += "Oud,Contact,\"Straat 1\",Plaats,\"1234 AB\",0101234567,oud@example.nl\r\n";
        const std::string newText = NewText(large, true);
        WriteBytes(path, large);
        WriteJournal(path, newText);
        LeaveInPlace(path, newText.substr(0, 3 << 20) + large.substr(3 << 20));
        count();
        EXPECT_EQ(Load(path), kNoError);
        EXPECT_TRUE(ReadBytes(path) == newText);
        EXPECT_LE(largest, std::size_t(1) << 20) << "a read larger than a piece";
    }
}

// Where the file system cannot reserve room, a growing rewrite writes the
// part of its text past the old end first: a full disk then fails the save
// before the old text is touched, and names the book and the cause; with
// room, the save goes through.
TEST_F(JournalTest, WithoutReservationsTheRoomIsTakenBeforeTheOldTextIsTouched)
{
    struct Case {
        const char *name;
        bool full;
    };
    const Case cases[] = {{"a full disk", true}, {"room enough", false}};
    const std::string newText = NewText(oldText, true);
    TContactTable longer;
    contacts::detail::LoadContactsBytes(newText, longer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, oldText);
        ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
        static std::size_t oldSize;
        static bool full;
        oldSize = oldText.size();
        full = c.full;
        static FileIo real;
        real = contacts::detail::Io();
        {
            const ScopedFileIo seam([](FileIo &io) {
                io.fallocate = [](int, int, off_t, off_t) {
                    errno = EOPNOTSUPP;
                    return -1;
                };
                io.writev = [](int fd, const struct iovec *pieces, int count) -> ssize_t {
                    struct stat st = {};
                    if (full && ::fstat(fd, &st) == 0 && st.st_nlink == 2
                        && ::lseek(fd, 0, SEEK_CUR) >= static_cast<off_t>(oldSize)) {
                        errno = ENOSPC;
                        return -1;
                    }
                    return real.writev(fd, pieces, count);
                };
            });
            const std::string error = ErrorOf([&] { SaveContactsFile(path, longer); });
            EXPECT_EQ(error, c.full ? "Cannot create file \"" + path + "\". No space left on device" : kNoError);
        }
        EXPECT_TRUE(ReadBytes(path) == (c.full ? oldText : newText));
        EXPECT_TRUE(JournalsIn(dir.Path()).empty());
        EXPECT_EQ(MarkOn(path), "");
        ::unlink(dir.File("other-name.csv").c_str());
    }
}

// A rewrite in place that fails before it writes a byte of the book takes
// its journal with it, and says why; one that fails after says that the
// next load completes it, which it does.
TEST_F(JournalTest, AFailedRewriteLeavesAJournalOnlyWhereItTouchedTheBook)
{
    struct Case {
        const char *name;
        // The book's bytes written before the failure.
        std::size_t before;
        const char *error;
    };
    const Case cases[] = {
        {"failing at its first write", 0, "Cannot create file \"%s\". Input/output error"},
        {"failing after part of the text", 4096,
         "Stream write error. The file \"%s\" is left half saved; its next load or save completes the save"},
    };
    const std::string newText = NewText(oldText, false);
    TContactTable edited;
    contacts::detail::LoadContactsBytes(newText, edited);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, oldText);
        ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
        static std::size_t before;
        static std::size_t written;
        before = c.before;
        written = 0;
        static FileIo real;
        real = contacts::detail::Io();
        {
            const ScopedFileIo seam([](FileIo &io) {
                io.writev = [](int fd, const struct iovec *pieces, int count) -> ssize_t {
                    struct stat st = {};
                    if (::fstat(fd, &st) != 0 || st.st_nlink != 2)
                        return real.writev(fd, pieces, count);
                    if (written >= before) {
                        errno = EIO;
                        return -1;
                    }
                    const ssize_t n = real.writev(fd, pieces, std::min(count, 1));
                    const ssize_t kept = std::min<ssize_t>(n, static_cast<ssize_t>(before - written));
                    written += static_cast<std::size_t>(kept);
                    return kept;
                };
            });
            std::string expected = c.error;
            expected.replace(expected.find("%s"), 2, path);
            EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, edited); }), expected);
        }
        if (c.before == 0) {
            EXPECT_TRUE(ReadBytes(path) == oldText);
            EXPECT_TRUE(JournalsIn(dir.Path()).empty());
            EXPECT_EQ(MarkOn(path), "");
        } else {
            EXPECT_EQ(JournalsIn(dir.Path()).size(), 1u);
            EXPECT_EQ(Load(path), kNoError);
            EXPECT_TRUE(ReadBytes(path) == newText);
            EXPECT_TRUE(JournalsIn(dir.Path()).empty());
        }
        ::unlink(dir.File("other-name.csv").c_str());
    }
}

// A completion flushes the completed book before its mark and then its
// journal go: a power cut in between leaves the journal to complete it
// again.
TEST_F(JournalTest, ACompletionFlushesTheBookBeforeItsJournalGoes)
{
    const std::string newText = NewText(oldText, false);
    WriteBytes(path, oldText);
    WriteJournal(path, newText);
    LeaveInPlace(path, newText.substr(0, 8192) + oldText.substr(8192));
    const BookEvents events(path);
    EXPECT_EQ(Load(path), kNoError);
    std::vector<std::string> expected = {"write the book", "flush the book"};
    if (KeepsMarks(dir.Path()))
        expected.insert(expected.end(), {"unmark", "flush the book"});
    expected.push_back("remove the journal");
    EXPECT_EQ(events.Events(), expected);
    EXPECT_TRUE(ReadBytes(path) == newText);
}

// A book its owner may write but not read is saved as before: its mark, if
// any, is not theirs to see.
TEST_F(JournalTest, ABookThatMayOnlyBeWrittenIsSaved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as another user";
    TempDir folder;
    ASSERT_EQ(::chown(folder.Path().c_str(), kOwner, kOwner), 0);
    const std::string book = folder.File("book.csv");
    MakeBook(book, 0200, kOwner, kOwner);
    EXPECT_EQ(RunAsOrdinaryUser([&] { return ErrorOf([&] { SaveContactsFile(book, table); }); }, kOwner, kOwner),
              kNoError);
    EXPECT_EQ(ReadBytes(book), newBytes);
}

// A journal that ends early while it is read (cut by another program after
// its size was checked) is refused as damaged; the read does not wait for
// bytes that never come.
TEST_F(JournalTest, AJournalThatEndsWhileItIsReadIsRefused)
{
    const std::string newText = NewText(oldText, false);
    WriteBytes(path, oldText);
    WriteJournal(path, newText);
    const std::string journal = JournalsIn(dir.Path()).front();
    const std::string torn = newText.substr(0, 8192) + oldText.substr(8192);
    LeaveInPlace(path, torn);
    static ino_t journalInode;
    journalInode = StatOf(journal).st_ino;
    static FileIo real;
    real = contacts::detail::Io();
    {
        const ScopedFileIo seam([](FileIo &io) {
            io.pread = [](int fd, void *buf, size_t n, off_t offset) -> ssize_t {
                struct stat st = {};
                if (offset > 0 && ::fstat(fd, &st) == 0 && st.st_ino == journalInode)
                    return 0;
                return real.pread(fd, buf, n, offset);
            };
        });
        EXPECT_EQ(Load(path), DamageMessage(journal, path));
    }
    EXPECT_TRUE(ReadBytes(path) == torn);
    EXPECT_EQ(JournalsIn(dir.Path()).size(), 1u);
}
