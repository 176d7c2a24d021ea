// The journal of a rewrite in place: written before the book is touched,
// removed once it is on disk, and completed by the next load or save.

#include "detail/Journal.h"

#include "detail/Error.h"
#include "detail/Hash.h"
#include "detail/Paths.h"
#include "detail/Temporary.h"
#include "detail/Users.h"
#include "detail/Settings.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace contacts::detail {

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'J', 'O', 'U', 'R', 'N', '2'};
constexpr std::size_t kSector = Journal::kSectorSize;
constexpr std::size_t kReadPiece = std::size_t(1) << 20;
// What a journal's texts may hold at most; anything larger is damage.
constexpr uint64_t kLargestText = uint64_t(1) << 56;
constexpr uint32_t kLongestPath = 65536;
// Journals that are being written: swept like a save's temporary files.
constexpr char kTemporaryPrefix[] = ".velquorn-journal-";

constexpr uint32_t kKnowsGeneration = 1;
constexpr uint32_t kKnowsBirth = 2;

// What tells a file from a later one that gets its number.
struct Identity
{
    uint64_t generation = 0;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
    uint32_t known = 0;
    // The error of a look that failed though the file system keeps what it
    // looks for (an I/O error): then the file cannot be told apart.
    int failed = 0;
};

// Whether a look failed only because the file system does not keep it.
bool NotKept(int error)
{
    return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL || error == ENODATA;
}

Identity IdentityOf(int fd)
{
    Identity id;
    uint32_t generation = 0;
    if (Io().generation(fd, &generation) == 0) {
        id.generation = generation;
        id.known |= kKnowsGeneration;
    } else if (!NotKept(errno)) {
        id.failed = errno;
    }
    if (Io().birthTime(fd, &id.birthSeconds, &id.birthNanoseconds) == 0)
        id.known |= kKnowsBirth;
    else if (!NotKept(errno))
        id.failed = errno;
    return id;
}

// The mark a book carries while a rewrite of it is under way: an extended
// attribute that names the saver (their user number) and the journal's
// path, set and flushed before the first byte of the book is written and
// removed, and flushed, before the journal goes. Wherever the journal lies
// and wherever the book is moved to on its file system, a load of the book
// finds it so, or knows that it cannot. A file system that keeps no
// extended attributes keeps no mark: there a journal is found by its name.
constexpr const char *kMarkName = Journal::kMarkName;

struct Mark
{
    bool present = false;
    uid_t saver = 0;
    std::string journal;
};

