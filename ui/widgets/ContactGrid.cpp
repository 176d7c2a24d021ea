/*
 * Draws the contact rows and turns keys, wheel and mouse into moves of the table's current row. A
 * move goes through MoveCurrentRow to the table, comes back as the model's currentRowChanged
 * signal and ends in OnCurrentRowChanged, which settles the highlight and scrolls. The highlight
 * is not stored as a range: it runs between m_farEnd and the table's current row, so Shift+click
 * and dragging change m_farEnd alone. Positions derive from the scroll bars, which count whole
 * rows and columns, so UpdateGeometries must set their ranges before a value is set.
 */
#include "widgets/ContactGrid.h"

#include "widgets/ContactGridAccessible.h"
#include "widgets/ContactTableModel.h"

#include <QAccessible>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOption>
#include <qdrawutil.h>

#include <algorithm>
#include <cassert>
#include <numeric>

namespace {

using contacts::TContactTable;

constexpr int kColumns = TContactTable::kColCount;
constexpr int kTextOffset = 2;
const QColor kLineColour(192, 192, 192);

constexpr int ColumnPitch(int col)
{
    return ContactGrid::kColumnWidths[col] + ContactGrid::kLineWidth;
}

// The part of a section that is the cell, without its grid lines at the
// right and bottom.
QRect CellPart(const QRect &section)
{
    return section.adjusted(0, 0, -ContactGrid::kLineWidth, -ContactGrid::kLineWidth);
}

void PaintGridLines(QPainter *painter, const QRect &section)
{
    const int w = ContactGrid::kLineWidth;
    // QRect::right() is the last pixel inside the rectangle, hence the + 1: a section 131 wide at
    // x 0 has right() 130, and its line fills x 129 and 130.
    painter->fillRect(QRect(section.right() - w + 1, section.top(), w, section.height()), kLineColour);
    painter->fillRect(QRect(section.left(), section.bottom() - w + 1, section.width(), w), kLineColour);
}

void PaintCellText(QPainter *painter, const QRect &cell, const QString &text)
{
    // The clip cuts long text off at the cell's edge; restore() lifts it so that the next cell can
    // be painted.
    painter->save();
    painter->setClipRect(cell);
    const QRect textRect = cell.adjusted(kTextOffset, kTextOffset, 0, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter->restore();
}

// The header row: row 0's texts on raised button-face cells.
class GridHeader : public QHeaderView
{
public:
    explicit GridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void paintSection(QPainter *painter, const QRect &rect, int section) const override
    {
        const QRect cell = CellPart(rect);
        qDrawShadePanel(painter, cell, palette(), false, 1, &palette().brush(QPalette::Button));
        PaintGridLines(painter, rect);
        painter->setFont(font());
        painter->setPen(palette().color(QPalette::WindowText));
        PaintCellText(painter, cell, model() ? model()->headerData(section, Qt::Horizontal).toString() : QString());
    }
};

} // namespace

ContactGrid::ContactGrid(ContactTableModel *model, QWidget *parent)
    : QAbstractScrollArea(parent), m_model(model), m_header(new GridHeader(this))
{
    InstallContactGridAccessibility();

    m_header->setModel(model);
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    m_header->setSectionsMovable(false);
    m_header->setSectionsClickable(false);
    m_header->setHighlightSections(false);
    m_header->setMinimumSectionSize(1);
    m_header->setFixedHeight(kRowPitch);
    m_header->setFocusPolicy(Qt::NoFocus);
    // Sections as wide as ColumnPitch keep the titles in line with the cells that CellRect places.
    for (int c = 0; c < kColumns; ++c)
        m_header->resizeSection(c, ColumnPitch(c));
    // This margin frees a strip above the viewport, where UpdateGeometries puts the header.
    setViewportMargins(0, kRowPitch, 0, 0);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(1);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);

    QPalette pal = palette();
    // The viewport fills itself with Base, so the space beside and below the cells gets the same
    // background as the cells.
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    setPalette(pal);

