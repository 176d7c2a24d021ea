#pragma once

// The journal of a rewrite in place. A book that a save cannot replace by a
// new file (it has other links, its folder may not be written, its owner or
// attributes cannot be carried over) is rewritten where it is; a kill or a
// power cut during that rewrite would leave it torn. So before the first
// byte of the book is touched, a journal is flushed to disk: what tells the
// book from any later file with its number (device, inode, the inode's
// generation and birth time where the file system keeps them, its path),
// a hash of each 512-byte sector of the old text, and the new text. Then
// the book itself is marked (an extended attribute that names the saver and
// the journal's path, flushed) before its first byte is written. Once the
// book is flushed, the mark and then the journal are removed.
//
// A journal that is still there belongs to a rewrite that did not finish.
// Settle, the one entrance that loads and saves share, completes it before
// the book is read or written: under the book's exclusive lock, if the
// journal is whole, belongs to this very file, and the book is what the
// rewrite can leave (each sector old or new). A book that is already the
// new text, or was changed by another program since, stays as it is. A
// damaged journal is never used nor removed while the book is neither text:
// the load or save fails and names it. A marked book whose journal cannot be
// had (another user's home folder, a journal removed) is not loaded as it
// is: the load says whose save it was and where its journal is. Trust
// follows who may write the book, by its mode and its access ACL.
//
// Journals live beside the book, as `.velquorn-<device>-<inode>.journal`,
// wherever the saver may write the book's folder, so that whoever may write
// the book finds and completes them; only where that folder may not be
// written do they go to the saver's home folder. They are made as unnamed
// (or locked, named) temporary files and get their name only once complete
// and flushed. The next load or save of its user there removes a journal
// whose book holds the new text, or whose number is now another file's; a
// journal whose book is not found stays, for the book may have been moved
// (its mark names the journal) or lie on a file system that is away.

#include "detail/FileSystem.h"

#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The book as a load or save has it open.
struct JournalBook
{
    // Open on the book and locked by the caller.
    int fd = -1;
    // Whether fd was opened for writing.
    bool writable = false;
    // Whether the caller's lock is exclusive (else shared).
    bool exclusive = false;
    struct stat st = {};
    // The book's path as the system knows it, or empty.
    std::string path;
    // The name messages give.
    std::string fullName;
};

class Journal
{
public:
    // The unit the journal checks a book in: a rewrite may leave each one
    // old or new.
    static constexpr std::size_t kSectorSize = 512;
    // The extended attribute that marks a book under a rewrite (see
    // Journal.cpp); a replacement of the book does not take it over.
    static constexpr char kMarkName[] = "user.velquorn.journal";

    // Writes and flushes the journal of a rewrite of the book to the pieces
    // of its new text; `readable` is open on the book for reading. Throws
    // ContactsError when no journal can be made: "Cannot create journal in
    // folder" with the folder and why.
    Journal(const JournalBook &book, int readable, const std::vector<iovec> &pieces);
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    // A journal that was not finished stays, for the next load or save.
    ~Journal() = default;

    // Removes the book's mark and the journal of a rewrite that has reached
    // the disk; the book's descriptor must still be open. Throws "Stream
    // write error" when their removal cannot be made durable.
    void Finish();
    // Removes the book's mark and the journal of a rewrite that never
    // touched the book; false, with both left, when the mark cannot go.
    bool Drop() noexcept;

    enum class Purpose { kLoad, kSave };
    // Completes an unfinished rewrite of the book, if a journal of it is
    // there (see above), and removes the user's journals that are done with
    // from the book's folder and the home folder. A caller with a shared
    // lock gets an exclusive one while the rewrite is completed and its
    // shared one back. The book may have changed after (its text, or its
    // mark): the caller looks at it again. Throws ContactsError: the book is
    // in use by another program, the journal is damaged, the book is torn
    // and cannot be written by this user, or a load finds a marked book
    // whose journal cannot complete it.
    static void Settle(const JournalBook &book, Purpose purpose);

    // The journal's name for the book st describes, in folder.
    static std::string PathFor(const std::string &folder, const struct stat &st);

private:
    std::string m_path;
    std::string m_folder;
    FileHandle m_file;
    // The book's descriptor, and whether the book carries the mark.
    int m_book = -1;
    bool m_marked = false;
};

} // namespace contacts::detail