// Whether a failure to read or write an extended attribute says only that
// the file system (or the kind of file) keeps none.
bool MarksNotKept(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The book's mark, if it has one. A mark that cannot be read for another
// reason (an I/O error) fails the load or save (error tells which).
Mark MarkOf(int book, const std::function<void(int error)> &fail)
{
    Mark mark;
    char value[4200];
    const ssize_t n = Io().fgetxattr(book, kMarkName, value, sizeof value);
    if (n < 0) {
        // A book the user may write but not read (whose text a load could
        // not read either) shows no mark to them.
        if (errno == ENODATA || MarksNotKept(errno) || errno == EACCES || errno == EPERM)
            return mark;
        // ERANGE: longer than any mark: not one of this program's; it
        // still says a rewrite may be under way.
        if (errno != ERANGE)
            fail(errno);
    }
    mark.present = true;
    const std::string text(value, n < 0 ? 0 : static_cast<std::size_t>(n));
    const std::size_t newline = text.find('\n');
    unsigned long long saver = 0;
    int end = 0;
    if (newline != std::string::npos && std::sscanf(text.c_str(), "%llu%n", &saver, &end) == 1
        && static_cast<std::size_t>(end) == newline) {
        mark.saver = static_cast<uid_t>(saver);
        mark.journal = text.substr(newline + 1);
    }
    return mark;
}

// Marks the book as under a rewrite whose journal is at journal, and makes
// the mark durable. False, with errno set, when it cannot; true with
// nothing done where the file system keeps no marks.
bool SetMark(int book, const std::string &journal)
{
    const std::string value = std::to_string(Io().geteuid()) + "\n" + journal;
    if (Io().fsetxattr(book, kMarkName, value.data(), value.size(), 0) != 0)
        return MarksNotKept(errno);
    return Io().fsync(book) == 0;
}

// Removes the book's mark, durably; true when it has none (any more).
bool ClearMark(int book)
{
    if (Io().fremovexattr(book, kMarkName) != 0)
        return errno == ENODATA || MarksNotKept(errno);
    return Io().fsync(book) == 0;
}

// What a journal starts with. The book's path follows it (padded to eight
// bytes), then the hash of each sector of the old text, then, where the new
// text ends inside a sector of the old one, that old sector, then the new
// text.
struct Header
{
    char magic[8];
    uint64_t device;
    uint64_t inode;
    uint64_t generation;
    int64_t birthSeconds;
    uint32_t birthNanoseconds;
    uint32_t known;
    uint64_t oldSize;
    uint64_t newSize;
    uint64_t newHash;
    uint32_t pathSize;
    uint32_t reserved;
    // Of everything before the new text but this field.
    uint64_t metaHash;
};
static_assert(sizeof(Header) == 88, "a journal's header is 88 bytes");
static_assert(offsetof(Header, metaHash) == sizeof(Header) - 8, "the header's hash ends it");

std::size_t Padded(std::size_t size)
{
    return (size + 7) / 8 * 8;
}

std::size_t SectorsOf(uint64_t size)
{
    return static_cast<std::size_t>((size + kSector - 1) / kSector);
}

// Whether the old sector that holds the new text's end is kept whole: the
// book can hold the new text's end followed by the old text there.
bool HasEdge(uint64_t oldSize, uint64_t newSize)
{
    return newSize < oldSize && newSize % kSector != 0;
}

uint64_t SectorHash(const char *sector, std::size_t size)
{
    if (size == kSector)
        return FastHash(sector, kSector);
    // The last sector of a text, as the disk holds it: zeros after its end.
    char padded[kSector] = {};
    std::memcpy(padded, sector, size);
    return FastHash(padded, kSector);
}

// How much of a journal or a book is read at a time: whole sectors.
constexpr std::size_t kPiece = kReadPiece;
static_assert(kPiece % 512 == 0, "pieces hold whole sectors");

// Reads exactly n bytes of fd at offset into `into`; false when it cannot.
bool ReadAt(int fd, uint64_t offset, char *into, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        const ssize_t r = RetryOnInterrupt(
            [&] { return Io().pread(fd, into + got, n - got, static_cast<off_t>(offset + got)); });
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The size a journal must have by its header, or 0 for a header that is
// not one.
uint64_t SizeByHeader(const Header &header)
{
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.oldSize > kLargestText
        || header.newSize > kLargestText || header.pathSize > kLongestPath)
        return 0;
    return sizeof header + Padded(header.pathSize) + SectorsOf(header.oldSize) * sizeof(uint64_t)
           + (HasEdge(header.oldSize, header.newSize) ? kSector : 0) + header.newSize;
}

// Whether the journal open as fd, of size bytes, is as long as its header
// says: asked of its first bytes before any more of it is read, so that a
// file that is no journal, or one cut short or grown, is refused at once
// whatever its size.
bool SizeFitsHeader(int fd, std::size_t size)
{
    Header header;
    return size >= sizeof header && ReadAt(fd, 0, reinterpret_cast<char *>(&header), sizeof header)
           && SizeByHeader(header) == size;
}

// A journal as read: its header, path, old sectors' hashes and edge sector
// in memory, its new text left in the file (at textAt) and read a piece at
// a time; and whether they verify.
struct JournalView
{
    Header header = {};
    std::string path;
    std::vector<char> hashes;
    std::size_t sectors = 0;
    // The kept old sector, or empty.
    std::vector<char> edge;
    int fd = -1;
    uint64_t textAt = 0;
    // The header, the path, the hashes and the edge sector verify.
    bool metaOk = false;
    // And so does the new text.
    bool textOk = false;

    uint64_t OldSectorHash(std::size_t i) const
    {
        uint64_t hash;
        std::memcpy(&hash, hashes.data() + i * sizeof hash, sizeof hash);
        return hash;
    }
    const char *Edge() const { return edge.empty() ? nullptr : edge.data(); }
    // The new text's bytes [at, at + n), n at most what is left of it.
    bool Text(uint64_t at, char *into, std::size_t n) const { return ReadAt(fd, textAt + at, into, n); }
};

// The journal open as fd, of size bytes (which SizeFitsHeader has checked):
// all but its new text is read, and the new text is hashed a piece at a
// time. A failed read leaves it unverified.
JournalView ViewOf(int fd, std::size_t size)
{
    JournalView view;
    Header &header = view.header;
    if (size < sizeof header || !ReadAt(fd, 0, reinterpret_cast<char *>(&header), sizeof header)
        || SizeByHeader(header) != size)
        return view;
    view.sectors = SectorsOf(header.oldSize);
    const std::size_t hashesAt = sizeof header + Padded(header.pathSize);
    const std::size_t edgeAt = hashesAt + view.sectors * sizeof(uint64_t);
    const std::size_t textAt = edgeAt + (HasEdge(header.oldSize, header.newSize) ? kSector : 0);
    std::vector<char> meta(textAt - sizeof header);
    if (!ReadAt(fd, sizeof header, meta.data(), meta.size()))
        return view;
    FastHasher metaHash;
    metaHash.Update(&header, offsetof(Header, metaHash));
    metaHash.Update(meta.data(), meta.size());
    if (metaHash.Digest() != header.metaHash)
        return view;
    view.path.assign(meta.data(), header.pathSize);
    view.hashes.assign(meta.begin() + static_cast<std::ptrdiff_t>(hashesAt - sizeof header),
                       meta.begin() + static_cast<std::ptrdiff_t>(edgeAt - sizeof header));
    if (HasEdge(header.oldSize, header.newSize))
        view.edge.assign(meta.begin() + static_cast<std::ptrdiff_t>(edgeAt - sizeof header), meta.end());
    view.fd = fd;
    view.textAt = textAt;
    view.metaOk = true;
    FastHasher text;
    std::vector<char> piece(kPiece);
    for (uint64_t at = 0; at < header.newSize; at += kPiece) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kPiece, header.newSize - at));
        if (!view.Text(at, piece.data(), n))
            return view;
        text.Update(piece.data(), n);
    }
    view.textOk = text.Digest() == header.newHash;
    return view;
}

