#pragma once

// The contacts file: one line per table row, header row first, seven
// comma-separated fields a line, every line ended by CR LF. Writing is strict,
// reading is lenient: any bytes load.

#include "ContactTable.h"
#include "TextEncoding.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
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

namespace detail {
struct LoadedRows;
}

// A book read from its file, not yet in a table.
class LoadedBook
{
public:
    LoadedBook(LoadedBook &&other) noexcept;
    LoadedBook &operator=(LoadedBook &&other) noexcept;
    ~LoadedBook();

    // The encoding of the book's cells, as LoadContactsFile returns it.
    TextEncoding Encoding() const;

private:
    friend LoadedBook ReadContactsBook(const std::string &fileName);
    friend TextEncoding PutLoadedBook(TContactTable &table, LoadedBook &&book);
    LoadedBook(std::unique_ptr<detail::LoadedRows> rows, std::string fullName);

    std::unique_ptr<detail::LoadedRows> m_rows;
    std::string m_fullName;
};

// The first half of a load: reads fileName whole and parses it, touching no
// table, so that it may run on another thread than the table's. Throws
// ContactsError.
LoadedBook ReadContactsBook(const std::string &fileName);

// The second half: puts the book in the table, in place of every row but
// the header row, at once. Returns the book's encoding. Throws ContactsError
// (and then the table stays as it was).
TextEncoding PutLoadedBook(TContactTable &table, LoadedBook &&book);

// Fills the table from fileName. The file is read whole before the table
// changes, so a file that cannot be read leaves the table as it was. Throws
// ContactsError. Returns the encoding of the cells loaded, found as they
// were read: the file's header line, which the table does not take, does
// not count.
TextEncoding LoadContactsFile(const std::string &fileName, TContactTable &table);

// fileName as an absolute path with "." and ".." worked out, for messages.
std::string ExpandFileName(std::string_view fileName);

} // namespace contacts
