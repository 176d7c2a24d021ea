// The contact table: its rows, cells, current row and the rules that
// change them.

#include "ContactTable.h"

#include "ContactsError.h"
#include "detail/RowStore.h"
#include "detail/TableAccess.h"

#include <climits>
#include <new>

namespace contacts {

using detail::Row;
using detail::RowCells;

static_assert(TContactTable::kColCount == detail::kColumns);

namespace detail {

struct TableStore
{
    RowList rows;
    // The bytes of the last loaded file, which loaded rows point into, and
    // the blocks of its rows that say where their cells lie.
    Arena arena;
    SliceStore slices;
};

const RowList &TableAccess::Rows(const TContactTable &table)
{
    return table.m_store->rows;
}

} // namespace detail

const std::array<std::string_view, TContactTable::kColCount> TContactTable::ColumnTitles = {
    "Voornaam", "Achternaam", "Adres", "Woonplaats", "Postcode", "Telefoonnummer", "Emailadres",
};

TContactTable::TContactTable() : m_store(std::make_unique<detail::TableStore>())
{
    m_store->rows.Resize(kMinRowCount);
}

TContactTable::~TContactTable() = default;

int TContactTable::RowCount() const
{
    return static_cast<int>(m_store->rows.Size());
}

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
        m_store->rows.Reserve(static_cast<std::size_t>(n));
        if (m_observer)
            m_observer->RowsAboutToBeInserted(old, n - 1);
        m_store->rows.Resize(static_cast<std::size_t>(n));
        if (m_observer)
            m_observer->RowsInserted();
    } else {
        if (m_observer)
            m_observer->RowsAboutToBeRemoved(n, old - 1);
        m_store->rows.Resize(static_cast<std::size_t>(n));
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
    return m_store->rows[static_cast<std::size_t>(row)].Cell(col);
}

void TContactTable::SetCell(int col, int row, std::string_view text)
{
    if (!InTable(col, row))
        return;
    const auto index = static_cast<std::size_t>(row);
    RowCells cells = m_store->rows[index].Cells();
    cells[col] = text;
    // The new row is built before the old one is freed, so text may be a view
    // of this very table.
    m_store->rows.Replace(index, detail::MakeRow(cells));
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
    m_store->rows.Erase(static_cast<std::size_t>(r));
    if (m_observer)
        m_observer->RowsRemoved();
    if (RowCount() < kMinRowCount) {
        // The capacity is still there, so this append cannot fail.
        if (m_observer)
            m_observer->RowsAboutToBeInserted(RowCount(), kMinRowCount - 1);
        m_store->rows.Append(Row());
        if (m_observer)
            m_observer->RowsInserted();
    }
    if (m_currentRow >= RowCount())
        MoveCurrentRow(RowCount() - 1);
}

void detail::TableAccess::ReplaceContactRows(TContactTable &table, LoadedRows &&loaded)
{
    RowList &rows = loaded.rows;
    // Slot 0 of the loaded rows is a placeholder for the header row.
    if (rows.Size() == 0)
        rows.Append(Row());
    if (rows.Size() < TContactTable::kMinRowCount)
        rows.Append(Row());

    // Row 0 stays; if it points into the bytes of an earlier load, which are
    // about to go, it gets a copy of its own. Everything that can fail happens
    // before the table changes.
    const Row &current = table.m_store->rows[0];
    const Row header = current.data && !current.Owned() ? MakeRow(current.Cells())
                                                        : table.m_store->rows.Release(0);
    rows.Replace(0, header);

    if (table.m_observer)
        table.m_observer->AboutToReset();
    table.m_store->rows = std::move(rows);
    table.m_store->arena = std::move(loaded.arena);
    table.m_store->slices = std::move(loaded.slices);
    const int previous = table.m_currentRow;
    if (table.m_currentRow >= table.RowCount())
        table.m_currentRow = table.RowCount() - 1;
    if (table.m_observer) {
        table.m_observer->Reset();
        if (previous != table.m_currentRow)
            table.m_observer->CurrentRowChanged(previous, table.m_currentRow);
    }
}

std::size_t TContactTable::MemoryUsage() const
{
    return sizeof(*this) + sizeof(detail::TableStore) + m_store->rows.MemoryUsage() + m_store->arena.Size()
           + m_store->slices.MemoryUsage();
}

} // namespace contacts
