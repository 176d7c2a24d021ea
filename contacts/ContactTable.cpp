#include "ContactTable.h"

#include "ContactsError.h"

#include <climits>
#include <new>

namespace contacts {

using detail::Row;
using detail::RowCells;

const std::array<std::string_view, TContactTable::kColCount> TContactTable::ColumnTitles = {
    "Voornaam", "Achternaam", "Adres", "Woonplaats", "Postcode", "Telefoonnummer", "Emailadres",
};

TContactTable::TContactTable()
{
    m_rows.Resize(kMinRowCount);
}

TContactTable::~TContactTable() = default;

void TContactTable::SetRowCount(int n)
{
    if (n < kMinRowCount)
        n = kMinRowCount;
    const int old = RowCount();
    if (n == old)
        return;
    if (n > old) {
        // Reserve first so that a lack of memory leaves the table as it was
        // and the view is never told of rows that did not come.
        m_rows.Reserve(static_cast<std::size_t>(n));
        if (m_observer)
            m_observer->RowsAboutToBeInserted(old, n - 1);
        m_rows.Resize(static_cast<std::size_t>(n));
        if (m_observer)
            m_observer->RowsInserted();
    } else {
        if (m_observer)
            m_observer->RowsAboutToBeRemoved(n, old - 1);
        m_rows.Resize(static_cast<std::size_t>(n));
        if (m_observer)
            m_observer->RowsRemoved();
    }
    if (m_currentRow >= n)
        MoveCurrentRow(n - 1);
}

void TContactTable::SetCurrentRow(int row)
{
    if (row < 0 || row >= RowCount())
        throw ContactsError("Grid index out of range");
    MoveCurrentRow(row);
}

void TContactTable::MoveCurrentRow(int row)
{
    if (row == m_currentRow)
        return;
    const int previous = m_currentRow;
    m_currentRow = row;
    if (m_observer)
        m_observer->CurrentRowChanged(previous, row);
}

std::string TContactTable::GetCell(int col, int row) const
{
    return std::string(CellView(col, row));
}

std::string_view TContactTable::CellView(int col, int row) const
{
    if (!InTable(col, row))
        return {};
    return m_rows[static_cast<std::size_t>(row)].Cell(col);
}

void TContactTable::SetCell(int col, int row, std::string_view text)
{
    if (!InTable(col, row))
        return;
    const auto index = static_cast<std::size_t>(row);
    RowCells cells = m_rows[index].Cells();
    cells[col] = text;
    // The new row is built before the old one is freed, so text may be a view
    // of this very table.
    m_rows.Replace(index, detail::MakeRow(cells));
    if (m_observer)
        m_observer->CellsChanged(row, col, col);
}

bool TContactTable::AddContactRow()
{
    if (CellView(0, RowCount() - 1).empty())
        return false;
    if (RowCount() == INT_MAX)
        throw std::bad_alloc();
    SetRowCount(RowCount() + 1);
    MoveCurrentRow(RowCount() - 1);
    return true;
}

void TContactTable::DeleteCurrentRow()
{
    const int r = m_currentRow;
    if (m_observer)
        m_observer->RowsAboutToBeRemoved(r, r);
    m_rows.Erase(static_cast<std::size_t>(r));
    if (m_observer)
        m_observer->RowsRemoved();
    if (RowCount() < kMinRowCount) {
        // The capacity is still there, so this append cannot fail.
        if (m_observer)
            m_observer->RowsAboutToBeInserted(RowCount(), kMinRowCount - 1);
        m_rows.Append(Row());
        if (m_observer)
            m_observer->RowsInserted();
    }
    if (m_currentRow >= RowCount())
        MoveCurrentRow(RowCount() - 1);
}

void TContactTable::ReplaceContactRows(detail::LoadedRows &&loaded)
{
    detail::RowList &rows = loaded.rows;
    // Slot 0 of the loaded rows is a placeholder for the header row.
    if (rows.Size() == 0)
        rows.Append(Row());
    if (rows.Size() < kMinRowCount)
        rows.Append(Row());

    // Row 0 stays; if it points into the bytes of an earlier load, which are
    // about to go, it gets a copy of its own. Everything that can fail happens
    // before the table changes.
    const Row &current = m_rows[0];
    const Row header = current.data && !current.Owned() ? detail::MakeRow(current.Cells())
                                                        : m_rows.Release(0);
    rows.Replace(0, header);

    if (m_observer)
        m_observer->AboutToReset();
    m_rows = std::move(rows);
    m_arena = std::move(loaded.arena);
    m_slices = std::move(loaded.slices);
    const int previous = m_currentRow;
    if (m_currentRow >= RowCount())
        m_currentRow = RowCount() - 1;
    if (m_observer) {
        m_observer->Reset();
        if (previous != m_currentRow)
            m_observer->CurrentRowChanged(previous, m_currentRow);
    }
}

std::size_t TContactTable::MemoryUsage() const
{
    return sizeof(*this) + m_rows.MemoryUsage() + m_arena.Size() + m_slices.MemoryUsage();
}

} // namespace contacts
