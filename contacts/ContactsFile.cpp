// Loading and saving a contacts file, with the messages of their errors.

#include "ContactsFile.h"

#include "ContactsError.h"
#include "detail/FileErrors.h"
#include "detail/SaveTarget.h"
#include "detail/LineReader.h"
#include "detail/LineRules.h"
#include "detail/LineWriter.h"
#include "detail/Paths.h"
#include "detail/TableAccess.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

namespace {

// How often a save starts again because a new book's name was taken.
constexpr int kSaveAttempts = 8;

} // namespace

namespace contacts {

std::string FormatContactLine(const std::array<std::string_view, TContactTable::kColCount> &cells)
{
    return detail::FormatLine(cells);
}

std::vector<std::string> ParseContactLine(std::string_view line)
{
    return detail::FieldsOfLine(line);
}

std::vector<std::string> CutContactLines(std::string_view bytes)
{
    return detail::LinesOfText(bytes);
}

std::string ExpandFileName(std::string_view fileName)
{
    return detail::AbsoluteName(fileName);
}

LoadedBook::LoadedBook(std::unique_ptr<detail::LoadedRows> rows, std::string fullName)
    : m_rows(std::move(rows)), m_fullName(std::move(fullName))
{
}

LoadedBook::LoadedBook(LoadedBook &&other) noexcept = default;
LoadedBook &LoadedBook::operator=(LoadedBook &&other) noexcept = default;
LoadedBook::~LoadedBook() = default;

TextEncoding LoadedBook::Encoding() const
{
    return m_rows ? m_rows->Encoding() : TextEncoding::kUtf8;
}

LoadedBook ReadContactsBook(const std::string &fileName)
{
    std::string fullName = ExpandFileName(fileName);
    try {
        auto rows = std::make_unique<detail::LoadedRows>(detail::ReadContactsFile(fileName, fullName));
        return LoadedBook(std::move(rows), std::move(fullName));
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to load file \"" + fullName + "\"");
    } catch (const detail::TooManyLines &) {
        throw ContactsError("Too many lines to load file \"" + fullName + "\"");
    }
}

TextEncoding PutLoadedBook(TContactTable &table, LoadedBook &&book)
{
    const TextEncoding encoding = book.Encoding();
    LoadedBook taken = std::move(book);
    if (!taken.m_rows)
        return encoding;
    try {
        detail::TableAccess::ReplaceContactRows(table, std::move(*taken.m_rows));
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to load file \"" + taken.m_fullName + "\"");
    }
    return encoding;
}

TextEncoding LoadContactsFile(const std::string &fileName, TContactTable &table)
{
    // The whole file is read and parsed before the table changes.
    return PutLoadedBook(table, ReadContactsBook(fileName));
}

void SaveContactsFile(const std::string &fileName, const TContactTable &table)
{
    const std::string fullName = ExpandFileName(fileName);
    detail::SaveText text;
    bool made = false;
    // A new book's name that another program takes meanwhile makes the save
    // start again, as a save over what is there, with all its checks.
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        // The file is opened, checked and locked before the text is made.
        detail::SaveTarget target(fileName, fullName);
        if (!made) {
            try {
                text = detail::MakeSaveText(table, true);
            } catch (const std::bad_alloc &) {
                throw ContactsError("Not enough memory to save file \"" + fullName + "\"");
            }
            made = true;
        }
        target.Write(text.pieces);
        if (target.Commit() == detail::SaveTarget::Committed::kDone)
            return;
    }
    detail::FailCreate(fullName, EEXIST);
}

} // namespace contacts
