#pragma once

// The journal of a rewrite in place. A book that a save cannot replace by a
// new file (it has other links, its folder may not be written, its owner or
// attributes cannot be carried over) is rewritten where it is; a kill or a
// power cut during that rewrite would leave it torn. So before the first
// byte of the book is touched, its old text and its new one are written to a
// journal with the book's identity, and flushed to disk; once the book
// itself is flushed, the journal is removed. A journal that is still there
// belongs to a rewrite that did not finish: the next load or save of that
// book by the same user completes the rewrite, unless the book has since
// become something other than old and new text mixed, sector by sector (it
// was changed by another program): then the book stays as it is.
//
// Journals live in the user's own folder (the home folder of the password
// database), never in a folder that others may write, under a name made of
// the book's device and inode: `.velquorn-<device>-<inode>.journal`. Nothing
// is left there once a save has finished.

#include "detail/FileSystem.h"

#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <vector>

namespace contacts::detail {

// The folder journals are kept in; empty for the user's home folder. Tests
// give it a folder of their own.
std::string &JournalFolderSetting();

class Journal
{
public:
    // Writes and flushes the journal of a rewrite of the book that `book` is
    // open on (for reading, at least) and st describes: its old text, read
    // from the book, and the pieces of its new text. Throws ContactsError
    // ("Cannot create file" with fullName) when no journal can be made, or
    // "Stream write error".
    Journal(int book, const struct stat &st, const std::vector<iovec> &pieces, const std::string &fullName);
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    // A journal that was not finished stays, for the next load or save.
    ~Journal() = default;

    // Removes the journal of a rewrite that has reached the disk. Throws
    // "Stream write error" when its removal cannot be made durable.
    void Finish();
    // Removes the journal of a rewrite that never touched the book.
    void Drop() noexcept;

    // Completes an unfinished rewrite of the book that `readable` and
    // `writable` are open on, under the book's exclusive lock, if a journal
    // of it is there (see above). Returns whether the book was changed.
    // Throws ContactsError ("Stream write error") when the book cannot be
    // written back.
    static bool Recover(int readable, int writable, const struct stat &st);
    // Whether a journal of the book that st describes is there.
    static bool ExistsFor(const struct stat &st);
    // Completes an unfinished rewrite of the book at fileName, as a load
    // does before it reads the book: if a journal of it is there and the
    // book can be opened for writing and locked.
    static void CompleteFor(const std::string &fileName);

private:
    std::string m_path;
    std::string m_folder;
};

} // namespace contacts::detail
