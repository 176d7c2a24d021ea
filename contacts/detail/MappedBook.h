#pragma once

// A large book's bytes as a private mapping of its file rather than a copy:
// the mapping takes the pages the system already holds the file in, where a
// copy takes as much fresh memory as the book is large, and fresh memory is
// what a load waits for most.
//
// A mapping shows what the file holds now, so a book is mapped only under a
// read lease (F_SETLEASE): no other program can then open the file for
// writing, or shorten it, without the system first holding it up and
// telling this one. Told, a thread of its own copies the mapping into
// memory of its own, which takes the mapping's place (the book as it was
// loaded), and only then lets the lease go: the table keeps what it loaded,
// whatever happens to the file after. A lease that breaks during the load
// fails the load, as a file changed while it is read does. A file that
// cannot be leased (another user's, one that a program has open for
// writing, one on a file system without leases) is read into memory as
// before, as is every book on a kernel before 5.14.
//
// A page that cannot be read again later (the disk failed, the medium was
// taken away) reads as zero bytes instead of ending the program, and the
// book is lost: a save of its table fails rather than write those zeros.

#include "detail/Arena.h"
#include "detail/FileSystem.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace contacts::detail {

// The bytes of the regular file opened as file, followed by slack zero
// bytes, as a private mapping under a read lease, which takes over the
// file's descriptor (file.handle is left empty); an empty arena, with the
// file as it was, when the file cannot be held so. The bytes are not read
// yet: ReadBook reads them.
Arena MapBook(OpenedFile &file, std::size_t slack);

// Whether a table of this process maps the file that fileName leads to
// under a lease that holds: opening that file for writing would break it.
bool MapsFile(const std::string &fileName);
// Copies every book mapped from the file (device, inode) that a lease still
// holds, and lets go of the lease: before the file is written (a save that
// rewrites it in place would write into the bytes it writes from).
void LetGoOfBook(dev_t device, ino_t inode);

// Reads the bytes [from, from + length) of the book mapped at data from its
// file; false, with errno set, when they cannot be read.
bool ReadBook(char *data, std::size_t from, std::size_t length);

enum class BookState {
    kNotMapped, // bytes of no mapped book
    kHeld,      // the lease holds: the mapping shows the file
    kCopied,    // the lease broke; the bytes are a copy in memory
    kLost,      // pages could not be read or copied: the bytes are not the book's
};
// How the mapped book at data stands.
BookState StateOfBook(const char *data);

} // namespace contacts::detail
