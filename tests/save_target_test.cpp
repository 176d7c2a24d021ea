// The file a save writes: replaced or rewritten in place as it stays the
// user's file, killed at any moment without tearing the book, created only
// where its name is free, and never turned against the user in shared
// folders.

#include "BookText.h"
#include "ChildProcess.h"
#include "FileSystemCases.h"
#include "ContactsErrors.h"
#include "ContactsError.h"
#include "ContactsFile.h"
#include "Seams.h"
#include "TempDir.h"
#include "detail/PartedRead.h"
#include "detail/SaveTarget.h"
#include "detail/Journal.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <fstream>
#include <functional>
#include <set>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using contacts::ContactsError;
using contacts::CutContactLines;
using contacts::LoadContactsFile;
using contacts::SaveContactsFile;
using contacts::TContactTable;
using contacts::detail::FileIo;

namespace {

// How a save put its text in place, seen from outside: a replacement is a
// new file under the old name, a rewrite in place the same file.
enum class Way { kReplaced, kInPlace };

struct ReplaceCase {
    const char *name;
    bool needsRoot;
    // Makes the book (and anything around it) in folder dir.
    void (*setUp)(const std::string &dir, const std::string &book);
    // The saver: 0 for this process, or an ordinary user in a child.
    uid_t saver;
    std::vector<gid_t> groups;
    void (*fault)(FileIo &);
    Way way;
    uid_t owner;   // (uid_t)-1: the saver's
    gid_t group;   // (gid_t)-1: the saver's
    mode_t mode;
    nlink_t links;
    // The saver may give files away and change their modes (capabilities).
    bool mayGiveAway = false;
    // The save fails with this message and leaves the old book.
    const char *error = nullptr;
};


TEST_F(FileSystemTest, SaveReplacesTheFileOnlyWhenItStaysTheSameFile)
{
    const auto noFault = [](FileIo &) {};
    const ReplaceCase cases[] = {
        {"own book in a writable folder", false,
         [](const std::string &, const std::string &book) { MakeBook(book, 0640); },
         0, {}, noFault, Way::kReplaced, (uid_t)-1, (gid_t)-1, 0640, 1},
        {"two hard links", false,
         [](const std::string &d, const std::string &book) {
             MakeBook(book, 0644);
             ASSERT_EQ(::link(book.c_str(), (d + "/other-name.csv").c_str()), 0);
         },
         0, {}, noFault, Way::kInPlace, (uid_t)-1, (gid_t)-1, 0644, 2},
        {"a mode the new file cannot take", false,
         [](const std::string &, const std::string &book) { MakeBook(book, 0604); },
         0, {}, [](FileIo &io) { io.fchmod = [](int, mode_t) { errno = EPERM; return -1; }; },
         Way::kInPlace, (uid_t)-1, (gid_t)-1, 0604, 1},
        {"a rename that a mount point refuses", false,
         [](const std::string &, const std::string &book) { MakeBook(book, 0600); },
         0, {}, [](FileIo &io) { io.rename = [](const char *, const char *) { errno = EBUSY; return -1; }; },
         Way::kInPlace, (uid_t)-1, (gid_t)-1, 0600, 1},
        {"a rename across file systems", false,
         [](const std::string &, const std::string &book) { MakeBook(book, 0600); },
         0, {}, [](FileIo &io) { io.rename = [](const char *, const char *) { errno = EXDEV; return -1; }; },
         Way::kInPlace, (uid_t)-1, (gid_t)-1, 0600, 1},
        {"a file system without unnamed files", false,
         [](const std::string &, const std::string &book) { MakeBook(book, 0640); },
         0, {}, [](FileIo &io) { io.open = OpenWithoutUnnamedFiles; },
         Way::kReplaced, (uid_t)-1, (gid_t)-1, 0640, 1},
        {"another user's book, kept as theirs by the superuser", true,
         [](const std::string &, const std::string &book) { MakeBook(book, 0640, kOwner, kGroup); },
         0, {}, noFault, Way::kReplaced, kOwner, kGroup, 0640, 1},
        {"another user's book, whose owner cannot be given", true,
         [](const std::string &, const std::string &book) { MakeBook(book, 0640, kOwner, kGroup); },
         0, {}, [](FileIo &io) { io.fchown = [](int, uid_t, gid_t) { errno = EPERM; return -1; }; },
         Way::kInPlace, kOwner, kGroup, 0640, 1},
        {"a group member saves another user's group-writable book", true,
         [](const std::string &d, const std::string &book) {
             ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
             MakeBook(book, 0660, kOwner, kGroup);
         },
         kOther, {kGroup}, noFault, Way::kInPlace, kOwner, kGroup, 0660, 1},
        {"a writable book in a folder the saver may not write", true,
         [](const std::string &d, const std::string &book) {
             MakeBook(book, 0666, kOwner, kOwner);
             ASSERT_EQ(::chown(d.c_str(), kOwner, kOwner), 0);
             ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
         },
         kOther, {}, noFault, Way::kInPlace, kOwner, kOwner, 0666, 1},
        // As protected_regular has it, whatever the kernel's setting.
        {"another user's world-writable book in a sticky folder", true,
         [](const std::string &d, const std::string &book) {
             ASSERT_EQ(::chmod(d.c_str(), 01777), 0);
             MakeBook(book, 0666, kOwner, kOwner);
         },
         kOther, {}, noFault, Way::kInPlace, kOwner, kOwner, 0666, 1, false, "Permission denied"},
        {"the saver's own book in a sticky folder", true,
         [](const std::string &d, const std::string &book) {
             ASSERT_EQ(::chmod(d.c_str(), 01777), 0);
             MakeBook(book, 0644, kOther, kOther);
         },
         kOther, {}, noFault, Way::kReplaced, kOther, kOther, 0644, 1},
        {"the folder's owner saves another user's book in a sticky folder", true,
         [](const std::string &d, const std::string &book) {
             ASSERT_EQ(::chmod(d.c_str(), 01755), 0);
             ASSERT_EQ(::chown(d.c_str(), kOther, kOther), 0);
             MakeBook(book, 0666, kOwner, kOwner);
         },
         kOther, {}, noFault, Way::kReplaced, kOwner, kOwner, 0666, 1, true},
        {"the saver's own book in another of the saver's groups", true,
         [](const std::string &d, const std::string &book) {
             ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
             MakeBook(book, 0640, kOther, kGroup);
         },
         kOther, {kGroup}, noFault, Way::kReplaced, kOther, kGroup, 0640, 1},
        {"two hard links to a longer book", false,
         [](const std::string &d, const std::string &book) {
             std::string longer = kOldBytes;
             for (int r = 0; r < 200; ++r)
                 longer += "een,veel,langer,oud,boek,dan,het nieuwe\r\n";
             MakeBook(book, 0644, (uid_t)-1, (gid_t)-1, longer);
             ASSERT_EQ(::link(book.c_str(), (d + "/other-name.csv").c_str()), 0);
         },
         0, {}, noFault, Way::kInPlace, (uid_t)-1, (gid_t)-1, 0644, 2},
        {"two hard links on a file system that reserves no room", false,
         [](const std::string &d, const std::string &book) {
             MakeBook(book, 0644);
             ASSERT_EQ(::link(book.c_str(), (d + "/other-name.csv").c_str()), 0);
         },
         0, {}, [](FileIo &io) { io.fallocate = [](int, int, off_t, off_t) { errno = EOPNOTSUPP; return -1; }; },
         Way::kInPlace, (uid_t)-1, (gid_t)-1, 0644, 2},
        {"two hard links under a kernel without reservations", false,
         [](const std::string &d, const std::string &book) {
             MakeBook(book, 0644);
             ASSERT_EQ(::link(book.c_str(), (d + "/other-name.csv").c_str()), 0);
         },
         0, {}, [](FileIo &io) { io.fallocate = [](int, int, off_t, off_t) { errno = ENOSYS; return -1; }; },
         Way::kInPlace, (uid_t)-1, (gid_t)-1, 0644, 2},
        {"the saver's own book in a folder the saver may write but not read", true,
         [](const std::string &d, const std::string &book) {
             MakeBook(book, 0644, kOther, kOther);
             ASSERT_EQ(::chown(d.c_str(), kOther, kOther), 0);
             ASSERT_EQ(::chmod(d.c_str(), 0333), 0);
         },
         kOther, {}, noFault, Way::kInPlace, kOther, kOther, 0644, 1},
        {"a rename that fails for want of the disk", false,
         [](const std::string &, const std::string &book) { MakeBook(book, 0640); },
         0, {}, [](FileIo &io) { io.rename = [](const char *, const char *) { errno = EIO; return -1; }; },
         Way::kInPlace, (uid_t)-1, (gid_t)-1, 0640, 1, false, "Input/output error"},
    };
    for (const ReplaceCase &tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.needsRoot && ::geteuid() != 0)
            continue;
        TempDir folder;
        const std::string book = folder.File("book.csv");
        tc.setUp(folder.Path(), book);
        if (HasFatalFailure())
            return;
        const std::set<std::string> before = FilesIn(folder.Path());
        const ino_t inode = StatOf(book).st_ino;
        const std::string oldBytes = ReadBytes(book);
        const ScopedJournalFolder journals(tc.saver == 0 ? ::geteuid() : tc.saver);

        const ScopedFileIo fault(tc.fault);
        const auto save = [&] { return ErrorOf([&] { SaveContactsFile(book, table); }); };
        const std::string result
            = tc.saver == 0     ? save()
              : tc.mayGiveAway ? RunAsUserWithCapabilities(save, tc.saver, tc.saver, tc.groups,
                                                           1u << CAP_CHOWN | 1u << CAP_FOWNER)
                               : RunAsOrdinaryUser(save, tc.saver, tc.saver, tc.groups);
        ::chmod(folder.Path().c_str(), 0700);
        if (tc.error) {
            EXPECT_EQ(result, "Cannot create file \"" + book + "\". " + tc.error);
            EXPECT_EQ(ReadBytes(book), oldBytes);
        } else {
            ASSERT_EQ(result, kNoError);
            EXPECT_EQ(ReadBytes(book), newBytes);
        }

        const struct stat st = StatOf(book);
        EXPECT_EQ(st.st_ino == inode ? Way::kInPlace : Way::kReplaced, tc.way);
        EXPECT_EQ(st.st_uid, tc.owner == (uid_t)-1 ? ::geteuid() : tc.owner);
        EXPECT_EQ(st.st_gid, tc.group == (gid_t)-1 ? ::getegid() : tc.group);
        EXPECT_EQ(st.st_mode & 07777, tc.mode);
        EXPECT_EQ(st.st_nlink, tc.links);
        EXPECT_EQ(FilesIn(folder.Path()), before) << "the save left something behind";
        if (tc.links == 2) {
            EXPECT_EQ(ReadBytes(folder.File("other-name.csv")), newBytes);
        }
    }
}

