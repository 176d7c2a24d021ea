// The file a save writes: created, replaced or rewritten in place.

#include "detail/SaveTarget.h"

#include "detail/Error.h"
#include "detail/Paths.h"
#include "detail/Temporary.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace contacts::detail {

namespace {

// How often a save opens its file again because another program replaced it
// before it gives up.
constexpr int kAttempts = 8;

mode_t CreationMode()
{
    const mode_t mask = Io().umask(0);
    Io().umask(mask);
    return 0666 & ~mask;
}

bool SameOwnerAndMode(const struct stat &a, const struct stat &b)
{
    return a.st_uid == b.st_uid && a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// The names of a file's extended attributes, or false.
bool AttributeNames(int fd, std::set<std::string> &names)
{
    names.clear();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = Io().flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        std::string list(static_cast<std::size_t>(size), '\0');
        const ssize_t n = Io().flistxattr(fd, list.data(), list.size());
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return false;
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const std::size_t end = list.find('\0', at);
            // The mark of a rewrite under way belongs to the old file.
            if (list.compare(at, end - at, Journal::kMarkName) != 0)
                names.insert(list.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }
    return false;
}

bool AttributeValue(int fd, const std::string &name, std::string &value)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = Io().fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t n = Io().fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n < 0 && errno == ERANGE)
            continue;
        if (n < 0)
            return false;
        value.resize(static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

// Gives file `to` exactly the extended attributes of `from` (its ACLs among
// them), and checks that it has them; false when it cannot.
bool CopyAttributes(int from, int to)
{
    std::set<std::string> names;
    std::set<std::string> present;
    if (!AttributeNames(from, names) || !AttributeNames(to, present))
        return false;
    // An ACL the new file took from its folder's default is not the book's.
    for (const std::string &name : present)
        if (!names.count(name) && Io().fremovexattr(to, name.c_str()) != 0)
            return false;
    std::string value;
    std::string copied;
    for (const std::string &name : names)
        if (!AttributeValue(from, name, value) || Io().fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    if (!AttributeNames(to, present) || present != names)
        return false;
    for (const std::string &name : names)
        if (!AttributeValue(from, name, value) || !AttributeValue(to, name, copied) || copied != value)
            return false;
    return true;
}

// Whether a file (st) in folder is refused to the user, as Debian's
// settings protected_regular = 2 and protected_fifos = 1 refuse it: in a
// sticky folder that others may write (a regular file: others or its group;
// a FIFO: anyone), a file that is neither the user's nor the folder owner's.
bool ProtectedInStickyFolder(const struct stat &st, const struct stat &folder)
{
    const mode_t shared = S_ISREG(st.st_mode) ? (S_IWOTH | S_IWGRP) : S_IWOTH;
    return (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && (folder.st_mode & S_ISVTX) && (folder.st_mode & shared)
           && st.st_uid != Io().geteuid() && st.st_uid != folder.st_uid;
}

} // namespace

SaveTarget::SaveTarget(const std::string &fileName, const std::string &fullName)
    : m_fileName(fileName), m_fullName(fullName)
{
    Open();
}

SaveTarget::~SaveTarget() = default;

void SaveTarget::Open()
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The file being replaced: opened as the user named it, for writing
        // and without truncating it, which refuses what may not be written.
        m_old.Reset(OpenFollowingLinksSafely(m_fileName, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (m_old.Get() < 0) {
            if (errno != ENOENT)
                FailCreate(m_fullName, errno);
            int error = 0;
            m_target = NameToCreate(m_fileName, error);
            if (m_target.empty())
                FailCreate(m_fullName, error);
            m_dir = DirectoryOf(m_target);
            RemoveStaleTemporaries(m_dir, TemporaryPrefix(m_target));
            m_way = Way::kNew;
            return;
        }
        if (Io().fstat(m_old.Get(), &m_st) != 0)
            FailCreate(m_fullName, errno);
        const bool regular = S_ISREG(m_st.st_mode);
        // A read-only file stays read-only, also for the superuser.
        if (regular && (m_st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            FailCreate(m_fullName, EACCES);
        m_target = regular || S_ISFIFO(m_st.st_mode) ? PathOf(m_old.Get(), m_st, m_fileName) : std::string();
        // A file that no name leads to (removed, or made without one) has
        // no journal beside it; one whose path cannot be told may have.
        if (regular && m_target.empty() && errno != ENOENT)
            FailCreate(m_fullName, errno);
        m_dir = m_target.empty() ? std::string() : DirectoryOf(m_target);
        struct stat folder;
        if (!m_dir.empty() && StatPath(m_dir, &folder) == 0 && ProtectedInStickyFolder(m_st, folder))
            FailCreate(m_fullName, EACCES);
        if (Io().flock(m_old.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            FailCreate(m_fullName, EWOULDBLOCK);
        // Another save may have put a new file under the name between the
        // open and the lock: the text goes into that one.
        struct stat now;
        if (StatPath(m_fileName, &now) != 0 || now.st_dev != m_st.st_dev || now.st_ino != m_st.st_ino) {
            m_old.Reset();
            continue;
        }
        if (!regular) {
            m_way = Way::kStream;
            return;
        }
        if (!m_dir.empty()) {
            RemoveStaleTemporaries(m_dir, TemporaryPrefix(m_target), &m_st);
            if (Io().fstat(m_old.Get(), &m_st) != 0)
                FailCreate(m_fullName, errno);
        }
        Journal::Settle(Book(), Journal::Purpose::kSave);
        if (Io().fstat(m_old.Get(), &m_st) != 0)
            FailCreate(m_fullName, errno);
        m_way = PrepareReplacement() ? Way::kReplace : Way::kInPlace;
        return;
    }
    FailCreate(m_fullName, EAGAIN);
}

JournalBook SaveTarget::Book() const
{
    JournalBook book;
    book.fd = m_old.Get();
    book.writable = true;
    book.exclusive = true;
    book.st = m_st;
    book.path = m_target;
    book.fullName = m_fullName;
    return book;
}

FileHandle SaveTarget::OpenReadable() const
{
    // Through the descriptor where the system shows it, else by its name,
    // which must still lead to it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    FileHandle file(Io().open(SelfLink(m_old.Get()).c_str(), flags, 0));
    if (file.Get() < 0 && errno == ENOENT)
        file.Reset(Io().open(m_fileName.c_str(), flags, 0));
    struct stat st;
    if (file.Get() < 0)
        FailCreate(m_fullName, errno);
    if (Io().fstat(file.Get(), &st) != 0 || st.st_dev != m_st.st_dev || st.st_ino != m_st.st_ino)
        FailCreate(m_fullName, EAGAIN);
    return file;
}

bool SaveTarget::PrepareReplacement()
{
    // Another name of the file would keep the old text; a name that cannot
    // be known cannot be renamed over.
    if (m_target.empty() || m_st.st_nlink != 1)
        return false;
    struct stat folder;
    if (Io().faccessat(AT_FDCWD, m_dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 || StatPath(m_dir, &folder) != 0)
        return false;
    // In a sticky folder only the file's owner, the folder's owner and the
    // superuser may rename over the file.
    const uid_t self = Io().geteuid();
    if ((folder.st_mode & S_ISVTX) && self != 0 && self != m_st.st_uid && self != folder.st_uid)
        return false;
    // A rename that cannot be made durable is no replacement.
    m_folder.Reset(Io().open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (m_folder.Get() < 0)
        return false;

    auto temp = std::make_unique<Temporary>();
    if (!temp->Open(m_dir, TemporaryPrefix(m_target), 0600))
        return false;
    // The new file must carry the old one's owner, group, mode and
    // attributes, or it is not the user's file any more. The owner comes
    // first: a change of owner clears the set-id bits.
    struct stat made;
    if (Io().fstat(temp->Get(), &made) != 0)
        return false;
    if ((made.st_uid != m_st.st_uid || made.st_gid != m_st.st_gid)
        && Io().fchown(temp->Get(), m_st.st_uid, m_st.st_gid) != 0)
        return false;
    if (Io().fchmod(temp->Get(), m_st.st_mode & 07777) != 0 || !CopyAttributes(m_old.Get(), temp->Get()))
        return false;
    if (Io().fstat(temp->Get(), &made) != 0 || !SameOwnerAndMode(made, m_st))
        return false;
    m_temp = std::move(temp);
    return true;
}

void SaveTarget::Write(const std::vector<iovec> &pieces)
{
    assert(!m_pieces && "a save's text is written once");
    m_pieces = &pieces;
    m_size = 0;
    for (const iovec &piece : pieces)
        m_size += piece.iov_len;
    try {
        WriteText();
    } catch (...) {
        m_error = std::current_exception();
    }
}

void SaveTarget::WriteText()
{
    const std::vector<iovec> &pieces = *m_pieces;
    switch (m_way) {
    case Way::kStream:
        // A device or pipe is written as it is, as a stream that takes every
        // byte however slowly; there is nothing to replace.
        SetBlocking(m_old.Get());
        if (!WriteAll(m_old.Get(), pieces, WriteBack::kLater) || !m_old.Close())
            FailWrite();
        return;
    case Way::kNew:
        m_temp = std::make_unique<Temporary>();
        if (!m_temp->Open(m_dir, TemporaryPrefix(m_target), CreationMode()))
            FailCreate(m_fullName, errno);
        [[fallthrough]];
    case Way::kReplace:
        if (!WriteAll(m_temp->Get(), pieces, WriteBack::kAsItGoes) || Io().fsync(m_temp->Get()) != 0)
            FailWrite();
        return;
    case Way::kInPlace:
        m_journal = std::make_unique<Journal>(Book(), OpenReadable().Get(), pieces);
        return;
    }
}

SaveTarget::Committed SaveTarget::Commit()
{
    assert(m_pieces && "a save's text is written before it is committed");
    if (m_error)
        std::rethrow_exception(m_error);
    switch (m_way) {
    case Way::kStream:
        return Committed::kDone;
    case Way::kNew: {
        if (!m_temp->Create(m_target)) {
            if (errno != EEXIST)
                FailCreate(m_fullName, errno);
            // A file appeared under the name meanwhile.
            return Committed::kNameTaken;
        }
        // The new name made durable.
        const bool flushed = FlushFolder(m_dir, m_temp->Get());
        if (!m_temp->Close() || !flushed)
            FailWrite();
        return Committed::kDone;
    }
    case Way::kReplace:
        if (m_temp->Replace(m_target)) {
            if (!m_temp->Close() || Io().fsync(m_folder.Get()) != 0)
                FailWrite();
            return Committed::kDone;
        }
        // A mount point, or a folder that refuses the rename after all.
        if (errno != EBUSY && errno != EXDEV && errno != EPERM && errno != EACCES)
            FailCreate(m_fullName, errno);
        m_temp.reset();
        m_way = Way::kInPlace;
        m_journal = std::make_unique<Journal>(Book(), OpenReadable().Get(), *m_pieces);
        RewriteInPlace();
        return Committed::kDone;
    case Way::kInPlace:
        RewriteInPlace();
        return Committed::kDone;
    }
    return Committed::kDone;
}

void SaveTarget::FailUntouched(int error)
{
    // The journal and the book's mark go: nothing is left to complete. A
    // mark that cannot go keeps its journal, which then completes the save.
    if (!m_journal->Drop())
        FailWrite();
    FailCreate(m_fullName, error);
}

void SaveTarget::RewriteInPlace()
{
    assert(m_way == Way::kInPlace && m_journal);
    const int fd = m_old.Get();
    const auto oldSize = static_cast<std::size_t>(m_st.st_size);
    // Room for the whole text first, so that a full disk fails the save
    // before the old text is touched: reserved, or where the file system
    // cannot reserve room, taken by writing first the part of the new text
    // that lies past the old one's last sector, which a journal's check
    // takes for old text until the rest is written.
    if (m_size > oldSize && Io().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(m_size)) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            FailUntouched(errno);
        const std::size_t tail = (oldSize + Journal::kSectorSize - 1) / Journal::kSectorSize * Journal::kSectorSize;
        if (tail < m_size
            && (Io().lseek(fd, static_cast<off_t>(tail), SEEK_SET) != static_cast<off_t>(tail)
                || !WriteAll(fd, PiecesOf(*m_pieces, tail, m_size), WriteBack::kLater))) {
            const int error = errno;
            // The old text as it was, without what was written past it.
            if (Io().ftruncate(fd, static_cast<off_t>(oldSize)) != 0)
                FailWrite();
            FailUntouched(error);
        }
    }
    if (Io().lseek(fd, 0, SEEK_SET) != 0)
        FailUntouched(errno);
    // From here on, a failure that wrote a byte of the book leaves the
    // journal for the next load or save to complete.
    std::size_t written = 0;
    if (!WriteAll(fd, *m_pieces, WriteBack::kAsItGoes, &written)) {
        const int error = errno;
        if (written == 0 && Io().ftruncate(fd, static_cast<off_t>(oldSize)) == 0)
            FailUntouched(error);
        FailHalfSaved();
    }
    if (Io().ftruncate(fd, static_cast<off_t>(m_size)) != 0 || Io().fsync(fd) != 0)
        FailHalfSaved();
    m_journal->Finish();
    if (!m_old.Close())
        FailWrite();
}

void SaveTarget::FailHalfSaved() const
{
    throw Error("Stream write error. The file \"" + m_fullName
                + "\" is left half saved; its next load or save completes the save");
}

} // namespace contacts::detail
