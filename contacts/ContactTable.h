#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace contacts {

namespace detail {
struct TableAccess;
struct TableStore;
} // namespace detail

// Receives every change of a table at the grain of the change, so a view can
// redraw just what changed. The "AboutTo" calls come before the change, the
// others after it.
class TContactTableObserver
{
public:
    virtual ~TContactTableObserver() = default;
    virtual void CellsChanged(int row, int firstCol, int lastCol) = 0;
    virtual void RowsAboutToBeInserted(int first, int last) = 0;
    virtual void RowsInserted() = 0;
    virtual void RowsAboutToBeRemoved(int first, int last) = 0;
    virtual void RowsRemoved() = 0;
    virtual void CurrentRowChanged(int previous, int current) = 0;
    virtual void AboutToReset() = 0;
    virtual void Reset() = 0;
};

// The address book in memory: seven columns of byte-string cells, row 0 the
// header row with the column titles, rows 1 and on one contact each, and the
// current row on which the edit, commit and delete commands act.
//
// The header row always stays a header: the table never has fewer than two
// rows, so there is always a contact row below the titles.
class TContactTable
{
public:
    static constexpr int kColCount = 7;
    static constexpr int kMinRowCount = 2;

    // The seven header texts, in the column order that the whole program uses.
    static const std::array<std::string_view, kColCount> ColumnTitles;

    TContactTable();
    TContactTable(const TContactTable &) = delete;
    TContactTable &operator=(const TContactTable &) = delete;
    ~TContactTable();

    int ColCount() const { return kColCount; }
    int RowCount() const;
    // Resizes the table: rows that fall off are discarded, new rows are empty,
    // and the current row moves up to the last row if it fell off.
    void SetRowCount(int n);
    int FixedRows() const { return 1; }
    int FixedCols() const { return 0; }
    // The table has no fixed columns; setting them to 0 changes nothing.
    void SetFixedCols(int) {}

    int CurrentRow() const { return m_currentRow; }
    // Throws ContactsError "Grid index out of range" outside 0..RowCount-1.
    void SetCurrentRow(int row);

    // The text of a cell; empty outside the table.
    std::string GetCell(int col, int row) const;
    // The same without a copy; valid until the table next changes.
    std::string_view CellView(int col, int row) const;
    // Replaces one cell; a write outside the table has no effect.
    void SetCell(int col, int row, std::string_view text);

    // Appends an empty row and makes it current, unless the last row has an
    // empty first name; returns whether it added the row.
    bool AddContactRow();
    // Removes the current row; the rows below move up. The only contact row
    // is emptied instead.
    void DeleteCurrentRow();

    void SetObserver(TContactTableObserver *observer) { m_observer = observer; }

    // Bytes held by the table, for measurements.
    std::size_t MemoryUsage() const;

private:
    bool InTable(int col, int row) const
    {
        return col >= 0 && col < kColCount && row >= 0 && row < RowCount();
    }
    void MoveCurrentRow(int row);

    // The contacts file's reader and writer reach the rows through this.
    friend struct detail::TableAccess;

    // The rows, and the bytes of the last load that they point into.
    std::unique_ptr<detail::TableStore> m_store;
    int m_currentRow = 1;
    TContactTableObserver *m_observer = nullptr;
};

} // namespace contacts