// A new book takes the mode the user's umask gives, whichever temporary
// file it was written to: unnamed, or named where the file system has no
// unnamed files, and there given its name by a rename that refuses to
// replace, or by a second name where the file system has no such renames.
TEST_F(FileSystemTest, NewBookTakesTheCreationModeAndLeavesNothingElse)
{
    struct Case {
        const char *name;
        void (*fault)(FileIo &);
    };
    const Case cases[] = {
        {"unnamed temporary files", [](FileIo &) {}},
        {"named temporary files", [](FileIo &io) { io.open = OpenWithoutUnnamedFiles; }},
        {"named, on a file system that refuses renames without replacing (EINVAL)",
         [](FileIo &io) {
             io.open = OpenWithoutUnnamedFiles;
             io.renameNoReplace = [](const char *, const char *) { errno = EINVAL; return -1; };
         }},
        {"named, on a system without renames without replacing (ENOSYS)",
         [](FileIo &io) {
             io.open = OpenWithoutUnnamedFiles;
             io.renameNoReplace = [](const char *, const char *) { errno = ENOSYS; return -1; };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        const ScopedFileIo fault(c.fault);
        const mode_t mask = ::umask(027);
        const std::string message = ErrorOf([&] { SaveContactsFile(path, table); });
        ::umask(mask);
        ASSERT_EQ(message, kNoError);
        EXPECT_EQ(ReadBytes(path), newBytes);
        EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
        EXPECT_EQ(StatOf(path).st_nlink, 1u);
        EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"book.csv"});
    }
}