// Whether the journal belongs to the very file the book is, not to one that
// had its number before: the generation and birth time where both know
// them, else the path.
bool SameFile(const JournalView &view, const struct stat &st, const Identity &id, const std::string &path)
{
    const Header &h = view.header;
    if (h.device != static_cast<uint64_t>(st.st_dev) || h.inode != static_cast<uint64_t>(st.st_ino))
        return false;
    bool compared = false;
    if ((h.known & kKnowsGeneration) && (id.known & kKnowsGeneration)) {
        if (h.generation != id.generation)
            return false;
        compared = true;
    }
    if ((h.known & kKnowsBirth) && (id.known & kKnowsBirth)) {
        if (h.birthSeconds != id.birthSeconds || h.birthNanoseconds != id.birthNanoseconds)
            return false;
        compared = true;
    }
    return compared || (!view.path.empty() && view.path == path);
}

// A sector of the book as the checks see it: its size bytes at p, at offset
// `at`, its number i, and the new text's bytes at the same offset (t, tn of
// them: fewer than size near the new text's end, none past it).
struct Sector
{
    std::size_t i;
    std::size_t at;
    const char *p;
    std::size_t size;
    const char *t;
    std::size_t tn;
};

// Whether the sector still holds the old text.
bool SectorIsOld(const JournalView &view, const Sector &s)
{
    if (view.Edge() && s.i == view.header.newSize / kSector)
        return std::memcmp(s.p, view.Edge(), s.size) == 0;
    if (s.i < view.sectors)
        return SectorHash(s.p, s.size) == view.OldSectorHash(s.i);
    // Past the old end, the file grew before these bytes reached the disk,
    // or a write of the new text there (made first where no room can be
    // reserved) stopped inside the sector: new text, then zeros.
    std::size_t j = 0;
    while (j < s.size && j < s.tn && s.p[j] == s.t[j])
        ++j;
    return std::all_of(s.p + j, s.p + s.size, [](char c) { return c == '\0'; });
}

// Whether the sector holds the new text (and after its end, in the edge
// sector, the old one).
bool SectorIsNew(const JournalView &view, const Sector &s)
{
    if (s.tn == 0)
        return false;
    if (s.tn >= s.size)
        return std::memcmp(s.p, s.t, s.size) == 0;
    return std::memcmp(s.p, s.t, s.tn) == 0 && view.Edge()
           && std::memcmp(s.p + s.tn, view.Edge() + s.tn, s.size - s.tn) == 0;
}

// Whether the book's size is one that the rewrite passes through: the old
// size until the text grows past it, up to the new size, or the new size
// once cut.
bool SizeOfTheRewrite(const JournalView &view, std::size_t size)
{
    const uint64_t oldSize = view.header.oldSize;
    const uint64_t newSize = view.header.newSize;
    return size == newSize || (size >= oldSize && size <= std::max(oldSize, newSize));
}

// Thrown when the book or the journal's text cannot be read while they are
// compared: a failing disk tells nothing of what they hold.
struct Unreadable
{
};

// Calls check with each sector of the book open as fd (size bytes), a piece
// at a time, for as long as it returns true; false when it did not. Throws
// Unreadable when a read fails.
template <class Check>
bool EachSector(const JournalView &view, int fd, std::size_t size, Check &&check)
{
    std::vector<char> book(kPiece);
    std::vector<char> text(kPiece);
    const uint64_t newSize = view.header.newSize;
    for (std::size_t from = 0; from < size; from += kPiece) {
        const std::size_t n = std::min(kPiece, size - from);
        const std::size_t tn = from < newSize ? static_cast<std::size_t>(std::min<uint64_t>(n, newSize - from)) : 0;
        if (!ReadAt(fd, from, book.data(), n) || (tn && !view.Text(from, text.data(), tn)))
            throw Unreadable();
        for (std::size_t o = 0; o < n; o += kSector) {
            const std::size_t sn = std::min(kSector, n - o);
            const Sector sector{(from + o) / kSector, from + o, book.data() + o, sn, text.data() + o,
                                tn > o ? std::min(sn, tn - o) : 0};
            if (!check(sector))
                return false;
        }
    }
    return true;
}

bool IsWholeNew(const JournalView &view, int fd, std::size_t size)
{
    if (size != view.header.newSize)
        return false;
    if (view.textOk)
        return EachSector(view, fd, size, [](const Sector &s) { return std::memcmp(s.p, s.t, s.size) == 0; });
    FastHasher hash;
    return EachSector(view, fd, size, [&](const Sector &s) {
               hash.Update(s.p, s.size);
               return true;
           })
           && hash.Digest() == view.header.newHash;
}

bool IsWholeOld(const JournalView &view, int fd, std::size_t size)
{
    return size == view.header.oldSize
           && EachSector(view, fd, size, [&](const Sector &s) { return SectorIsOld(view, s); });
}

// Whether the sector can be one that a stopped write cut in two: new text,
// at least its first byte, then old text; checked whole where the old
// sector is kept.
bool CutFits(const JournalView &view, const Sector &s)
{
    if (s.tn == 0 || s.p[0] != s.t[0])
        return false;
    if (!view.Edge() || s.i != view.header.newSize / kSector)
        return true;
    std::size_t j = 0;
    while (j < s.size && j < s.tn && s.p[j] == s.t[j])
        ++j;
    return std::memcmp(s.p + j, view.Edge() + j, s.size - j) == 0;
}

