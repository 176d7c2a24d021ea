#include "widgets/ContactGrid.h"

#include "widgets/ContactTableModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <qdrawutil.h>

namespace {

using contacts::TContactTable;

constexpr int kRowPitch = ContactGrid::kRowHeight + ContactGrid::kLineWidth;
constexpr int kTextOffset = 2;
const QColor kLineColour(192, 192, 192);

// The part of a section that is the cell, without its grid lines at the
// right and bottom.
QRect CellRect(const QRect &section)
{
    return section.adjusted(0, 0, -ContactGrid::kLineWidth, -ContactGrid::kLineWidth);
}

void PaintGridLines(QPainter *painter, const QRect &section)
{
    const int w = ContactGrid::kLineWidth;
    painter->fillRect(QRect(section.right() - w + 1, section.top(), w, section.height()), kLineColour);
    painter->fillRect(QRect(section.left(), section.bottom() - w + 1, section.width(), w), kLineColour);
}

void PaintCellText(QPainter *painter, const QRect &cell, const QString &text)
{
    painter->save();
    painter->setClipRect(cell);
    const QRect textRect = cell.adjusted(kTextOffset, kTextOffset, 0, 0);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter->restore();
}

// Contact cells: tooltip background, or the highlight colours when the row
// is highlighted; one line of text from 2, 2; never a focus rectangle.
class CellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect cell = CellRect(option.rect);
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette &palette = option.palette;
        painter->fillRect(cell, selected ? palette.highlight() : palette.toolTipBase());
        PaintGridLines(painter, option.rect);
        painter->setFont(option.font);
        painter->setPen(selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText));
        PaintCellText(painter, cell, index.data(Qt::DisplayRole).toString());
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(0, kRowPitch);
    }
};

// The header row: row 0's texts on raised button-face cells.
class GridHeader : public QHeaderView
{
public:
    explicit GridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void paintSection(QPainter *painter, const QRect &rect, int section) const override
    {
        const QRect cell = CellRect(rect);
        qDrawShadePanel(painter, cell, palette(), false, 1, &palette().brush(QPalette::Button));
        PaintGridLines(painter, rect);
        painter->setFont(font());
        painter->setPen(palette().color(QPalette::WindowText));
        PaintCellText(painter, cell, model() ? model()->headerData(section, Qt::Horizontal).toString() : QString());
    }
};

} // namespace

ContactGrid::ContactGrid(ContactTableModel *model, QWidget *parent) : QTableView(parent), m_model(model)
{
    setHorizontalHeader(new GridHeader(this));
    setModel(model);
    setItemDelegate(new CellDelegate(this));

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The grid sets the highlight itself; Qt's own selection gestures are off.
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setDragEnabled(false);
    setAutoScroll(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);

    QPalette pal = palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
    setPalette(pal);

    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(1);
    header->setFixedHeight(kRowPitch);
    for (int c = 0; c < contacts::TContactTable::kColCount; ++c)
        header->resizeSection(c, kColumnWidths[c] + kLineWidth);

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(kRowPitch);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    // A double click on the header row counts as one on the grid.
    connect(header, &QHeaderView::sectionDoubleClicked, this, [this] { emit gridDoubleClicked(); });
    connect(model, &ContactTableModel::currentRowChanged, this, &ContactGrid::OnCurrentRowChanged);
    connect(model, &ContactTableModel::rowCountChanged, this, [this] {
        m_farEnd = m_model->Table().CurrentRow();
        ShowCurrentRow();
    });
    m_farEnd = m_model->Table().CurrentRow();
    ShowCurrentRow();
}

int ContactGrid::HighlightFirst() const
{
    return std::min(m_farEnd, m_model->Table().CurrentRow());
}

int ContactGrid::HighlightLast() const
{
    return std::max(m_farEnd, m_model->Table().CurrentRow());
}