TEST_F(FileSystemTest, LinksAreFollowedByTheSystem)
{
    // A chain of links: the file at its end is replaced, the links stay.
    WriteBytes(dir.File("real.csv"), kOldBytes);
    ASSERT_EQ(::symlink("real.csv", dir.File("link1").c_str()), 0);
    ASSERT_EQ(::symlink("link1", path.c_str()), 0);
    ASSERT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_EQ(ReadBytes(dir.File("real.csv")), newBytes);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A dangling link creates its target.
    const std::string dangling = dir.File("dangling.csv");
    ASSERT_EQ(::symlink("created.csv", dangling.c_str()), 0);
    ASSERT_EQ(ErrorOf([&] { SaveContactsFile(dangling, table); }), kNoError);
    EXPECT_EQ(ReadBytes(dir.File("created.csv")), newBytes);

    // A loop.
    const std::string loop = dir.File("loop.csv");
    ASSERT_EQ(::symlink("loop.csv", loop.c_str()), 0);
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(loop, table); }),
              "Cannot create file \"" + loop + "\". Too many levels of symbolic links");
}

TEST_F(FileSystemTest, ProtectedLinksInStickyFoldersAreRefusedByTheSystem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as two users";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedLinks = 0;
    if (!(setting >> protectedLinks) || protectedLinks != 1)
        GTEST_SKIP() << "the kernel does not protect links here";
    // Another user plants a link in a shared sticky folder to a file of the
    // saver's; the kernel refuses to follow it for the saver.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    const std::string victim = dir.File("victim.csv");
    MakeBook(victim, 0644, kOther, kOther);
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_EQ(::lchown(path.c_str(), kOwner, kOwner), 0);
    const std::string message =
        RunAsOrdinaryUser([&] { return ErrorOf([&] { SaveContactsFile(path, table); }); }, kOther, kOther);
    ::chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(message, "Cannot create file \"" + path + "\". Permission denied");
    EXPECT_EQ(ReadBytes(victim), kOldBytes);
}

TEST_F(FileSystemTest, AFailedReservationKeepsTheOldFile)
{
    // Two links: the book is written in place, after its room is reserved.
    MakeBook(path, 0644);
    ASSERT_EQ(::link(path.c_str(), dir.File("other.csv").c_str()), 0);
    const ScopedFileIo fault([](FileIo &io) {
        io.fallocate = [](int, int, off_t, off_t) {
            errno = ENOSPC;
            return -1;
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }),
              "Cannot create file \"" + path + "\". No space left on device");
    EXPECT_EQ(ReadBytes(path), kOldBytes);
}

