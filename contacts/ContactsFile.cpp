// Loading and saving a contacts file, with the messages of their errors.

#include "ContactsFile.h"

#include "ContactsError.h"
#include "detail/SaveTarget.h"
#include "detail/LineReader.h"
#include "detail/LineWriter.h"
#include "detail/TableAccess.h"

#include <cerrno>
#include <new>

namespace {

// How often a save starts again because a new book's name was taken.
constexpr int kSaveAttempts = 8;

} // namespace

namespace contacts {

TextEncoding LoadContactsFile(const std::string &fileName, TContactTable &table)
{
    const std::string fullName = ExpandFileName(fileName);
    try {
        // The whole file is read and parsed before the table changes.
        detail::LoadedRows rows = detail::ReadContactsFile(fileName, fullName);
        const TextEncoding encoding = rows.utf8 ? TextEncoding::kUtf8 : TextEncoding::kEightBit;
        detail::TableAccess::ReplaceContactRows(table, std::move(rows));
        return encoding;
    } catch (const std::bad_alloc &) {
        throw ContactsError("Not enough memory to load file \"" + fullName + "\"");
    } catch (const detail::TooManyLines &) {
        throw ContactsError("Too many lines to load file \"" + fullName + "\"");
    }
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