// The grid scrolls by whole rows: the top row always shows whole, also at
// the end, where the toolkit would otherwise line the last row up with the
// bottom and show a sliver of a row under the header.
void ContactGrid::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Every row is one pitch high, so the top row's position follows from
    // the scroll value alone, without asking the header to walk its rows.
    QHeaderView *rows = verticalHeader();
    const int wanted = verticalScrollBar()->value() * kRowPitch;
    if (dy != 0 && rows->offset() != wanted) {
        rows->setOffset(wanted);
        viewport()->update();
    }
}

int ContactGrid::VisibleRows() const
{
    return std::max(0, viewport()->height() / kRowPitch);
}

int ContactGrid::TopRow() const
{
    return ContactTableModel::TableRow(verticalScrollBar()->value());
}

int ContactGrid::LastVisibleRow() const
{
    const int last = m_model->Table().RowCount() - 1;
    return std::min(last, TopRow() + std::max(1, VisibleRows()) - 1);
}

int ContactGrid::TableRowAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? ContactTableModel::TableRow(index.row()) : -1;
}

void ContactGrid::MoveCurrentRow(int tableRow, bool keepFarEnd)
{
    TContactTable &table = m_model->Table();
    tableRow = std::clamp(tableRow, table.FixedRows(), table.RowCount() - 1);
    const int farEnd = keepFarEnd ? m_farEnd : tableRow;
    if (tableRow == table.CurrentRow()) {
        m_farEnd = farEnd;
        ShowCurrentRow();
        return;
    }
    // The table reports the move; the handler then keeps this far end.
    m_pendingFarEnd = farEnd;
    table.SetCurrentRow(tableRow);
}

void ContactGrid::OnCurrentRowChanged(int current)
{
    m_farEnd = m_pendingFarEnd >= 0 ? m_pendingFarEnd : current;
    m_pendingFarEnd = -1;
    ShowCurrentRow();
}

void ContactGrid::ShowHighlight()
{
    QItemSelectionModel *selection = selectionModel();
    const int current = ContactTableModel::ModelRow(m_model->Table().CurrentRow());
    const int first = ContactTableModel::ModelRow(HighlightFirst());
    const int last = ContactTableModel::ModelRow(HighlightLast());
    const QModelIndex currentIndex = m_model->index(current, 0);
    selection->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    selection->select(QItemSelection(m_model->index(first, 0), m_model->index(last, m_model->columnCount() - 1)),
                      QItemSelectionModel::ClearAndSelect);
}

void ContactGrid::ShowCurrentRow()
{
    ShowHighlight();
    const int current = ContactTableModel::ModelRow(m_model->Table().CurrentRow());
    scrollTo(m_model->index(current, horizontalScrollBar()->value()));
}

void ContactGrid::ScrollRows(int delta)
{
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + delta);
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
    const int page = std::max(1, VisibleRows() - 1);
    switch (event->key()) {
    case Qt::Key_Up:
        if (ctrl)
            ScrollRows(-1);
        else
            MoveCurrentRow(current - 1, shift);
        break;
    case Qt::Key_Down:
        if (ctrl)
            ScrollRows(1);
        else
            MoveCurrentRow(current + 1, shift);
        break;
    case Qt::Key_PageUp:
        if (ctrl) {
            MoveCurrentRow(TopRow(), shift);
        } else {
            ScrollRows(-page);
            MoveCurrentRow(current - page, shift);
        }
        break;
    case Qt::Key_PageDown:
        if (ctrl) {
            MoveCurrentRow(LastVisibleRow(), shift);
        } else {
            ScrollRows(page);
            MoveCurrentRow(current + page, shift);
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
    if (row < m_model->Table().FixedRows())
        return;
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
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const int row = TableRowAt(event->position().toPoint());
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
    event->accept();
    if (!hasFocus())
        return;
    m_wheelRemainder += event->angleDelta().y();
    const int notches = m_wheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    m_wheelRemainder -= notches * QWheelEvent::DefaultDeltasPerStep;
    if (notches != 0)
        MoveCurrentRow(m_model->Table().CurrentRow() - notches, false);
}
