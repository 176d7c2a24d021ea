#pragma once

#include "ContactTable.h"

#include <QAbstractScrollArea>
#include <QRect>

class ContactTableModel;
class QHeaderView;

// The string grid over the contact table: a fixed header row drawn from the
// table's row 0, whole-row highlight, seven fixed columns, rows of 24 pixels
// with 2-pixel grid lines, no editing and no resizing. Every gesture that
// moves the current row sets the table's CurrentRow; the highlighted range
// (Shift, dragging) belongs to the grid alone.
//
// Every row has the same height, so the grid keeps nothing per row: it
// scrolls by whole rows, finds the row under a point by division and reads
// from the model only the cells it paints. A book of ten million contacts
// costs it what a book of ten does.
class ContactGrid : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kColumnWidths[contacts::TContactTable::kColCount] = {129, 149, 157, 150, 128, 131, 142};
    static constexpr int kRowHeight = 24;
    static constexpr int kLineWidth = 2;
    static constexpr int kRowPitch = kRowHeight + kLineWidth;

    explicit ContactGrid(ContactTableModel *model, QWidget *parent = nullptr);

    ContactTableModel *model() const { return m_model; }
    // The header row above the scrolling part.
    QHeaderView *horizontalHeader() const { return m_header; }

    // The highlighted range of table rows, first to last.
    int HighlightFirst() const;
    int HighlightLast() const;

    // Rows fully visible in the scrolling part, and the first and last of them.
    int VisibleRows() const;
    int TopRow() const;
    int LastVisibleRow() const;

    // Where the cell of a contact row and column lies in the viewport, grid
    // lines included; the same geometry whether or not it is in view.
    QRect CellRect(int tableRow, int col) const;
    // The table row under a point of the viewport, or -1.
    int TableRowAt(const QPoint &pos) const;
    // The column under a point of the viewport, or -1.
    int ColumnAt(const QPoint &pos) const;

signals:
    // A double click anywhere on the grid.
    void gridDoubleClicked();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    int ContactCount() const;
    // The viewport's x of a column's left edge.
    int ColumnX(int col) const;
    void UpdateGeometries();
    // Makes tableRow, a row of the contacts, current.
    void MoveCurrentRow(int tableRow, bool keepFarEnd);
    // The row a step towards tableRow stops at: the first or last contact
    // when it would go past them.
    int StepTo(int tableRow) const;
    // Draws the highlighted range; the view stays where it is.
    void ShowHighlight();
    // The same, and scrolls the current row into view.
    void ShowCurrentRow();
    void ScrollRows(int delta);
    void OnCurrentRowChanged(int current);
    void OnRowCountChanged();
    void UpdateTableRow(int tableRow);
    void NotifyAccessibleFocus();

    ContactTableModel *m_model;
    QHeaderView *m_header;
    int m_farEnd = 1;
    // The far end for the current row move this grid asked for, or -1.
    int m_pendingFarEnd = -1;
    bool m_dragging = false;
    int m_wheelRemainder = 0;
};
