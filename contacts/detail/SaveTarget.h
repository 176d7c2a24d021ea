#pragma once

// The file a save writes, and how its new text gets there.

#include "detail/FileSystem.h"
#include "detail/Journal.h"
#include "detail/Temporary.h"

#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The file a save writes: opened, checked and locked when made, before the
// text is, so that a save that cannot succeed fails before any work; the
// text then goes in with Write and into place with Commit, which reports
// the first error of either. Throws ContactsError.
//
// The path is opened as given, following symbolic links as the kernel's
// protected_symlinks setting has it whatever its setting (in a sticky
// folder that others may write, only the user's own links and the folder
// owner's), and once it is locked the path must still lead to the file that
// was opened (another save may have replaced it meanwhile: then it is opened
// again). A regular file or FIFO in such a folder, which belongs neither to
// the user nor to the folder's owner, is refused, as Debian's
// protected_regular and protected_fifos settings refuse it.
//
// The way a save takes is chosen once, by Open, from what it found:
//
//   way        chosen for                     Write            Commit
//   kStream    a FIFO or a device             the stream       (nothing)
//   kNew       no file at the name            a temporary      names it if the name is still free, else
//                                                              kNameTaken: the save starts again
//   kReplace   a file a new one can stand     a temporary      renames it over the file; a rename that
//              in for (see below)                              is refused (a mount point) goes kInPlace
//   kInPlace   any other regular file         the journal      writes the book, then drops the journal
//
// A new file stands in for the old one when that gives back the same file:
// a regular file with one link, in a folder the new file can be made in,
// renamed in and flushed, whose owner, group, mode and extended attributes
// (ACLs among them) the new file can carry. Otherwise the book is rewritten
// in place under a journal (see Journal), so that whatever happens, the next
// load of it gives the old text or the new one. Each save of a book first
// settles an unfinished rewrite of it (Journal::Settle) and removes the
// temporary files that killed saves of it left.
class SaveTarget
{
public:
    enum class Committed { kDone, kNameTaken };

    SaveTarget(const std::string &fileName, const std::string &fullName);
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;
    ~SaveTarget();

    // The pieces in order are the file's whole new text; they must stay
    // until Commit returns. Called once.
    void Write(const std::vector<iovec> &pieces);
    // Puts the text in place and makes it durable. On any failure the old
    // file stays as it was, or an unfinished rewrite is left to its journal.
    // kNameTaken: a new book's name was taken meanwhile, and nothing was
    // written there; the save starts again with a new SaveTarget.
    Committed Commit();

private:
    enum class Way { kStream, kNew, kReplace, kInPlace };

    // Opens, checks and locks the file, or finds the name a new book takes,
    // and chooses the way.
    void Open();
    // Makes the new file that replaces the old one, if it can be the same
    // file (see above).
    bool PrepareReplacement();
    // The file opened again for reading: a rewrite in place journals its
    // old text.
    FileHandle OpenReadable() const;
    JournalBook Book() const;
    void WriteText();
    void RewriteInPlace();
    // A rewrite in place that failed before it wrote a byte of the book:
    // its journal goes, and the error says why.
    [[noreturn]] void FailUntouched(int error);
    // One that failed after: its journal stays for the next load or save.
    [[noreturn]] void FailHalfSaved() const;

    std::string m_fileName;
    std::string m_fullName;
    // The real path of the file the save writes, or of the one it creates;
    // empty when it cannot be known, which rules out a replacement.
    std::string m_target;
    std::string m_dir;
    FileHandle m_old;
    // The folder of a replacement, to flush its rename.
    FileHandle m_folder;
    struct stat m_st = {};
    Way m_way = Way::kNew;
    std::unique_ptr<Temporary> m_temp;
    std::unique_ptr<Journal> m_journal;
    const std::vector<iovec> *m_pieces = nullptr;
    std::size_t m_size = 0;
    // The first error of Write, for Commit to report: what it would throw.
    std::exception_ptr m_error;
};

} // namespace contacts::detail
