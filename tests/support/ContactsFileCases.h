#pragma once

// What the tests of the contacts file share: the titles' line, tables shown
// as the main window shows them, their rows, a large book, and a fixture
// with a folder of its own.

#include "ContactTable.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using contacts::TContactTable;

inline const std::string kHeaderLine = "Voornaam,Achternaam,Adres,Woonplaats,Postcode,Telefoonnummer,Emailadres";

// The table as the main window shows it: the titles and one empty row.
inline void ShowTitles(TContactTable &table)
{
    for (int c = 0; c < table.ColCount(); ++c)
        table.SetCell(c, 0, TContactTable::ColumnTitles[c]);
}

inline std::vector<std::string> Row(const TContactTable &table, int row)
{
    std::vector<std::string> cells;
    for (int c = 0; c < table.ColCount(); ++c)
        cells.push_back(table.GetCell(c, row));
    return cells;
}

inline void SetRow(TContactTable &table, int row, const std::vector<std::string> &cells)
{
    for (int c = 0; c < 7; ++c)
        table.SetCell(c, row, cells[static_cast<std::size_t>(c)]);
}

// A book of many reads' worth of bytes, lines of every shape.
inline std::string LargeBook()
{
    std::string bytes = kHeaderLine + "\r\n";
    for (int r = 1; bytes.size() < 300000; ++r)
        bytes += "Jan" + std::to_string(r) + ",\"de Vries\",\"a, b\",x y,\"1234 AB\",,\n\r";
    return bytes;
}

inline std::vector<std::vector<std::string>> AllRows(const TContactTable &table)
{
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < table.RowCount(); ++r)
        rows.push_back(Row(table, r));
    return rows;
}

class ContactsFileTest : public ::testing::Test
{
protected:
    TempDir dir;
    std::string path = dir.File("book.csv");
};