    // A double click on the header row counts as one on the grid.
    connect(m_header, &QHeaderView::sectionDoubleClicked, this, [this] { emit gridDoubleClicked(); });
    connect(model, &ContactTableModel::currentRowChanged, this, &ContactGrid::OnCurrentRowChanged);
    connect(model, &ContactTableModel::rowCountChanged, this, &ContactGrid::OnRowCountChanged);
    // The signal carries model rows, while UpdateTableRow takes table rows and drops those out of
    // view.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                for (int r = from.row(); r <= to.row(); ++r)
                    UpdateTableRow(ContactTableModel::TableRow(r));
            });
    // Assistive technology hears of rows at the grain they change.
    const auto tellRows = [this](QAccessibleTableModelChangeEvent::ModelChangeType type, int first, int last) {
        if (!QAccessible::isActive())
            return;
        QAccessibleTableModelChangeEvent change(this, type);
        change.setFirstRow(first);
        change.setLastRow(last);
        QAccessible::updateAccessibility(&change);
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, [tellRows](const QModelIndex &, int first, int last) {
        tellRows(QAccessibleTableModelChangeEvent::RowsInserted, first, last);
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [tellRows](const QModelIndex &, int first, int last) {
        tellRows(QAccessibleTableModelChangeEvent::RowsRemoved, first, last);
    });
    // A reset concerns no particular rows, so both ends are -1.
    connect(model, &QAbstractItemModel::modelReset, this,
            [tellRows] { tellRows(QAccessibleTableModelChangeEvent::ModelReset, -1, -1); });
    // The order matters: the highlight needs its far end, and a scroll bar cuts a value to its
    // range, so the ranges must be set before the current row is scrolled into view.
    m_farEnd = m_model->Table().CurrentRow();
    UpdateGeometries();
    ShowCurrentRow();
}

int ContactGrid::ContactCount() const
{
    return m_model->Table().RowCount() - m_model->Table().FixedRows();
}

int ContactGrid::HighlightFirst() const
{
    // Either end may be the lower one: current row 5 with far end 9, and current row 9 with far
    // end 5, both give rows 5 to 9.
    return std::min(m_farEnd, m_model->Table().CurrentRow());
}

int ContactGrid::HighlightLast() const
{
    return std::max(m_farEnd, m_model->Table().CurrentRow());
}

int ContactGrid::VisibleRows() const
{
    // The division drops a row that is cut off at the bottom: a height of 270 holds 10 rows of 26,
    // with 10 pixels left over.
    return std::max(0, viewport()->height() / kRowPitch);
}

int ContactGrid::TopRow() const
{
    return ContactTableModel::TableRow(verticalScrollBar()->value());
}

int ContactGrid::LastVisibleRow() const
{
    const int last = m_model->Table().RowCount() - 1;
    // A viewport lower than one row still counts its top row, so the result is not above TopRow()
    // while that row exists.
    return std::min(last, TopRow() + std::max(1, VisibleRows()) - 1);
}

int ContactGrid::ColumnX(int col) const
{
    // The horizontal scroll bar's value is the number of columns scrolled off at the left. With
    // value 2, ColumnX(0) is -(131 + 151) = -282 and ColumnX(2) is 0.
    int x = 0;
    for (int c = 0; c < col; ++c)
        x += ColumnPitch(c);
    for (int c = 0; c < horizontalScrollBar()->value() && c < kColumns; ++c)
        x -= ColumnPitch(c);
    return x;
}

QRect ContactGrid::CellRect(int tableRow, int col) const
{
    // Computed in 64 bits: far rows lie far outside the viewport.
    const long long y = (static_cast<long long>(tableRow) - TopRow()) * kRowPitch;
    // The limit leaves room in an int for adding the row's height. A row 100 million below the top
    // would otherwise lie at 2.6 billion, past what an int holds.
    const int clamped = static_cast<int>(std::clamp<long long>(y, -(1 << 29), 1 << 29));
    return QRect(ColumnX(col), clamped, ColumnPitch(col), kRowPitch);
}

