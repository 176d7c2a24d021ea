#pragma once

// How the contacts file's reader and writer reach a table's rows, which the
// table's public interface does not show. The table defines these.

#include "detail/RowStore.h"

namespace contacts {
class TContactTable;
} // namespace contacts

namespace contacts::detail {

struct TableAccess
{
    // The rows in order, RowCount() of them.
    static const RowList &Rows(const TContactTable &table);
    // Replaces rows 1 and on by the rows of a load; row 0 keeps its cells.
    static void ReplaceContactRows(TContactTable &table, LoadedRows &&loaded);
};

} // namespace contacts::detail