// How a book stands before a save that is killed, and who saves it.
struct KillCase {
    const char *name;
    bool needsRoot;
    // Whether the file system's unnamed temporary files are used.
    bool unnamed;
    // The book is made (as oldText) by setUp; a null setUp: no book yet.
    void (*setUp)(const std::string &folder, const std::string &book, const std::string &oldText);
    // The saver: 0 for this process, or an ordinary user in a child.
    uid_t saver;
    std::vector<gid_t> groups;
    // The new text is shorter than the old one: the rewrite cuts the file.
    bool shorter;
};

// Runs body as the case's saver: here, or in a child with the saver's ids.
std::string AsSaver(const KillCase &c, const std::function<std::string()> &body)
{
    return c.saver == 0 ? body() : RunAsOrdinaryUser(body, c.saver, c.saver, c.groups);
}

// A book saved in one of the ways of a KillCase, in folder: its old text (at
// least size bytes of contacts), the table the save writes (half the rows
// where the way is shorter, the first name and a quoted last cell changed),
// its new text, and what the folder holds once the book is saved.
struct WayBook
{
    WayBook(const std::string &folder, const KillCase &c, std::size_t size) : folder(folder), c(c)
    {
        oldText = "h\r\n";
        while (oldText.size() < size)
            oldText += "Oud,Contact,\"Straat 1\",Plaats,\"1234 AB\",0101234567,oud@example.nl\r\n";
        contacts::detail::LoadContactsBytes(oldText, table);
        if (c.shorter)
            table.SetRowCount(table.RowCount() / 2);
        table.SetCell(0, 1, "Nieuw");
        table.SetCell(2, table.RowCount() - 1, "laatste, rij");
        newText = contacts::detail::ContactsText(table);
        Prepare();
        files = FilesIn(folder);
        files.insert("book.csv");
    }

    // Makes the book as the way starts it.
    void Prepare() const
    {
        std::filesystem::remove(book);
        if (c.setUp)
            c.setUp(folder, book, oldText);
    }

    // After a save that was stopped or failed: the saver's next load gives
    // the complete old or new text (a new book: none or the new one) and
    // leaves no journal in journals; beside the book stand only named
    // temporary files, where a kill may have left them; the next save
    // succeeds and leaves nothing but the book in its folder.
    void ExpectRecovery(const std::string &journals, bool temporariesMayStay) const
    {
        const std::string loaded = AsSaver(c, [&] {
            if (!Exists(book))
                return std::string("none");
            TContactTable again;
            const std::string error = ErrorOf([&] { LoadContactsFile(book, again); });
            const std::string text = ReadBytes(book);
            return error != kNoError ? error
                   : text == newText ? std::string("new")
                   : text == oldText ? std::string("old")
                                     : "torn, " + std::to_string(text.size()) + " bytes";
        });
        if (c.setUp)
            EXPECT_TRUE(loaded == "old" || loaded == "new") << loaded;
        else
            EXPECT_TRUE(loaded == "none" || loaded == "new") << loaded;
        EXPECT_TRUE(FilesIn(journals).empty()) << "a journal is left";
        if (temporariesMayStay) {
            const std::string prefix = contacts::detail::TemporaryPrefix(book);
            for (const std::string &name : FilesIn(folder))
                EXPECT_TRUE(files.count(name) || name.compare(0, prefix.size(), prefix) == 0) << name;
        }
        EXPECT_EQ(AsSaver(c, [&] { return ErrorOf([&] { SaveContactsFile(book, table); }); }), kNoError);
        EXPECT_EQ(FilesIn(folder), files);
        EXPECT_EQ(ReadBytes(book), newText);
    }

    const std::string folder;
    const KillCase &c;
    const std::string book = folder + "/book.csv";
    std::string oldText;
    TContactTable table;
    std::string newText;
    std::set<std::string> files;
};