int ContactGrid::TableRowAt(const QPoint &pos) const
{
    // Division rounds towards zero, so without this check a y of -5 would give the top row. A
    // point right of the last column hits no row either.
    if (pos.y() < 0 || ColumnAt(pos) < 0)
        return -1;
    const long long row = static_cast<long long>(TopRow()) + pos.y() / kRowPitch;
    return row < m_model->Table().RowCount() ? static_cast<int>(row) : -1;
}

int ContactGrid::ColumnAt(const QPoint &pos) const
{
    if (pos.x() < 0)
        return -1;
    int x = ColumnX(0);
    // Walks the right edges from the scrolled start of column 0; columns scrolled off have edges
    // at or below 0 and cannot match. A cell's grid lines count as part of it.
    for (int c = 0; c < kColumns; ++c) {
        x += ColumnPitch(c);
        if (pos.x() < x)
            return c;
    }
    return -1;
}

// Scroll ranges as for a view that scrolls by whole rows and columns: at the
// end the last row and column show whole.
void ContactGrid::UpdateGeometries()
{
    const int contacts = ContactCount();
    const long long height = static_cast<long long>(contacts) * kRowPitch;
    const int width = std::accumulate(std::begin(kColumnWidths), std::end(kColumnWidths), 0)
                      + kColumns * kLineWidth;
    QSize size = viewport()->size();
    // If everything fits in the size without scroll bars, that size decides. Otherwise a bar still
    // on screen would take up the room whose lack is the reason for showing it.
    const QSize most = maximumViewportSize() - QSize(0, kRowPitch);
    if (most.width() >= width && most.height() >= height)
        size = most;

    int rowsInView = std::max(1, size.height() / kRowPitch);
    // With 25 contacts and a height of 260, 10 rows are in view and the range is 0 to 15. Without
    // contacts the page stays 1 and the range 0 to 0.
    rowsInView = std::min(rowsInView, std::max(1, contacts));
    QScrollBar *rows = verticalScrollBar();
    rows->setRange(0, std::max(0, contacts - rowsInView));
    rows->setPageStep(rowsInView);

    // Counts how many columns fit whole from the right end. At a width of 600 the last four take
    // 144 + 133 + 130 + 152 = 559 and a fifth would need 718, so the bar runs from 0 to 3.
    int columnsInView = 0;
    for (int c = kColumns - 1, w = 0; c >= 0; --c) {
        w += ColumnPitch(c);
        if (w > size.width())
            break;
        ++columnsInView;
    }
    columnsInView = std::max(columnsInView, 1);
    QScrollBar *columns = horizontalScrollBar();
    columns->setRange(0, kColumns - columnsInView);
    columns->setPageStep(columnsInView);

    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - kRowPitch, area.width(), kRowPitch);
    m_header->setOffset(-ColumnX(0));
}

void ContactGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateGeometries();
}

void ContactGrid::scrollContentsBy(int dx, int)
{
    // The deltas are in rows and columns, not pixels, so the viewport can't be shifted by them and
    // is painted afresh. The header has only the columns to follow.
    if (dx != 0)
        m_header->setOffset(-ColumnX(0));
    viewport()->update();
}

bool ContactGrid::event(QEvent *event)
{
    // The base class goes first, so that UpdateGeometries reads the viewport as the new layout
    // leaves it.
    const bool handled = QAbstractScrollArea::event(event);
    // The scroll bars come and go with the size; the header follows the
    // viewport wherever the layout puts it.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange)
        UpdateGeometries();
    return handled;
}

