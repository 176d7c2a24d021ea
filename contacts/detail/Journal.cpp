// The journal of a rewrite in place: written before the book is touched,
// removed once it is on disk, and completed by the next load or save.

#include "detail/Journal.h"

#include "detail/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace contacts::detail {

namespace {

constexpr char kMagic[8] = {'V', 'Q', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr std::size_t kSector = 512;
constexpr std::size_t kCopyPiece = std::size_t(1) << 20;

// What a journal starts with; the old text and then the new one follow it.
struct Header
{
    char magic[8];
    uint64_t device;
    uint64_t inode;
    uint64_t oldSize;
    uint64_t newSize;
    uint64_t oldHash;
    uint64_t newHash;
    // Of the fields above.
    uint64_t headerHash;
};
static_assert(sizeof(Header) == 64, "a journal's header is 64 bytes");

uint64_t HeaderHash(const Header &header)
{
    return FixedHash(&header, offsetof(Header, headerHash));
}

// The user's home folder, from the password database.
std::string HomeFolder()
{
    // Asked once per user: tests change users in children.
    static uid_t known = static_cast<uid_t>(-1);
    static std::string home;
    const uid_t self = ::geteuid();
    if (known != self) {
        home.clear();
        const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
        passwd entry;
        passwd *found = nullptr;
        if (::getpwuid_r(self, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
        known = self;
    }
    return home;
}

// The folder journals are kept in, checked to be the user's own and written
// by no one else; empty, with errno set, when there is none.
std::string JournalFolder()
{
    const std::string folder = JournalFolderSetting().empty() ? HomeFolder() : JournalFolderSetting();
    if (folder.empty()) {
        errno = ENOENT;
        return {};
    }
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        errno = EACCES;
        return {};
    }
    return folder;
}

std::string JournalPath(const std::string &folder, const struct stat &st)
{
    char name[80];
    std::snprintf(name, sizeof name, "/.velquorn-%llx-%llx.journal", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return folder + name;
}

// Makes the creation or removal of a journal in folder durable.
bool FlushFolder(const std::string &folder)
{
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.Get() >= 0 && Io().fsync(dir.Get()) == 0;
}

// Whether book[0, size) is what a rewrite of old into new leaves at any
// moment, seen sector by sector: in each sector the new text up to some
// point and the old one after it (zeros past the old end, where the file
// grew before its bytes reached the disk).
bool IsOldAndNewMixed(const char *book, std::size_t size, const char *old, std::size_t oldSize, const char *now,
                      std::size_t newSize)
{
    if (size > std::max(oldSize, newSize))
        return false;
    for (std::size_t o = 0; o < size; o += kSector) {
        const std::size_t n = std::min(kSector, size - o);
        const std::size_t newHere = o < newSize ? std::min(n, newSize - o) : 0;
        std::size_t j = 0;
        while (j < newHere && book[o + j] == now[o + j])
            ++j;
        for (; j < n; ++j) {
            const std::size_t at = o + j;
            if (book[at] != (at < oldSize ? old[at] : '\0'))
                return false;
        }
    }
    return true;
}

// A file's bytes, mapped for reading.
class Mapped
{
public:
    Mapped(int fd, std::size_t size) : m_size(size)
    {
        if (size == 0)
            return;
        void *p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        m_data = p == MAP_FAILED ? nullptr : static_cast<const char *>(p);
    }
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    ~Mapped()
    {
        if (m_data)
            ::munmap(const_cast<char *>(m_data), m_size);
    }
    bool Ok() const { return m_size == 0 || m_data; }
    const char *Data() const { return m_size == 0 ? "" : m_data; }

private:
    const char *m_data = nullptr;
    std::size_t m_size;
};

} // namespace

std::string &JournalFolderSetting()
{
    static std::string folder;
    return folder;
}

Journal::Journal(int book, const struct stat &st, const std::vector<iovec> &pieces, const std::string &fullName)
{
    m_folder = JournalFolder();
    if (m_folder.empty())
        FailCreate(fullName, errno);
    m_path = JournalPath(m_folder, st);
    FileHandle journal(Io().open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (journal.Get() < 0)
        FailCreate(fullName, errno);

    Header header = {};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.device = static_cast<uint64_t>(st.st_dev);
    header.inode = static_cast<uint64_t>(st.st_ino);
    header.oldHash = kFixedHashStart;
    header.newHash = kFixedHashStart;
    bool ok = ::lseek(journal.Get(), sizeof header, SEEK_SET) == static_cast<off_t>(sizeof header);
    // The old text, as the book holds it now.
    std::vector<char> buffer(ok ? kCopyPiece : 0);
    for (off_t at = 0; ok;) {
        const ssize_t n = RetryOnInterrupt([&] { return Io().pread(book, buffer.data(), buffer.size(), at); });
        if (n <= 0) {
            ok = n == 0 && at == st.st_size;
            break;
        }
        header.oldHash = FixedHash(buffer.data(), static_cast<std::size_t>(n), header.oldHash);
        ok = WriteAll(journal.Get(), {iovec{buffer.data(), static_cast<std::size_t>(n)}});
        at += n;
    }
    header.oldSize = static_cast<uint64_t>(st.st_size);
    for (const iovec &piece : pieces) {
        header.newHash = FixedHash(piece.iov_base, piece.iov_len, header.newHash);
        header.newSize += piece.iov_len;
    }
    header.headerHash = HeaderHash(header);
    ok = ok && WriteAll(journal.Get(), pieces) && ::lseek(journal.Get(), 0, SEEK_SET) == 0
         && WriteAll(journal.Get(), {iovec{&header, sizeof header}}) && Io().fsync(journal.Get()) == 0
         && journal.Close() && FlushFolder(m_folder);
    if (!ok) {
        Drop();
        FailWrite();
    }
}

void Journal::Finish()
{
    if (Io().unlink(m_path.c_str()) != 0 || !FlushFolder(m_folder))
        FailWrite();
    m_path.clear();
}

void Journal::Drop() noexcept
{
    if (m_path.empty())
        return;
    Io().unlink(m_path.c_str());
    FlushFolder(m_folder);
    m_path.clear();
}

bool Journal::ExistsFor(const struct stat &st)
{
    const std::string folder = JournalFolder();
    struct stat journal;
    return !folder.empty() && ::lstat(JournalPath(folder, st).c_str(), &journal) == 0;
}

void Journal::CompleteFor(const std::string &fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ExistsFor(st))
        return;
    FileHandle readable(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat opened;
    if (readable.Get() < 0 || ::fstat(readable.Get(), &opened) != 0 || opened.st_dev != st.st_dev
        || opened.st_ino != st.st_ino)
        return;
    FileHandle writable(::open(SelfLink(readable.Get()).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (writable.Get() >= 0 && ::flock(writable.Get(), LOCK_EX | LOCK_NB) == 0)
        Recover(readable.Get(), writable.Get(), opened);
}

bool Journal::Recover(int readable, int writable, const struct stat &st)
{
    const std::string folder = JournalFolder();
    if (folder.empty())
        return false;
    const std::string path = JournalPath(folder, st);
    FileHandle journal(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat js;
    if (journal.Get() < 0 || ::fstat(journal.Get(), &js) != 0 || !S_ISREG(js.st_mode) || js.st_uid != ::geteuid())
        return false;
    const auto removeJournal = [&] {
        if (Io().unlink(path.c_str()) != 0 || !FlushFolder(folder))
            FailWrite();
    };

    // A journal that is not whole was being written when its save stopped:
    // the book was not touched yet.
    Header header;
    const std::size_t size = static_cast<std::size_t>(js.st_size);
    if (size < sizeof header || ::pread(journal.Get(), &header, sizeof header, 0) != sizeof header
        || std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.headerHash != HeaderHash(header)
        || header.device != static_cast<uint64_t>(st.st_dev) || header.inode != static_cast<uint64_t>(st.st_ino)
        || header.oldSize > size - sizeof header || header.newSize != size - sizeof header - header.oldSize) {
        removeJournal();
        return false;
    }
    const Mapped texts(journal.Get(), size);
    if (!texts.Ok())
        FailRead();
    const char *old = texts.Data() + sizeof header;
    const char *now = old + header.oldSize;
    if (FixedHash(old, header.oldSize) != header.oldHash || FixedHash(now, header.newSize) != header.newHash) {
        removeJournal();
        return false;
    }

    struct stat bs;
    if (::fstat(readable, &bs) != 0)
        FailRead();
    const std::size_t bookSize = static_cast<std::size_t>(bs.st_size);
    const Mapped book(readable, bookSize);
    if (!book.Ok())
        FailRead();
    bool changed = false;
    // A book that is no mix of the two texts was changed by another program
    // since: it stays as it is.
    if (IsOldAndNewMixed(book.Data(), bookSize, old, header.oldSize, now, header.newSize)
        && !(bookSize == header.newSize && std::memcmp(book.Data(), now, bookSize) == 0)) {
        if (::lseek(writable, 0, SEEK_SET) != 0
            || !WriteAll(writable, {iovec{const_cast<char *>(now), static_cast<std::size_t>(header.newSize)}})
            || Io().ftruncate(writable, static_cast<off_t>(header.newSize)) != 0 || Io().fsync(writable) != 0)
            FailWrite();
        changed = true;
    }
    removeJournal();
    return changed;
}

} // namespace contacts::detail