// Whether the book is what the rewrite leaves at some moment, as a kill or
// a power cut leaves it: each sector the old text or the new one, but for
// one that a stopped write cut in two (the system takes a write a page at a
// time, but may stop inside one when it must fetch the text's next page):
// new text, at least its first byte, then old, with only new sectors
// before it and only old ones after. An empty book never is: no rewrite
// leaves one.
bool IsOldAndNewMixed(const JournalView &view, int fd, std::size_t size)
{
    if (size == 0 || !SizeOfTheRewrite(view, size))
        return false;
    bool oldBefore = false;
    bool cut = false;
    return EachSector(view, fd, size, [&](const Sector &s) {
        if (cut)
            return SectorIsOld(view, s);
        if (SectorIsNew(view, s))
            return true;
        if (SectorIsOld(view, s)) {
            oldBefore = true;
            return true;
        }
        if (!oldBefore && CutFits(view, s)) {
            cut = true;
            return true;
        }
        return false;
    });
}

// Writes the journal's new text over the book open for writing as fd, a
// piece at a time, cuts it to length and flushes it.
bool WriteNewText(const JournalView &view, int fd)
{
    if (Io().lseek(fd, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> piece(kPiece);
    const uint64_t newSize = view.header.newSize;
    for (uint64_t at = 0; at < newSize; at += kPiece) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kPiece, newSize - at));
        if (!view.Text(at, piece.data(), n) || !WriteAll(fd, {iovec{piece.data(), n}}, WriteBack::kLater))
            return false;
    }
    return Io().ftruncate(fd, static_cast<off_t>(newSize)) == 0 && Io().fsync(fd) == 0;
}

// The home folder, or the folder that stands in for it.
std::string HomeJournalFolder()
{
    return Settings().journalFolder.empty() ? HomeFolderOf(Io().geteuid()) : Settings().journalFolder;
}

[[noreturn]] void FailFolder(const std::string &folder, const JournalBook &book, const std::string &why)
{
    throw Error("Cannot create the journal of file \"" + book.fullName + "\" in folder \"" + folder + "\". "
                + why);
}

// What the user can do to load a book as it is, where its journal cannot
// complete it: the journal moved aside, and the book's mark, if it has one,
// removed.
std::string ToLoadAsItIs(const JournalBook &book, bool moveJournal)
{
    const bool marked = MarkOf(book.fd, [](int) {}).present;
    std::string steps = moveJournal ? "move the journal aside" : "";
    if (marked)
        steps += std::string(moveJournal ? " and " : "") + "remove the file's mark (setfattr -x " + kMarkName + " \""
                 + book.fullName + "\")";
    return steps.empty() ? std::string() : ". To load the file as it is, " + steps;
}

[[noreturn]] void FailDamaged(const std::string &journal, const JournalBook &book)
{
    throw Error("The journal \"" + journal + "\" of file \"" + book.fullName
                + "\" is damaged; the file and its journal are left as they are" + ToLoadAsItIs(book, true));
}

[[noreturn]] void FailInUse(const JournalBook &book, Journal::Purpose purpose)
{
    if (purpose == Journal::Purpose::kLoad)
        FailOpen(book.fullName, EWOULDBLOCK);
    FailCreate(book.fullName, EWOULDBLOCK);
}