// A child saves a book of a MiB and kills itself at one moment of the save,
// for every moment there is: just before and just after each call through
// the file seam (the journal's writes and flush, each write of the text an
// eighth of a MiB at a time, the cut to length, the flushes, the renames).
// Every time, what the saver's next load of the book gives is the complete
// old or new text (a new book: none or the new one), no journal is left
// once that load has run, and nothing but the book is in its folder once
// the next save has run.
void KillSavesAt(const std::string &folder, const KillCase &c)
{
    const WayBook way(folder, c, std::size_t(1) << 20);
    const std::string &book = way.book;
    const TContactTable &table = way.table;
    constexpr std::size_t kPiece = std::size_t(128) << 10;
    const ScopedJournalFolder journals(c.saver == 0 ? ::geteuid() : c.saver);

    const ScopedFileIo fault([&c](FileIo &io) {
        if (!c.unnamed)
            io.open = OpenWithoutUnnamedFiles;
    });
    // The moments of one save.
    way.Prepare();
    const std::string counted = AsSaver(c, [&] {
        const SeamMoments count(-1, SeamMoments::When::kBefore, kPiece);
        const std::string error = ErrorOf([&] { SaveContactsFile(book, table); });
        return error == kNoError ? std::to_string(SeamMoments::Calls()) : error;
    });
    ASSERT_EQ(ReadBytes(book), way.newText) << counted;
    const int calls = std::atoi(counted.c_str());
    ASSERT_GT(calls, 8);

    for (int k = 0; k < calls; ++k) {
        for (const auto when : {SeamMoments::When::kBefore, SeamMoments::When::kAfter}) {
            SCOPED_TRACE((when == SeamMoments::When::kBefore ? "killed before call " : "killed after call ")
                         + std::to_string(k) + " of " + std::to_string(calls));
            way.Prepare();
            const pid_t parent = ::getpid();
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(1);
                if (c.saver != 0
                    && (::setgroups(c.groups.size(), c.groups.data()) != 0 || ::setgid(c.saver) != 0
                        || ::setuid(c.saver) != 0))
                    ::_exit(3);
                const SeamMoments moment(k, when, kPiece);
                try {
                    SaveContactsFile(book, table);
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(0);
            }
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the save did not come to its moment";
            // The saver's next load completes what the journal holds; a named
            // temporary file is all a kill may leave beside the book (an
            // unnamed one gets its name just before the rename), and the next
            // save removes it.
            way.ExpectRecovery(journals.Path(), true);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

void MakeKillBook(const std::string &, const std::string &book, const std::string &oldText)
{
    WriteBytes(book, oldText);
}

void MakeTwoLinks(const std::string &folder, const std::string &book, const std::string &oldText)
{
    WriteBytes(book, oldText);
    std::filesystem::remove(folder + "/other-name.csv");
    ASSERT_EQ(::link(book.c_str(), (folder + "/other-name.csv").c_str()), 0);
}

const KillCase kKillCases[] = {
    {"replaced", false, true, MakeKillBook, 0, {}, false},
    {"replaced_named_temporaries", false, false, MakeKillBook, 0, {}, false},
    {"new", false, true, nullptr, 0, {}, false},
    {"new_named_temporaries", false, false, nullptr, 0, {}, false},
    {"in_place_two_links", false, true, MakeTwoLinks, 0, {}, false},
    {"in_place_two_links_shorter", false, true, MakeTwoLinks, 0, {}, true},
    {"in_place_group_member", true, true,
     [](const std::string &folder, const std::string &book, const std::string &oldText) {
         ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         MakeBook(book, 0660, kOwner, kGroup, oldText);
     },
     kOther, {kGroup}, false},
    {"in_place_folder_not_writable", true, true,
     [](const std::string &folder, const std::string &book, const std::string &oldText) {
         ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
         MakeBook(book, 0666, kOwner, kOwner, oldText);
     },
     kOther, {}, true},
};

// On a disk and in memory (tmpfs), in every way a save can take: one test
// of each, FileSystemTest.ASaveKilledAtAnyMoment.<way>.
class KilledSave : public ::testing::Test
{
public:
    explicit KilledSave(const KillCase &c) : m_case(c) {}

    void TestBody() override
    {
        if (m_case.needsRoot && ::geteuid() != 0)
            GTEST_SKIP() << "needs the superuser to act as two users";
        TempDir disk;
        std::vector<std::string> folders = {disk.Path()};
        std::unique_ptr<TempDir> memory;
        if (::access("/dev/shm", W_OK) == 0
            && std::filesystem::space("/dev/shm").available > (std::uintmax_t(200) << 20)) {
            ::setenv("TMPDIR", "/dev/shm", 1);
            memory = std::make_unique<TempDir>();
            ::unsetenv("TMPDIR");
            folders.push_back(memory->Path());
        }
        for (const std::string &folder : folders) {
            SCOPED_TRACE(folder);
            KillSavesAt(folder, m_case);
            ::chmod(folder.c_str(), 0700);
            if (HasFailure())
                return;
        }
    }

private:
    const KillCase &m_case;
};

[[maybe_unused]] const bool kKilledSavesRegistered = [] {
    for (const KillCase &c : kKillCases)
        ::testing::RegisterTest("FileSystemTest.ASaveKilledAtAnyMoment", c.name, nullptr, nullptr, __FILE__, __LINE__,
                                [&c]() -> ::testing::Test * { return new KilledSave(c); });
    return true;
}();

// A save in which one call through the file seam fails (EIO), for every
// call there is, one at a time: a save that reports success has written the
// new text; one that fails says so with the library's message, and the
// saver's next load gives the complete old or new text (a new book: none or
// the new one), with no journal left; the next save then succeeds and
// leaves nothing but the book in its folder.
void FailSavesAt(const std::string &folder, const KillCase &c)
{
    const WayBook way(folder, c, std::size_t(64) << 10);
    const std::string &book = way.book;
    const TContactTable &table = way.table;
    const ScopedJournalFolder journals(c.saver == 0 ? ::geteuid() : c.saver);
    const ScopedFileIo unnamed([&c](FileIo &io) {
        if (!c.unnamed)
            io.open = OpenWithoutUnnamedFiles;
    });
    way.Prepare();
    const std::string counted = AsSaver(c, [&] {
        const SeamFault count(-1, 0);
        const std::string error = ErrorOf([&] { SaveContactsFile(book, table); });
        return error == kNoError ? std::to_string(SeamFault::Calls()) : error;
    });
    ASSERT_EQ(ReadBytes(book), way.newText) << counted;
    const int calls = std::atoi(counted.c_str());
    ASSERT_GT(calls, 8);

    for (int k = 0; k < calls; ++k) {
        way.Prepare();
        const std::string outcome = AsSaver(c, [&] {
            const SeamFault fault(k, EIO);
            const std::string error = ErrorOf([&] { SaveContactsFile(book, table); });
            return SeamFault::Failed() + ": " + error;
        });
        SCOPED_TRACE("call " + std::to_string(k) + " of " + std::to_string(calls) + " failed, " + outcome);
        const std::string error = outcome.substr(outcome.find(": ") + 2);
        if (error == kNoError) {
            EXPECT_EQ(ReadBytes(book), way.newText) << "a save reported done that did not write the new text";
        } else {
            EXPECT_TRUE(error.rfind("Cannot ", 0) == 0 || error.rfind("Stream write error", 0) == 0
                        || error.rfind("The journal ", 0) == 0)
                << error;
        }
        way.ExpectRecovery(journals.Path(), false);
        if (::testing::Test::HasFailure())
            return;
    }
}

class FailedSave : public ::testing::Test
{
public:
    explicit FailedSave(const KillCase &c) : m_case(c) {}

    void TestBody() override
    {
        if (m_case.needsRoot && ::geteuid() != 0)
            GTEST_SKIP() << "needs the superuser to act as two users";
        TempDir disk;
        FailSavesAt(disk.Path(), m_case);
        ::chmod(disk.Path().c_str(), 0700);
    }

private:
    const KillCase &m_case;
};

[[maybe_unused]] const bool kFailedSavesRegistered = [] {
    for (const KillCase &c : kKillCases)
        ::testing::RegisterTest("FileSystemTest.ASaveWithAFailingCall", c.name, nullptr, nullptr, __FILE__, __LINE__,
                                [&c]() -> ::testing::Test * { return new FailedSave(c); });
    return true;
}();

// A new book's name that cannot be made durable (its folder's flush fails)
// is no saved book: the save says so.
TEST_F(FileSystemTest, ANewNameThatCannotBeFlushedFailsTheSave)
{
    std::filesystem::remove(path);
    const ScopedFileIo fault([](FileIo &io) {
        io.fsync = [](int fd) {
            struct stat st;
            if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), "Stream write error");
}

// A name that some program takes again each time the save starts again:
// after a few rounds the save gives up and says so; it never reports a book
// it did not write as saved.
TEST_F(FileSystemTest, ANameTakenEveryTimeFailsTheSave)
{
    std::filesystem::remove(path);
    const ScopedFileIo fault([](FileIo &io) {
        io.linkat = [](int, const char *, int, const char *, int) {
            errno = EEXIST;
            return -1;
        };
        io.renameNoReplace = [](const char *, const char *) {
            errno = EEXIST;
            return -1;
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), "Cannot create file \"" + path + "\". File exists");
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// A name that was free when a new book's save began, and is taken when the
// book gets it: the save becomes a save over what is there, with every check
// of one.
TEST_F(FileSystemTest, ANewBooksNameTakenMeanwhile)
{
    struct Case {
        const char *name;
        mode_t mode;
        const char *error;
    };
    const Case cases[] = {
        {"by a file the user may write", 0644, nullptr},
        {"by a read-only file", 0444, "Permission denied"},
    };
    static std::string planted;
    static mode_t plantedMode;
    for (const Case &c : cases) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed temporary files" : ", named temporary files"));
            std::filesystem::remove(path);
            planted = path;
            plantedMode = c.mode;
            const auto plant = [](const char *to) {
                if (!planted.empty() && to == planted) {
                    MakeBook(planted, plantedMode);
                    planted.clear();
                }
            };
            static void (*s_plant)(const char *);
            s_plant = plant;
            const ScopedFileIo fault([unnamed](FileIo &io) {
                static FileIo real;
                real = io;
                io.linkat = [](int fromDir, const char *from, int toDir, const char *to, int flags) {
                    s_plant(to);
                    return real.linkat(fromDir, from, toDir, to, flags);
                };
                io.renameNoReplace = [](const char *from, const char *to) {
                    s_plant(to);
                    return real.renameNoReplace(from, to);
                };
                if (!unnamed)
                    io.open = OpenWithoutUnnamedFiles;
            });
            const std::string message = ErrorOf([&] { SaveContactsFile(path, table); });
            EXPECT_TRUE(planted.empty()) << "nothing was planted";
            if (c.error) {
                EXPECT_EQ(message, "Cannot create file \"" + path + "\". " + c.error);
                EXPECT_EQ(ReadBytes(path), kOldBytes);
            } else {
                EXPECT_EQ(message, kNoError);
                EXPECT_EQ(ReadBytes(path), newBytes);
            }
            ::chmod(path.c_str(), 0644);
            EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"book.csv"});
        }
    }
}

// A symbolic link at the book's name to target, belonging to owner.
void PlantLink(const std::string &book, const std::string &target, uid_t owner)
{
    ASSERT_EQ(::symlink(target.c_str(), book.c_str()), 0);
    ASSERT_EQ(::lchown(book.c_str(), owner, owner), 0);
}

// In a sticky folder that others may write, what another user put there is
// not written: a file or FIFO of theirs, a link of theirs, dangling or
// not, whatever the kernel's own protections; what is the saver's own or
// the folder owner's is, and so is a link in a folder that is not both.
TEST_F(FileSystemTest, SharedStickyFoldersCannotBeTurnedAgainstTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to act as three users";
    struct Case {
        const char *name;
        mode_t folderMode;
        uid_t folderOwner;
        // Makes what is planted at the book's name.
        void (*plant)(const std::string &dir, const std::string &book);
        const char *error;
    };
    const Case cases[] = {
        {"another user's file, open to all", 01777, 0,
         [](const std::string &, const std::string &book) { MakeBook(book, 0666, kOwner, kOwner); },
         "Permission denied"},
        {"another user's file in a sticky folder of a group", 01770, 0,
         [](const std::string &, const std::string &book) { MakeBook(book, 0666, kOwner, kGroup); },
         "Permission denied"},
        {"another user's FIFO", 01777, 0,
         [](const std::string &, const std::string &book) {
             ASSERT_EQ(::mkfifo(book.c_str(), 0666), 0);
             ASSERT_EQ(::chown(book.c_str(), kOwner, kOwner), 0);
             ASSERT_EQ(::chmod(book.c_str(), 0666), 0);
         },
         "Permission denied"},
        {"another user's dangling link", 01777, 0,
         [](const std::string &dir, const std::string &book) { PlantLink(book, dir + "/victim.csv", kOwner); },
         "Permission denied"},
        {"another user's link to the saver's own file", 01777, 0,
         [](const std::string &dir, const std::string &book) {
             MakeBook(dir + "/victim.csv", 0600, kOther, kOther);
             PlantLink(book, dir + "/victim.csv", kOwner);
         },
         "Permission denied"},
        {"another user's link to a file open to all", 01777, 0,
         [](const std::string &dir, const std::string &book) {
             MakeBook(dir + "/open.csv", 0666, kOwner, kOwner);
             PlantLink(book, dir + "/open.csv", kOwner);
         },
         "Permission denied"},
        {"the saver's own link", 01777, 0,
         [](const std::string &dir, const std::string &book) {
             MakeBook(dir + "/victim.csv", 0600, kOther, kOther);
             PlantLink(book, dir + "/victim.csv", kOther);
         },
         nullptr},
        {"the folder owner's file", 01777, kOwner,
         [](const std::string &, const std::string &book) { MakeBook(book, 0666, kOwner, kOwner); }, nullptr},
        // Where the folder is not both sticky and open to all, whoever could
        // plant a link could as well have replaced the file: it is followed.
        {"another user's link in a folder open to all, not sticky", 0777, 0,
         [](const std::string &dir, const std::string &book) {
             MakeBook(dir + "/victim.csv", 0600, kOther, kOther);
             PlantLink(book, dir + "/victim.csv", kOwner);
         },
         nullptr},
        {"another user's link in a sticky folder of a group", 01770, 0,
         [](const std::string &dir, const std::string &book) {
             MakeBook(dir + "/victim.csv", 0600, kOther, kOther);
             PlantLink(book, dir + "/victim.csv", kOwner);
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        ASSERT_EQ(::chown(folder.Path().c_str(), c.folderOwner, kGroup), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);
        const std::string book = folder.File("book.csv");
        c.plant(folder.Path(), book);
        if (HasFatalFailure())
            return;
        // A reader on a FIFO, so that only the folder's rule can refuse it.
        const bool fifo = std::filesystem::is_fifo(std::filesystem::symlink_status(book));
        const int reader = fifo ? ::open(book.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        const std::set<std::string> before = FilesIn(folder.Path());
        const ScopedJournalFolder journals(kOther);
        const std::string message = RunAsOrdinaryUser(
            [&] { return ErrorOf([&] { SaveContactsFile(book, table); }); }, kOther, kOther, {kGroup});
        char byte;
        const bool fifoGotNothing = reader < 0 || ::read(reader, &byte, 1) <= 0;
        if (reader >= 0)
            ::close(reader);
        if (c.error) {
            EXPECT_EQ(message, "Cannot create file \"" + book + "\". " + c.error);
            EXPECT_EQ(FilesIn(folder.Path()), before);
            EXPECT_TRUE(fifoGotNothing);
            // Through a link, the file it leads to, if any.
            if (std::filesystem::exists(book) && !std::filesystem::is_fifo(book)) {
                EXPECT_EQ(ReadBytes(book), kOldBytes);
            }
        } else {
            EXPECT_EQ(message, kNoError);
            EXPECT_EQ(ReadBytes(book), newBytes);
        }
        ::chmod(folder.Path().c_str(), 0700);
    }
}

// A replacement carries the book's extended attributes over, its ACL among
// them, so that no one reads or keeps what the old file's attributes denied.
TEST_F(FileSystemTest, AReplacementKeepsTheBooksAttributes)
{
    MakeBook(path, 0640);
    if (::setxattr(path.c_str(), "user.velquorn-test", "waarde", 6, 0) != 0)
        GTEST_SKIP() << "this file system has no user attributes";
    // An ACL: the owner rw-, user kOther r--, the group ---, mask r--, others ---.
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    struct Acl {
        uint32_t version;
        Entry entries[5];
    };
    const Acl acl = {2, {{0x01, 6, 0xffffffffu}, {0x02, 4, kOther}, {0x04, 0, 0xffffffffu}, {0x10, 4, 0xffffffffu},
                         {0x20, 0, 0xffffffffu}}};
    const bool hasAcl = ::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
    const auto attribute = [&](const char *name) {
        std::string value(256, '\0');
        const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return value;
    };
    const std::string acl0 = attribute("system.posix_acl_access");
    const ino_t inode = StatOf(path).st_ino;
    ASSERT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_NE(StatOf(path).st_ino, inode) << "replaced by a new file";
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_EQ(attribute("user.velquorn-test"), "waarde");
    if (hasAcl) {
        EXPECT_EQ(attribute("system.posix_acl_access"), acl0);
    }
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
}

// A folder's default ACL gives a new file an ACL of its own; the book has
// none, so the replacement must not keep it, and is still a replacement.
TEST_F(FileSystemTest, AFolderDefaultAclDoesNotStopAReplacement)
{
    struct Entry {
        uint16_t tag;
        uint16_t perm;
        uint32_t id;
    };
    struct Acl {
        uint32_t version;
        Entry entries[5];
    };
    // The owner rwx, user kOther rw-, the group r-x, mask rwx, others ---.
    const Acl acl = {2, {{0x01, 7, 0xffffffffu}, {0x02, 6, kOther}, {0x04, 5, 0xffffffffu}, {0x10, 7, 0xffffffffu},
                         {0x20, 0, 0xffffffffu}}};
    MakeBook(path, 0640);
    if (::setxattr(dir.Path().c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "this file system has no ACLs";
    const ino_t inode = StatOf(path).st_ino;
    ASSERT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_NE(StatOf(path).st_ino, inode) << "replaced by a new file";
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_LT(::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0) << "the book has no ACL";
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"book.csv"});
}

// A save that opened its book just before another save replaced it: once
// it holds the lock, it sees that the name leads elsewhere and writes the
// file that is there now, not the one that is gone.
TEST_F(FileSystemTest, ASaveWritesTheFileThatIsThereOnceItIsLocked)
{
    MakeBook(path, 0644);
    ASSERT_EQ(::link(path.c_str(), dir.File("gone.csv").c_str()), 0);
    static std::string book;
    static std::string replacement;
    book = path;
    replacement = dir.File("replacement.csv");
    WriteBytes(replacement, "h\r\nvervangen\r\n");
    const ScopedFileIo fault([](FileIo &io) {
        io.openat = [](int folder, const char *p, int flags, mode_t mode) {
            const int fd = ::openat(folder, p, flags, mode);
            if (book.compare(book.size() - std::strlen(p), std::string::npos, p) == 0 && !replacement.empty()) {
                ::rename(replacement.c_str(), book.c_str());
                replacement.clear();
            }
            return fd;
        };
    });
    EXPECT_EQ(ErrorOf([&] { SaveContactsFile(path, table); }), kNoError);
    EXPECT_EQ(ReadBytes(path), newBytes);
    EXPECT_EQ(ReadBytes(dir.File("gone.csv")), kOldBytes);
}

// A rewrite in place opens its book again. Where the system shows no
// descriptors (no /proc), it opens the book by its name, which by then may
// lead to another file: the save fails rather than journal and write that
// one.
TEST_F(FileSystemTest, ABookOpenedAgainByItsNameMustStillBeTheBook)
{
    MakeBook(path, 0644);
    ASSERT_EQ(::link(path.c_str(), dir.File("other-name.csv").c_str()), 0);
    static std::string book;
    static std::string replacement;
    book = path;
    replacement = dir.File("replacement.csv");
    const std::string replacementBytes = "h\r\nvervangen\r\n";
    WriteBytes(replacement, replacementBytes);
    const ScopedFileIo fault([](FileIo &io) {
        io.open = [](const char *p, int flags, mode_t mode) {
            if (std::strncmp(p, "/proc/self/fd/", 14) != 0)
                return ::open(p, flags, mode);
            if (!replacement.empty()) {
                ::rename(replacement.c_str(), book.c_str());
                replacement.clear();
            }
            errno = ENOENT;
            return -1;
        };
    });
    const std::string error = ErrorOf([&] { SaveContactsFile(path, table); });
    EXPECT_EQ(error.rfind("Cannot create file \"" + path + "\"", 0), 0u) << error;
    EXPECT_EQ(ReadBytes(path), replacementBytes);
    EXPECT_EQ(ReadBytes(dir.File("other-name.csv")), kOldBytes);
}

} // namespace