// Contact cells: tooltip background, or the highlight colours when the row
// is highlighted; one line of text from 2, 2; never a focus rectangle.
void ContactGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    QStyleOption option;
    option.initFrom(this);
    const QPalette &palette = option.palette;
    painter.setFont(font());

    const QRect dirty = event->rect();
    const TContactTable &table = m_model->Table();
    const int top = TopRow();
    // Only rows touching the dirty area are visited: for y 30 to 80 these are top + 1 to top + 3,
    // as 30 / 26 is 1 and 80 / 26 is 3.
    const int firstRow = top + std::max(0, dirty.top()) / kRowPitch;
    const int lastRow = std::min(table.RowCount() - 1, top + std::max(0, dirty.bottom()) / kRowPitch);
    const int highlightFirst = HighlightFirst();
    const int highlightLast = HighlightLast();
    for (int r = firstRow; r <= lastRow; ++r) {
        const bool selected = r >= highlightFirst && r <= highlightLast;
        painter.setPen(selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText));
        for (int c = 0; c < kColumns; ++c) {
            const QRect section = CellRect(r, c);
            if (!section.intersects(dirty))
                continue;
            const QRect cell = CellPart(section);
            painter.fillRect(cell, selected ? palette.highlight() : palette.toolTipBase());
            PaintGridLines(&painter, section);
            PaintCellText(&painter, cell, m_model->CellText(r, c));
        }
    }
}

void ContactGrid::UpdateTableRow(int tableRow)
{
    // The row at TopRow() + VisibleRows() may show in part below the last whole one, so it is
    // still drawn.
    if (tableRow < TopRow() || tableRow > TopRow() + VisibleRows())
        return;
    const QRect row = CellRect(tableRow, 0);
    viewport()->update(QRect(0, row.top(), viewport()->width(), kRowPitch));
}

int ContactGrid::StepTo(int tableRow) const
{
    const TContactTable &table = m_model->Table();
    // Needs at least one contact, as std::clamp requires its lower bound not to exceed the upper.
    return std::clamp(tableRow, table.FixedRows(), table.RowCount() - 1);
}

void ContactGrid::MoveCurrentRow(int tableRow, bool keepFarEnd)
{
    TContactTable &table = m_model->Table();
    assert(tableRow >= table.FixedRows() && tableRow < table.RowCount() && "a row of the table's contacts");
    const int farEnd = keepFarEnd ? m_farEnd : tableRow;
    // Here there is no move for the table to report, so the highlight is settled at once. With
    // current row 5 and far end 8, a plain click on row 5 shrinks the highlight to that row.
    if (tableRow == table.CurrentRow()) {
        m_farEnd = farEnd;
        ShowCurrentRow();
        return;
    }
    // The table reports the move; the handler then keeps this far end.
    m_pendingFarEnd = farEnd;
    // m_pendingFarEnd must be set before this call, because OnCurrentRowChanged reads it.
    table.SetCurrentRow(tableRow);
}

void ContactGrid::OnCurrentRowChanged(int current)
{
    // A move made elsewhere leaves no pending far end, so the highlight shrinks to the new current
    // row. The pending value serves one move and is then cleared, or it would stretch the
    // highlight of a later one.
    m_farEnd = m_pendingFarEnd >= 0 ? m_pendingFarEnd : current;
    m_pendingFarEnd = -1;
    ShowCurrentRow();
    NotifyAccessibleFocus();
}

void ContactGrid::OnRowCountChanged()
{
    // The old far end may now name another contact or none, so the highlight falls back to the
    // current row. The ranges are renewed before scrolling, as in the constructor.
    m_farEnd = m_model->Table().CurrentRow();
    UpdateGeometries();
    ShowCurrentRow();
}

// The rows in view are few: they are all drawn again.
void ContactGrid::ShowHighlight()
{
    viewport()->update();
}

void ContactGrid::ShowCurrentRow()
{
    ShowHighlight();
    const int current = m_model->Table().CurrentRow();
    // Scrolls no further than needed: a row above the view becomes the top one, a row below it the
    // last whole one. With top row 1 and 10 rows in view, row 15 makes row 6 the top.
    const int page = std::max(1, VisibleRows());
    QScrollBar *bar = verticalScrollBar();
    if (current < TopRow())
        bar->setValue(ContactTableModel::ModelRow(current));
    else if (current > TopRow() + page - 1)
        bar->setValue(ContactTableModel::ModelRow(current) - page + 1);
}

void ContactGrid::ScrollRows(int delta)
{
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + delta);
}

