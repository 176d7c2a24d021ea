#pragma once

// Compact storage for the rows of a contact table. A row keeps its seven
// cells back to back in one block and remembers where each cell ends, so a
// million rows cost a million small records and no per-cell allocation.
// Rows filled by a load point into the file's own bytes (the arena) and are
// copied into a block of their own only when a cell of theirs is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace contacts::detail {

constexpr int kColumns = 7;

using RowCells = std::array<std::string_view, kColumns>;

// A row whose cells together exceed what 32-bit offsets can address.
struct LargeRow
{
    std::string cells[kColumns];
};

struct Row
{
    enum : uint32_t { kOwned = 1, kLarge = 2 };

    char *data = nullptr;   // the cell bytes, or the LargeRow when kLarge
    uint32_t end[kColumns] = {};
    uint32_t flags = 0;

    std::string_view Cell(int col) const
    {
        if (flags & kLarge)
            return reinterpret_cast<const LargeRow *>(data)->cells[col];
        const uint32_t begin = col == 0 ? 0 : end[col - 1];
        return std::string_view(data + begin, end[col] - begin);
    }
    RowCells Cells() const
    {
        RowCells cells;
        for (int c = 0; c < kColumns; ++c)
            cells[c] = Cell(c);
        return cells;
    }
    bool Owned() const { return flags & (kOwned | kLarge); }
};

// A row holding copies of the given texts in a block of its own.
Row MakeRow(const RowCells &cells);
// A row that refers to bytes it does not own (the cells lie back to back from
// data, ending at the given offsets).
Row BorrowedRow(char *data, const std::size_t (&ends)[kColumns]);
void FreeRow(Row &row) noexcept;

// The rows of a table, owning the blocks of their owned rows.
class RowList
{
public:
    RowList() = default;
    RowList(const RowList &) = delete;
    RowList &operator=(const RowList &) = delete;
    RowList(RowList &&other) noexcept : m_rows(std::move(other.m_rows)) {}
    RowList &operator=(RowList &&other) noexcept
    {
        Clear();
        m_rows.swap(other.m_rows);
        return *this;
    }
    ~RowList() { Clear(); }

    std::size_t Size() const { return m_rows.size(); }
    const Row &operator[](std::size_t i) const { return m_rows[i]; }

    void Reserve(std::size_t n) { m_rows.reserve(n); }
    // Takes ownership of row (also when it throws: the row is freed then).
    void Append(Row row);
    void Insert(std::size_t i, Row row);
    void Erase(std::size_t i) noexcept;
    // Replaces row i by row, freeing the old one.
    void Replace(std::size_t i, Row row) noexcept;
    // Hands row i to the caller, leaving an empty row in its place.
    Row Release(std::size_t i) noexcept
    {
        const Row row = m_rows[i];
        m_rows[i] = Row();
        return row;
    }
    // Grows with empty rows or shrinks, freeing the rows that fall off.
    void Resize(std::size_t n);
    void Clear() noexcept;
    std::size_t MemoryUsage() const;

private:
    std::vector<Row> m_rows;
};

// The rows read from a contacts file: the file's bytes and the rows that
// point into them. Built completely before a table takes it over.
struct LoadedRows
{
    std::unique_ptr<char[]> arena;
    std::size_t arenaSize = 0;
    RowList rows;   // contact rows, for table rows 1 and on
};

} // namespace contacts::detail
