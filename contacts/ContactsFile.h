#pragma once

// The contacts file: one line per table row, header row first, seven
// comma-separated fields a line, every line ended by CR LF. Writing is strict,
// reading is lenient: any bytes load.

#include "ContactTable.h"

#include <array>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace contacts {

// The line for one row's seven cells, without its line end.
std::string FormatContactLine(const std::array<std::string_view, TContactTable::kColCount> &cells);

// The fields of one line (given without its line end).
std::vector<std::string> ParseContactLine(std::string_view line);

// The lines of a file's bytes: the text ends at the first NUL, and CR LF, a
// lone CR and a lone LF each end a line.
std::vector<std::string> CutContactLines(std::string_view bytes);

// Writes every row of the table to fileName. The file is replaced only once
// the new text is completely on disk; on any failure the old file stays as it
// was. Throws ContactsError.
void SaveContactsFile(const std::string &fileName, const TContactTable &table);

// Fills the table from fileName. The file is read whole before the table
// changes, so a file that cannot be read leaves the table as it was. Throws
// ContactsError.
void LoadContactsFile(const std::string &fileName, TContactTable &table);

// fileName as an absolute path with "." and ".." worked out, for messages.
std::string ExpandFileName(std::string_view fileName);

namespace detail {

// The system calls through which files are read and written, replaceable so
// that tests can make them fail.
struct FileIo
{
    ssize_t (*read)(int fd, void *buf, size_t count);
    ssize_t (*writev)(int fd, const struct iovec *pieces, int count);
    int (*fsync)(int fd);
};
FileIo &Io();

// Whether loads parse with AVX2 instructions: set where the processor has
// them, and replaceable so that tests can take the other way too.
bool &LoadsUseAvx2();

// The text a save writes for the table.
std::string ContactsText(const TContactTable &table);
// The same text with every line formatted from its cells, none copied from
// the loaded file.
std::string FormattedContactsText(const TContactTable &table);
// Fills the table from the bytes of a file, as a load does once it has read them.
void LoadContactsBytes(std::string_view bytes, TContactTable &table);

} // namespace detail

} // namespace contacts