// The folder a new journal goes to: beside the book where the user may write
// there, else the home folder, which must be the user's own and written by
// no one else (but the user's private group).
std::string FolderForNewJournal(const JournalBook &book)
{
    if (!book.path.empty()) {
        const std::string beside = DirectoryOf(book.path);
        if (Io().faccessat(AT_FDCWD, beside.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
            return beside;
    }
    const std::string home = HomeJournalFolder();
    if (home.empty())
        throw Error("Cannot create a journal for file \"" + book.fullName
                            + "\". The user has no home folder");
    struct stat st;
    if (StatPath(home, &st) != 0)
        FailFolder(home, book, DescribeError(errno));
    if (!S_ISDIR(st.st_mode))
        FailFolder(home, book, DescribeError(ENOTDIR));
    const uid_t self = Io().geteuid();
    if (st.st_uid != self || (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !IsPrivateGroup(st.st_gid, self)))
        FailFolder(home, book, "It may be written by other users");
    return home;
}

// Removes the journal at path that journal is open on, where the user may:
// one that another user's sticky folder keeps stays, harmless once its
// book is whole. Throws "Stream write error" when a removal cannot be made
// durable.
void RemoveJournal(const std::string &path, const std::string &folder, int journal)
{
    struct stat open {};
    struct stat now {};
    if (Io().fstat(journal, &open) != 0 || LstatPath(path, &now) != 0 || open.st_dev != now.st_dev
        || open.st_ino != now.st_ino)
        return;
    if (Io().unlink(path.c_str()) != 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT)
            return;
        FailWrite();
    }
    if (!FlushFolder(folder, journal))
        FailWrite();
}

// Whether name is a journal's, and the inode number it is named by.
bool ParseJournalName(std::string_view name, ino_t &inode)
{
    // Most names are not, and are told so at their first byte or two.
    if (name.compare(0, 10, ".velquorn-") != 0)
        return false;
    const std::string text(name);
    unsigned long long device = 0;
    unsigned long long number = 0;
    int end = 0;
    if (std::sscanf(text.c_str(), ".velquorn-%llx-%llx.journal%n", &device, &number, &end) != 2
        || static_cast<std::size_t>(end) != text.size())
        return false;
    inode = static_cast<ino_t>(number);
    return true;
}

// Whether the journal may still have work to do for its book: for a journal
// beside its book, under any of the folder's names (given with their
// inodes); for one in the home folder, at its path. Not once the book is
// found holding the new text (and its mark, if it has one, could be
// removed), nor once its number is found to be another file's, which tells
// that the book is gone. A book that is not found may have been moved, or
// lie on a file system that is away for now: its journal stays.
bool StillNeeded(const JournalView &view, const std::string &journal, const std::string &folder,
                 const std::vector<std::pair<ino_t, std::string>> *entries)
{
    std::vector<std::string> names;
    if (entries) {
        for (const auto &entry : *entries)
            if (entry.first == view.header.inode)
                names.push_back(folder + "/" + entry.second);
    } else if (!view.path.empty()) {
        names.push_back(view.path);
    }
    // What cannot be looked at (a book this user may not read, a failing
    // disk) is left its journal.
    for (const std::string &name : names) {
        const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (entries ? O_NOFOLLOW : 0);
        FileHandle file(Io().open(name.c_str(), flags, 0));
        if (file.Get() < 0 && errno != ENOENT && errno != ELOOP)
            return true;
        struct stat st;
        if (file.Get() >= 0 && Io().fstat(file.Get(), &st) != 0)
            return true;
        if (file.Get() < 0 || !S_ISREG(st.st_mode))
            continue;
        const Identity id = IdentityOf(file.Get());
        if (id.failed)
            return true;
        const std::string path = PathOf(file.Get(), st, name);
        if (path.empty() && errno != ENOENT)
            return true;
        const bool sameNumber = static_cast<uint64_t>(st.st_dev) == view.header.device
                                && static_cast<uint64_t>(st.st_ino) == view.header.inode;
        if (!SameFile(view, st, id, path)) {
            if (!sameNumber)
                continue;
            // The book's number, now another file's, unless its mark names
            // the journal; a mark that cannot be read leaves the journal.
            bool unreadable = false;
            if (MarkOf(file.Get(), [&](int) { unreadable = true; }).journal != journal)
                return unreadable;
        }
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        try {
            if (!view.textOk || !IsWholeNew(view, file.Get(), size))
                return true;
        } catch (const Unreadable &) {
            return true;
        }
        // Completed by another user, who could not remove the mark.
        return !ClearMark(file.Get());
    }
    return true;
}

// Removes from folder the user's journals whose book is gone, is now
// another file or holds the new text (completed by another user), and the
// journals that killed saves left half written.
// Journals in use (locked) and damaged ones stay: a damaged journal is told
// of when its book is loaded.
void SweepJournals(const std::string &folder, bool beside)
{
    std::vector<std::string> journals;
    std::vector<ino_t> books;
    constexpr std::size_t kPrefixSize = sizeof kTemporaryPrefix - 1;
    ForEachName(folder, [&](std::string_view name, ino_t) {
        ino_t inode = 0;
        if (name.compare(0, kPrefixSize, kTemporaryPrefix) == 0) {
            RemoveStaleTemporary(folder + "/" + std::string(name));
        } else if (ParseJournalName(name, inode)) {
            journals.emplace_back(name);
            books.push_back(inode);
        }
    });
    if (journals.empty())
        return;
    // Beside its book, a journal's book is any of the folder's names with
    // its inode number: looked for only where there are journals.
    // A folder that cannot be read to its end may hide the book: its
    // journals stay.
    std::vector<std::pair<ino_t, std::string>> entries;
    if (beside && !ForEachName(folder, [&](std::string_view name, ino_t inode) {
            if (std::find(books.begin(), books.end(), inode) != books.end())
                entries.emplace_back(inode, name);
        }))
        return;
    for (const std::string &name : journals) {
        const std::string path = folder + "/" + name;
        FileHandle journal(Io().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
        struct stat js {};
        if (journal.Get() < 0 || Io().fstat(journal.Get(), &js) != 0 || !S_ISREG(js.st_mode)
            || js.st_uid != Io().geteuid() || Io().flock(journal.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (!SizeFitsHeader(journal.Get(), static_cast<std::size_t>(js.st_size)))
            continue;
        const JournalView view = ViewOf(journal.Get(), static_cast<std::size_t>(js.st_size));
        if (view.metaOk && !StillNeeded(view, path, folder, beside ? &entries : nullptr))
            RemoveJournal(path, folder, journal.Get());
    }
}

// The book's access ACL, as the system keeps it, or empty where it has
// none.
std::string AclOf(int fd)
{
    std::string acl(1024, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = Io().fgetxattr(fd, "system.posix_acl_access", acl.data(), acl.size());
        if (n >= 0) {
            acl.resize(static_cast<std::size_t>(n));
            return acl;
        }
        if (errno != ERANGE)
            break;
        acl.resize(acl.size() * 8);
    }
    return std::string();
}

// Where a journal was found: beside the book, in the home folder of the
// user who loads or saves it, or where the book's mark says it is.
enum class Found { kBeside, kHome, kByMark };

// Whether a journal of owner's may complete the book: one of the user's
// own, the superuser's, or one of a user who may write the book (by its
// mode and its ACL, which a journal found by the book's mark must be, as
// that mark could only be set by such a user); beside the book, also, for a
// book of one link in a folder that is not sticky, anyone's who could make
// it there (and so could have put a file of their own in the book's place;
// a book with other links is more than that name).
bool Trusted(uid_t owner, const JournalBook &book, const std::string &folder, Found found)
{
    if (owner == Io().geteuid())
        return true;
    if (found == Found::kHome)
        return false;
    if (owner == 0 || owner == book.st.st_uid)
        return true;
    struct stat where;
    if (found == Found::kBeside && book.st.st_nlink == 1 && StatPath(folder, &where) == 0
        && !(where.st_mode & S_ISVTX))
        return true;
    return UserMayWrite(owner, book.st, AclOf(book.fd));
}

// The book to itself while a rewrite is completed: a shared lock made
// exclusive, waited for a bounded while, and made shared again after.
class CompletionLock
{
public:
    CompletionLock(const JournalBook &book, int journal, Journal::Purpose purpose) : m_fd(book.fd)
    {
        const int waitMs = std::max(0, Settings().journalLockWaitMs);
        for (int waited = 0;; waited += kPollMs) {
            if (m_upgraded || Io().flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                m_upgraded = true;
            if (m_upgraded && Io().flock(journal, LOCK_EX | LOCK_NB) == 0)
                return;
            if (waited >= waitMs)
                break;
            const timespec pause{0, kPollMs * 1000000L};
            Io().nanosleep(&pause, nullptr);
        }
        Release();
        FailInUse(book, purpose);
    }
    CompletionLock(const CompletionLock &) = delete;
    CompletionLock &operator=(const CompletionLock &) = delete;
    ~CompletionLock() { Release(); }
    // Gives back the shared lock; false when another program took the book
    // meanwhile.
    bool Release()
    {
        const bool upgraded = m_upgraded;
        m_upgraded = false;
        return !upgraded || Io().flock(m_fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    }

private:
    static constexpr int kPollMs = 20;
    int m_fd;
    bool m_upgraded = false;
};

// What became of a journal that Complete was given.
enum class Outcome {
    // It does not belong to the book (its number is another file's).
    kNotThisBook,
    // The book holds the new text, or another program's since: it stays.
    kSettled,
    // The book was rewritten to the new text.
    kCompleted,
};

// Completes the rewrite that the journal at path records, if it applies
// to the book (see Journal::Settle), and removes the journal and the book's
// mark once the book holds the new text or another program's.
Outcome Complete(const JournalBook &book, Journal::Purpose purpose, int journal, const std::string &path,
                 const std::string &folder, Found found, bool markNamesIt)
{
    struct stat js;
    if (Io().fstat(journal, &js) != 0)
        FailRead();
    const auto journalSize = static_cast<std::size_t>(js.st_size);
    if (!SizeFitsHeader(journal, journalSize))
        FailDamaged(path, book);
    const JournalView view = ViewOf(journal, journalSize);
    const Identity id = IdentityOf(book.fd);
    if (id.failed) {
        errno = id.failed;
        FailRead();
    }
    // A book whose mark names the journal is the very file it was written
    // for where it has the number: a later file with the number would
    // carry no mark.
    const bool sameNumber = view.header.device == static_cast<uint64_t>(book.st.st_dev)
                            && view.header.inode == static_cast<uint64_t>(book.st.st_ino);
    if (view.metaOk && !SameFile(view, book.st, id, book.path) && !(markNamesIt && sameNumber)) {
        // Its book is gone, and another file has its number; or, found by
        // the book's mark, the journal of a copy's original.
        if (found != Found::kByMark && js.st_uid == Io().geteuid())
            RemoveJournal(path, folder, journal);
        return Outcome::kNotThisBook;
    }

    if (!view.metaOk)
        FailDamaged(path, book);
    std::unique_ptr<CompletionLock> lock;
    if (!book.exclusive)
        lock = std::make_unique<CompletionLock>(book, journal, purpose);
    else if (Io().flock(journal, LOCK_EX | LOCK_NB) != 0)
        FailInUse(book, purpose);
    FileHandle reopened;
    int readable = book.fd;
    if (book.writable) {
        reopened.Reset(Io().open(SelfLink(book.fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
        if (reopened.Get() < 0)
            FailCreate(book.fullName, errno);
        readable = reopened.Get();
    }
    struct stat bs;
    if (Io().fstat(readable, &bs) != 0)
        FailRead();
    const std::size_t size = static_cast<std::size_t>(bs.st_size);

    // What the book holds, read a piece at a time beside the journal; a
    // read that fails tells nothing of it.
    const auto holds = [&](bool (*check)(const JournalView &, int, std::size_t)) {
        try {
            return check(view, readable, size);
        } catch (const Unreadable &) {
            FailRead();
        }
    };
    Outcome outcome = Outcome::kSettled;
    int marked = book.fd;
    FileHandle opened;
    if (holds(IsWholeNew)) {
        // The rewrite reached the disk; only its journal was left.
    } else if (!view.textOk) {
        if (!holds(IsWholeOld))
            FailDamaged(path, book);
    } else if (holds(IsOldAndNewMixed)) {
        int writable = book.writable ? book.fd : -1;
        if (writable < 0) {
            opened.Reset(Io().open(SelfLink(book.fd).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
            writable = opened.Get();
        }
        if (writable < 0) {
            const int error = errno;
            if (error != EACCES && error != EPERM && error != EROFS) {
                if (purpose == Journal::Purpose::kLoad)
                    FailOpen(book.fullName, error);
                FailCreate(book.fullName, error);
            }
            // Only a user who may write the book completes it; a whole old
            // text is still the book.
            if (holds(IsWholeOld))
                return Outcome::kSettled;
            throw Error("Cannot open file \"" + book.fullName
                        + "\". Its last save did not finish, and only a user who may write it can complete it");
        }
        if (!WriteNewText(view, writable))
            FailWrite();
        marked = writable;
        outcome = Outcome::kCompleted;
    }
    // Otherwise another program changed the book since: it stays as it is.
    // The mark goes first: a marked book without its journal could not be
    // loaded. One this user may not remove keeps the journal, for a user
    // who may.
    if (ClearMark(marked))
        RemoveJournal(path, folder, journal);
    if (lock && !lock->Release())
        FailInUse(book, purpose);
    return outcome;
}

} // namespace

std::string Journal::PathFor(const std::string &folder, const struct stat &st)
{
    char name[80];
    std::snprintf(name, sizeof name, "/.velquorn-%llx-%llx.journal", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return folder + name;
}

Journal::Journal(const JournalBook &book, int readable, const std::vector<iovec> &pieces)
{
    m_folder = FolderForNewJournal(book);
    m_path = PathFor(m_folder, book.st);

    const Identity id = IdentityOf(readable);
    Header header = {};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.device = static_cast<uint64_t>(book.st.st_dev);
    header.inode = static_cast<uint64_t>(book.st.st_ino);
    header.generation = id.generation;
    header.birthSeconds = id.birthSeconds;
    header.birthNanoseconds = id.birthNanoseconds;
    header.known = id.known;
    header.oldSize = static_cast<uint64_t>(book.st.st_size);
    header.pathSize = static_cast<uint32_t>(std::min<std::size_t>(book.path.size(), kLongestPath));
    FastHasher newText;
    for (const iovec &piece : pieces) {
        newText.Update(piece.iov_base, piece.iov_len);
        header.newSize += piece.iov_len;
    }
    header.newHash = newText.Digest();

    // The path, the old text's sector hashes and its edge sector, read from
    // the book as it is now.
    const std::size_t sectors = SectorsOf(header.oldSize);
    const bool edge = HasEdge(header.oldSize, header.newSize);
    std::vector<char> meta(sizeof header + Padded(header.pathSize) + sectors * sizeof(uint64_t) + (edge ? kSector : 0));
    std::memcpy(meta.data() + sizeof header, book.path.data(), header.pathSize);
    char *hashes = meta.data() + sizeof header + Padded(header.pathSize);
    char *edgeSector = hashes + sectors * sizeof(uint64_t);
    const std::size_t edgeAt = static_cast<std::size_t>(header.newSize) / kSector * kSector;
    std::vector<char> buffer(kReadPiece);
    const std::size_t oldSize = static_cast<std::size_t>(header.oldSize);
    for (std::size_t at = 0; at < oldSize;) {
        const ssize_t n = RetryOnInterrupt([&] {
            return Io().pread(readable, buffer.data(), std::min(buffer.size(), oldSize - at), static_cast<off_t>(at));
        });
        // Whole sectors, but for the text's last.
        const std::size_t got = n <= 0 ? 0 : static_cast<std::size_t>(n);
        const std::size_t whole = at + got == oldSize ? got : got / kSector * kSector;
        if (whole == 0)
            FailWrite();
        for (std::size_t o = 0; o < whole; o += kSector) {
            const std::size_t sectorSize = std::min(kSector, whole - o);
            const uint64_t hash = SectorHash(buffer.data() + o, sectorSize);
            std::memcpy(hashes + (at + o) / kSector * sizeof hash, &hash, sizeof hash);
            if (edge && at + o == edgeAt)
                std::memcpy(edgeSector, buffer.data() + o, sectorSize);
        }
        at += whole;
    }
    std::memcpy(meta.data(), &header, sizeof header);
    FastHasher metaHash;
    metaHash.Update(meta.data(), offsetof(Header, metaHash));
    metaHash.Update(meta.data() + sizeof header, meta.size() - sizeof header);
    header.metaHash = metaHash.Digest();
    std::memcpy(meta.data(), &header, sizeof header);

    // Written whole and flushed under a temporary name, then given its own:
    // a journal under that name is always complete.
    Temporary temp;
    if (!temp.Open(m_folder, kTemporaryPrefix, 0600))
        FailFolder(m_folder, book, DescribeError(errno));
    // Readable by those who may read the book, and where the superuser
    // rewrites another user's book, that user's.
    const uid_t owner = Io().geteuid() == 0 ? book.st.st_uid : static_cast<uid_t>(-1);
    if (Io().fchown(temp.Get(), owner, book.st.st_gid) != 0 && owner != static_cast<uid_t>(-1))
        Io().fchown(temp.Get(), static_cast<uid_t>(-1), book.st.st_gid);
    Io().fchmod(temp.Get(), 0600 | (book.st.st_mode & 0044));
    std::vector<iovec> all;
    all.reserve(pieces.size() + 1);
    all.push_back(iovec{meta.data(), meta.size()});
    all.insert(all.end(), pieces.begin(), pieces.end());
    if (!WriteAll(temp.Get(), std::move(all), WriteBack::kAsItGoes) || Io().fsync(temp.Get()) != 0
        || !temp.Create(m_path))
        FailFolder(m_folder, book,
                   errno == EEXIST ? "Its name \"" + m_path + "\" is taken by another file" : DescribeError(errno));
    m_file = temp.Release();
    if (!FlushFolder(m_folder, m_file.Get())) {
        const int error = errno;
        Drop();
        FailFolder(m_folder, book, DescribeError(error));
    }
    // The book says so before the first byte of it is written.
    m_book = book.fd;
    m_marked = true;
    if (!SetMark(m_book, m_path)) {
        const int error = errno;
        Drop();
        FailCreate(book.fullName, error);
    }
}

void Journal::Finish()
{
    // A mark that cannot be removed keeps its journal: a marked book
    // without one would not load.
    if ((m_marked && !ClearMark(m_book)) || Io().unlink(m_path.c_str()) != 0
        || !FlushFolder(m_folder, m_file.Get()))
        FailWrite();
    m_path.clear();
    m_file.Reset();
}

bool Journal::Drop() noexcept
{
    if (m_path.empty())
        return true;
    if (m_marked && !ClearMark(m_book))
        return false;
    Io().unlink(m_path.c_str());
    FlushFolder(m_folder, m_file.Get());
    m_path.clear();
    m_file.Reset();
    return true;
}

void Journal::Settle(const JournalBook &book, Purpose purpose)
{
    if (!S_ISREG(book.st.st_mode))
        return;
    const std::string beside = book.path.empty() ? std::string() : DirectoryOf(book.path);
    const std::string home = HomeJournalFolder();
    struct Place
    {
        std::string path;
        std::string folder;
        Found found;
    };
    std::vector<Place> places;
    if (!beside.empty())
        places.push_back({PathFor(beside, book.st), beside, Found::kBeside});
    if (!home.empty() && home != beside)
        places.push_back({PathFor(home, book.st), home, Found::kHome});
    for (const Place &place : places)
        SweepJournals(place.folder, place.found == Found::kBeside);
    // A book moved on its file system, or saved by a user whose journal went
    // to that user's home, is found by its mark (read after the sweeps,
    // which may complete a rewrite another user finished).
    const Mark mark = MarkOf(book.fd, [&](int error) {
        if (purpose == Purpose::kLoad)
            FailOpen(book.fullName, error);
        FailCreate(book.fullName, error);
    });
    if (mark.present && !mark.journal.empty()) {
        const auto named
            = std::find_if(places.begin(), places.end(), [&](const Place &p) { return p.path == mark.journal; });
        if (named == places.end())
            places.push_back({mark.journal, DirectoryOf(mark.journal), Found::kByMark});
        else if (named->found == Found::kHome)
            named->found = Found::kByMark;
    }
    // Whether the journal the mark names belongs to another file: the book
    // is a copy, made with its mark, of one under a rewrite.
    bool anotherFiles = false;
    for (const Place &place : places) {
        const std::string &path = place.path;
        struct stat ls;
        // Anything but a regular file is no journal; nor is one of a user
        // who could not have written the book.
        const auto unreadable = [&] {
            throw Error("The journal \"" + path + "\" of file \"" + book.fullName + "\" cannot be read. "
                        + DescribeError(errno));
        };
        // A folder this user may not look in holds no journal of theirs,
        // nor one they could use.
        if (LstatPath(path, &ls) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES)
                continue;
            unreadable();
        }
        if (!S_ISREG(ls.st_mode) || !Trusted(ls.st_uid, book, place.folder, place.found))
            continue;
        FileHandle journal(Io().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
        struct stat js;
        if (journal.Get() < 0 && errno == ENOENT)
            continue;
        if (journal.Get() < 0 || Io().fstat(journal.Get(), &js) != 0)
            unreadable();
        // Replaced since it was looked at: it is looked for again next time.
        if (js.st_dev != ls.st_dev || js.st_ino != ls.st_ino)
            continue;
        const Outcome outcome
            = Complete(book, purpose, journal.Get(), path, place.folder, place.found, mark.journal == path);
        if (outcome != Outcome::kNotThisBook)
            return;
        anotherFiles = anotherFiles || path == mark.journal;
    }
    // A marked book whose journal is not to be had may be torn: it is not
    // shown as it is. A save goes on: it replaces every byte of it.
    if (mark.present && purpose == Purpose::kLoad) {
        const std::string journal = mark.journal.empty() ? std::string("its journal") : "\"" + mark.journal + "\"";
        if (mark.saver == Io().geteuid() || mark.journal.empty())
            throw Error("Cannot open file \"" + book.fullName + "\". Its last save did not finish, and its journal "
                        + journal + (anotherFiles ? " belongs to another file" : " is not there to complete it")
                        + ToLoadAsItIs(book, false));
        throw Error("Cannot open file \"" + book.fullName + "\". The save of user " + UserNameOf(mark.saver)
                    + " did not finish; its journal is " + journal
                    + ", and that user's next load or save of the file completes it");
    }
}

} // namespace contacts::detail