void ContactGrid::NotifyAccessibleFocus()
{
    if (!QAccessible::isActive() || !hasFocus())
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    // Column 0 stands for the whole row, the same cell that the accessible grid reports as
    // focused.
    focus.setChild(AccessibleCellChild(m_model->Table().CurrentRow(), 0));
    QAccessible::updateAccessibility(&focus);
}

void ContactGrid::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) {
        event->ignore();
        return;
    }
    const TContactTable &table = m_model->Table();
    const int current = table.CurrentRow();
    // A page is one row less than the view, so one row stays in sight as a link between pages.
    const int page = std::max(1, VisibleRows() - 1);
    switch (event->key()) {
    case Qt::Key_Up:
        // With Ctrl only the view scrolls, and the current row may leave it. With Shift the far
        // end stays: from row 5, three Shift+Down presses highlight rows 5 to 8.
        if (ctrl)
            ScrollRows(-1);
        else
            MoveCurrentRow(StepTo(current - 1), shift);
        break;
    case Qt::Key_Down:
        if (ctrl)
            ScrollRows(1);
        else
            MoveCurrentRow(StepTo(current + 1), shift);
        break;
    case Qt::Key_PageUp:
        if (ctrl) {
            MoveCurrentRow(StepTo(TopRow()), shift);
        } else {
            ScrollRows(-page);
            MoveCurrentRow(StepTo(current - page), shift);
        }
        break;
    case Qt::Key_PageDown:
        if (ctrl) {
            MoveCurrentRow(StepTo(LastVisibleRow()), shift);
        } else {
            // Scrolling first keeps the current row at its place in the view. With 10 rows in
            // view, top row 21 and current row 25, the top becomes 30 and the current row 34, so
            // ShowCurrentRow has nothing left to scroll.
            ScrollRows(page);
            MoveCurrentRow(StepTo(current + page), shift);
        }
        break;
    case Qt::Key_Home:
        MoveCurrentRow(table.FixedRows(), shift);
        break;
    case Qt::Key_End:
        MoveCurrentRow(table.RowCount() - 1, shift);
        break;
    case Qt::Key_Left:
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 1);
        break;
    case Qt::Key_Right:
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 1);
        break;
    default:
        // Enter, Escape and the rest are the window's.
        event->ignore();
        return;
    }
    event->accept();
}

void ContactGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int row = TableRowAt(event->position().toPoint());
    // This also turns away -1, a point on no row, so a drag starts only on a contact.
    if (row < m_model->Table().FixedRows())
        return;
    // Unlike Shift with the arrow keys, Shift+click moves the far end and leaves the current row:
    // with row 5 current, a click on row 9 highlights 5 to 9.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_farEnd = row;
        ShowHighlight();
    } else {
        MoveCurrentRow(row, false);
    }
    m_dragging = true;
}

void ContactGrid::mouseMoveEvent(QMouseEvent *event)
{
    // The button state is checked too, so that a drag whose release never arrived does not go on.
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const int row = TableRowAt(event->position().toPoint());
    // Off the rows the highlight keeps its last extent, and an unchanged row causes no repaint.
    if (row >= m_model->Table().FixedRows() && row != m_farEnd) {
        m_farEnd = row;
        ShowHighlight();
    }
}

void ContactGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

// The first press of a double click has moved the current row; the second
// only runs the edit command.
void ContactGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit gridDoubleClicked();
}

// The wheel moves the current row while the grid has the keyboard focus; over
// a grid without it, the wheel does nothing.
void ContactGrid::wheelEvent(QWheelEvent *event)
{
    // Accepted even without focus, so the event does not pass on to a parent widget.
    event->accept();
    if (!hasFocus())
        return;
    // Fine-grained wheels send parts of a notch, which add up here: three deltas of 50 make 150,
    // one notch of 120 with 30 kept. Division rounds towards zero, so it works alike in both
    // directions. A positive delta moves the current row up.
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
    if (notches != 0)
        MoveCurrentRow(StepTo(m_model->Table().CurrentRow() - notches), false);
}
