#pragma once

#include "ContactTable.h"

#include <QTableView>

class ContactTableModel;

// The string grid over the contact table: a fixed header row drawn from the
// table's row 0, whole-row highlight, seven fixed columns, rows of 24 pixels
// with 2-pixel grid lines, no editing and no resizing. Every gesture that
// moves the current row sets the table's CurrentRow; the highlighted range
// (Shift, dragging) belongs to the grid alone.
class ContactGrid : public QTableView
{
    Q_OBJECT

public:
    static constexpr int kColumnWidths[contacts::TContactTable::kColCount] = {129, 149, 157, 150, 128, 131, 142};
    static constexpr int kRowHeight = 24;
    static constexpr int kLineWidth = 2;

    explicit ContactGrid(ContactTableModel *model, QWidget *parent = nullptr);


    // The highlighted range of table rows, first to last.
    int HighlightFirst() const;
    int HighlightLast() const;

    // Rows fully visible in the scrolling part, and the first and last of them.
    int VisibleRows() const;
    int TopRow() const;
    int LastVisibleRow() const;

signals:
    // A double click anywhere on the grid.
    void gridDoubleClicked();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // The table row under a point of the viewport, or -1.
    int TableRowAt(const QPoint &pos) const;
    void MoveCurrentRow(int tableRow, bool keepFarEnd);
    // Draws the highlighted range; the view stays where it is.
    void ShowHighlight();
    // The same, and scrolls the current row into view.
    void ShowCurrentRow();
    void ScrollRows(int delta);
    void OnCurrentRowChanged(int current);

    ContactTableModel *m_model;
    int m_farEnd = 1;
    // The far end for the current row move this grid asked for, or -1.
    int m_pendingFarEnd = -1;
    bool m_dragging = false;
    int m_wheelRemainder = 0;
};
