/*
 * Presents the grid to Qt's accessibility framework as a table. GridFactory makes a GridAccessible
 * for the widget, which makes cell interfaces on request and keeps their ids by child index. A
 * cell holds only its grid, row and column and reads text, position and selection from them when
 * asked. A model change event drops the kept cells, since their row numbers may then mean other
 * contacts. Three numberings meet here: table rows, where 0 is the header; the table interface's
 * rows, one less; and child indexes, table row times the column count plus column.
 */
#include "widgets/ContactGridAccessible.h"

#include "widgets/ContactGrid.h"
#include "widgets/ContactTableModel.h"
#include "platform/AtSpiTableCells.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

using contacts::TContactTable;

constexpr int kColumns = TContactTable::kColCount;

class GridAccessible;

// One cell, or with tableRow 0 a column header; it reads the grid live, and
// is no longer valid once its row is gone.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    // The grid is held by a QPointer, so a cell that outlives it turns invalid instead of
    // dangling.
    CellAccessible(ContactGrid *grid, int tableRow, int col) : m_grid(grid), m_row(tableRow), m_col(col) {}

    bool isValid() const override
    {
        return m_grid && m_row >= 0 && m_row < m_grid->model()->Table().RowCount() && m_col >= 0
               && m_col < kColumns;
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_grid); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        // A contact cell gives its text as both name and value, and the whole row as description.
        // A header cell has only a name; other requests get an empty string.
        if (isValid() && t == QAccessible::Description && m_row != 0)
            return RowDescription();
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return QString();
        if (t == QAccessible::Value && m_row == 0)
            return QString();
        return m_grid->model()->CellText(m_row, m_col);
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        // Header cells lie in the header's own viewport, outside the one CellRect refers to, so
        // each kind is mapped to the screen through its own widget.
        if (m_row == 0) {
            QHeaderView *header = m_grid->horizontalHeader();
            const QRect section(header->sectionViewportPosition(m_col), 0, header->sectionSize(m_col),
                                header->height());
            return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
        }
        const QRect cell = m_grid->CellRect(m_row, m_col);
        return QRect(m_grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::Role role() const override { return m_row == 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        const QRect area(QPoint(), m_grid->viewport()->size());
        if (m_row != 0) {
            s.selectable = true;
            s.selected = isSelected();
            s.focusable = true;
            // Only column 0 of the current row reports focus. This must agree with focusChild()
            // and with the cell named in the grid's focus event.
            s.focused = m_grid->hasFocus() && m_row == m_grid->model()->Table().CurrentRow() && m_col == 0;
            // CellRect also gives places outside the view, so a cell scrolled off is told by its
            // not meeting the viewport's area.
            s.invisible = !m_grid->CellRect(m_row, m_col).intersects(area);
            s.offscreen = s.invisible;
        }
        s.readOnly = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The result travels as void *, so it must point exactly at the requested base; with two
        // bases, a plain this could point at the other one.
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && m_row != 0 && m_row >= m_grid->HighlightFirst() && m_row <= m_grid->HighlightLast();
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_col; }
    // Rows of the table interface count contacts only, from 0.
    int rowIndex() const override { return m_row - 1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    // The whole row, as a sighted user sees it when the grid selects it:
    // each filled cell after its column's title.
    QString RowDescription() const
    {
        const ContactTableModel *model = m_grid->model();
        QStringList cells;
        for (int c = 0; c < kColumns; ++c) {
            // Empty cells are left out together with their titles: Ann under Name, nothing under
            // Phone and Oslo under City give "Name Ann, City Oslo".
            const QString text = model->CellText(m_row, c);
            if (!text.isEmpty())
                cells << model->CellText(0, c) + QLatin1Char(' ') + text;
        }
        return cells.join(QLatin1String(", "));
    }

    QPointer<ContactGrid> m_grid;
    int m_row;
    int m_col;
};

class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface, public ShownChildren
{
public:
    explicit GridAccessible(ContactGrid *grid) : QAccessibleWidget(grid, QAccessible::Table) {}
    // The cells are registered with QAccessible, which deletes them by id, so they have to be
    // handed back here.
    ~GridAccessible() override { DropCells(); }

    ContactGrid *Grid() const { return static_cast<ContactGrid *>(widget()); }
    const TContactTable &Table() const { return Grid()->model()->Table(); }

    // The cell's interface, made on first use and then kept until the rows
    // change.
    QAccessibleInterface *Cell(int tableRow, int col) const
    {
        if (tableRow < 0 || tableRow >= Table().RowCount() || col < 0 || col >= kColumns)
            return nullptr;
        // The child index doubles as the cache key. The cache is mutable because Qt asks for cells
        // through const methods.
        const int index = AccessibleCellChild(tableRow, col);
        const auto found = m_cells.constFind(index);
        if (found != m_cells.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto *cell = new CellAccessible(Grid(), tableRow, col);
        m_cells.insert(index, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // Children: the seven column headers, then the cells row by row. The
    // scroll bars are left to the window's own tree, as for Qt's views.
    int childCount() const override
    {
        // The header row counts as well: ten contacts under one header row make 11 * 7 = 77
        // children. The product is formed in 64 bits and capped at INT_MAX.
        const long long cells = static_cast<long long>(Table().RowCount()) * kColumns;
        return static_cast<int>(std::min<long long>(cells, INT_MAX));
    }
    QAccessibleInterface *child(int index) const override
    {
        // The inverse of AccessibleCellChild: index 16 is row 2, column 2, as 2 * 7 + 2 is 16.
        return index < 0 ? nullptr : Cell(index / kColumns, index % kColumns);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        // Comparing the table keeps out cells of another grid. rowIndex() is one below the table
        // row, so + 1 restores it, and a header cell's -1 becomes 0. The const_cast is needed
        // because tableCellInterface() is not const.
        if (const auto *cell = const_cast<QAccessibleInterface *>(child)->tableCellInterface())
            if (cell->table() == this)
                return AccessibleCellChild(cell->rowIndex() + 1, cell->columnIndex());
        return -1;
    }
    // Listed over AT-SPI: the column headers and the cells of the rows in
    // view, however long the book.
    QList<int> ShownChildIndexes() const override
    {
        QList<int> indexes;
        for (int c = 0; c < kColumns; ++c)
            indexes.append(AccessibleCellChild(0, c));
        const ContactGrid *grid = Grid();
        // Starts no earlier than the first contact, as the headers are already in the list. With
        // ten rows in view this gives 7 + 70 = 77 indexes.
        for (int r = std::max(Table().FixedRows(), grid->TopRow()); r <= grid->LastVisibleRow(); ++r)
            for (int c = 0; c < kColumns; ++c)
                indexes.append(AccessibleCellChild(r, c));
        return indexes;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        ContactGrid *grid = Grid();
        QHeaderView *header = grid->horizontalHeader();
        const QPoint inHeader = header->viewport()->mapFromGlobal(QPoint(x, y));
        // The header is tried first because it lies above the grid's viewport, where TableRowAt
        // finds nothing.
        if (header->viewport()->rect().contains(inHeader)) {
            const int col = header->logicalIndexAt(inHeader.x());
            return col >= 0 ? Cell(0, col) : nullptr;
        }
        const QPoint inView = grid->viewport()->mapFromGlobal(QPoint(x, y));
        if (!grid->viewport()->rect().contains(inView))
            return nullptr;
        const int row = grid->TableRowAt(inView);
        // TableRowAt gives -1 when no column is under the point, so ColumnAt yields a real column
        // here.
        return row >= Table().FixedRows() ? Cell(row, grid->ColumnAt(inView)) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        return Grid()->hasFocus() ? Cell(Table().CurrentRow(), 0) : nullptr;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    // Callers count contacts from 0, so their row 0 is table row 1.
    QAccessibleInterface *cellAt(int row, int column) const override { return Cell(row + 1, column); }
    int selectedCellCount() const override { return selectedRowCount() * kColumns; }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        // Every highlighted cell gets an interface here, so the work grows with the highlight.
        for (int r = Grid()->HighlightFirst(); r <= Grid()->HighlightLast(); ++r)
            for (int c = 0; c < kColumns; ++c)
                cells.append(Cell(r, c));
        return cells;
    }
    QString columnDescription(int column) const override { return Grid()->model()->CellText(0, column); }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return Grid()->HighlightLast() - Grid()->HighlightFirst() + 1; }
    int columnCount() const override { return kColumns; }
    int rowCount() const override { return Table().RowCount() - Table().FixedRows(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        // The highlight is in table rows, and the list must be in the interface's rows:
        // highlighted rows 5 to 7 are returned as 4, 5, 6.
        for (int r = Grid()->HighlightFirst(); r <= Grid()->HighlightLast(); ++r)
            rows.append(r - 1);
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override
    {
        return row + 1 >= Grid()->HighlightFirst() && row + 1 <= Grid()->HighlightLast();
    }
    // Selecting a row makes it current, as a click on it does.
    bool selectRow(int row) override
    {
        if (row < 0 || row >= rowCount())
            return false;
        // Goes straight to the table, so no far end is pending in the grid, and when the move is
        // reported the highlight shrinks to this row.
        Grid()->model()->Table().SetCurrentRow(row + 1);
        return true;
    }
    bool selectColumn(int) override { return false; }
    // Refused because the highlight always includes the current row and so can't be emptied.
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // Inserted, removed and reset rows are treated alike: cells are made again at the next
    // request.
    void modelChange(QAccessibleTableModelChangeEvent *) override { DropCells(); }

private:
    void DropCells()
    {
        // Deleting by id also takes the interface out of QAccessible's registry; the ids are void
        // afterwards, hence the clear().
        for (const QAccessible::Id id : std::as_const(m_cells))
            QAccessible::deleteAccessibleInterface(id);
        m_cells.clear();
    }

    mutable QHash<int, QAccessible::Id> m_cells;
};

QList<QAccessibleInterface *> CellAccessible::columnHeaderCells() const
{
    if (!isValid())
        return {};
    // Defined after GridAccessible because the cast and the call need the complete class. The cast
    // relies on GridFactory having made the grid's interface.
    auto *table = static_cast<GridAccessible *>(QAccessible::queryAccessibleInterface(m_grid));
    return {table->Cell(0, m_col)};
}

QAccessibleInterface *GridFactory(const QString &className, QObject *object)
{
    // The class name must match the grid's meta-object name. A null result lets Qt try other
    // factories.
    if (className == QLatin1String("ContactGrid") && object && object->isWidgetType())
        return new GridAccessible(static_cast<ContactGrid *>(object));
    return nullptr;
}

} // namespace

void InstallContactGridAccessibility()
{
    static const bool installed = [] {
        // The static's initializer runs once, so several grids still install one factory.
        QAccessible::installFactory(GridFactory);
        return true;
    }();
    (void)installed;
}

int AccessibleCellChild(int tableRow, int col)
{
    // Computed in 64 bits and held at INT_MAX, since accessibility child indexes are ints. Row 3,
    // column 4 gives 3 * 7 + 4 = 25.
    const long long index = static_cast<long long>(tableRow) * kColumns + col;
    return static_cast<int>(std::min<long long>(index, INT_MAX));
}
