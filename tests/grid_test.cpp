/*
 * Drives the contact grid the way a user does, with keys, mouse, wheel and buttons, and checks the
 * current row, the highlighted band, the scroll position, the painted colours and what assistive
 * technology is told. Most tests share a fixture that fills the form's table and gives its grid
 * the focus; one tests the table model without a window. Rows are counted in two ways: in the
 * table and the grid row 0 holds the titles and contacts start at 1, while the model and the
 * accessible table count contacts from 0. Scroll bars count whole rows and columns, so a vertical
 * value v puts row v + 1 on top.
 */
#include "platform/AtSpiTableCells.h"
#include "widgets/ContactGrid.h"
#include "widgets/ContactGridAccessible.h"
#include "widgets/ContactTableModel.h"
#include "widgets/Controls.h"
#include "MainWindowFixture.h"
#include "ScriptedPrompts.h"
#include "Unit1.h"
#include "widgets/PlainField.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The main window with 50 contacts, the grid focused.
class GridTest : public MainWindowFixture
{
protected:
    static constexpr int kContacts = 50;

    void SetUp() override
    {
        // Must come first: the lines below use the form, which the base fixture provides.
        MainWindowFixture::SetUp();
        auto &t = form->Table();
        // One row more than the contacts, for the titles in row 0: 51 rows, with Name1 to Name50
        // in rows 1 to 50.
        t.SetRowCount(kContacts + 1);
        for (int r = 1; r <= kContacts; ++r)
            t.SetCell(0, r, "Name" + std::to_string(r));
        t.SetCurrentRow(1);
        grid = form->StringGrid1;
        // The wheel moves the current row only while the grid has the focus, so the wheel test
        // depends on this.
        grid->setFocus(Qt::TabFocusReason);
    }

    int current() const { return form->Table().CurrentRow(); }
    void setCurrent(int row) { form->Table().SetCurrentRow(row); }

    // The viewport point at the middle of a table row's cell in a column.
    QPoint cellPoint(int tableRow, int col = 0) const
    {
        // CellRect is in viewport coordinates and follows the scroll position, so the row has to
        // be in view for a click at this point to land on it.
        return grid->CellRect(tableRow, col).center();
    }

    void press(int tableRow, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        // The point is worked out again for the release, so it still lies on the row if the press
        // scrolled the view.
        QTest::mousePress(grid->viewport(), button, mods, cellPoint(tableRow));
        QTest::mouseRelease(grid->viewport(), button, mods, cellPoint(tableRow));
    }

    ContactGrid *grid = nullptr;
};

TEST_F(GridTest, ColumnsRowsAndHeaderAsDrawn)
{
    // Widths without the grid line. With lines of 2 the first column takes 131, so the second
    // starts at x = 131, and all seven take 986 + 14 = 1000.
    const int widths[] = {129, 149, 157, 150, 128, 131, 142};
    int x = 0;
    for (int c = 0; c < 7; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(grid->horizontalHeader()->sectionSize(c), widths[c] + ContactGrid::kLineWidth);
        EXPECT_EQ(grid->CellRect(1, c), QRect(x, 0, widths[c] + ContactGrid::kLineWidth, 26));
        EXPECT_EQ(grid->ColumnAt(QPoint(x, 5)), c);
        x += widths[c] + ContactGrid::kLineWidth;
    }
    EXPECT_EQ(grid->CellRect(2, 0).top(), 24 + ContactGrid::kLineWidth);
    // The row pitch is 24 + 2 = 26: y = 25 is the last pixel of row 1, its line included, and y =
    // 26 the first of row 2.
    EXPECT_EQ(grid->TableRowAt(QPoint(3, 25)), 1);
    EXPECT_EQ(grid->TableRowAt(QPoint(3, 26)), 2);
    EXPECT_EQ(grid->horizontalHeader()->height(), 24 + ContactGrid::kLineWidth);
    // QRect::bottom() is the last row of pixels inside the rectangle, so one is added to get the
    // edge where the viewport must begin without a gap.
    EXPECT_EQ(grid->horizontalHeader()->geometry().bottom() + 1, grid->viewport()->geometry().top());
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_FALSE(grid->horizontalHeader()->sectionsMovable());
    // The columns are wider than the grid: the horizontal bar shows at start.
    EXPECT_TRUE(grid->horizontalScrollBar()->isVisible());
    // Scrolled one column on, the header and the cells move together.
    grid->horizontalScrollBar()->setValue(1);
    // The bar's value is a number of columns, not pixels: at 1, column 1 starts at the left edge
    // and a point at x = 3 falls in it.
    EXPECT_EQ(grid->CellRect(1, 1).left(), 0);
    EXPECT_EQ(grid->horizontalHeader()->sectionViewportPosition(1), 0);
    EXPECT_EQ(grid->ColumnAt(QPoint(3, 5)), 1);
}

TEST_F(GridTest, KeysMoveTheCurrentRow)
{
    // Worked out from the viewport's height rather than asked of the grid: the whole rows that
    // fit, less one that stays in view. A viewport 300 high fits 11 rows of 26, so a page is 10
    // and Page Down goes from row 1 to row 11.
    const int page = grid->viewport()->height() / (24 + ContactGrid::kLineWidth) - 1;
    ASSERT_GE(page, 1);
    struct Case {
        int from;
        int key;
        Qt::KeyboardModifiers mods;
        int to;
        // The far end of the highlight, where Shift leaves it; else `to`.
        int farEnd = -1;
    };
    // Moves stop at the first and the last contact, and Ctrl+Up and the side arrows leave the
    // current row alone because they scroll instead.
    const Case cases[] = {
        {1, Qt::Key_Down, Qt::NoModifier, 2},
        {5, Qt::Key_Up, Qt::NoModifier, 4},
        {1, Qt::Key_Up, Qt::NoModifier, 1}, // the header row is never current
        {kContacts, Qt::Key_Down, Qt::NoModifier, kContacts},
        {7, Qt::Key_Home, Qt::NoModifier, 1},
        {7, Qt::Key_Home, Qt::ControlModifier, 1},
        {7, Qt::Key_End, Qt::NoModifier, kContacts},
        {7, Qt::Key_End, Qt::ControlModifier, kContacts},
        {1, Qt::Key_PageDown, Qt::NoModifier, 1 + page},
        {kContacts, Qt::Key_PageUp, Qt::NoModifier, kContacts - page},
        {3, Qt::Key_PageUp, Qt::NoModifier, 1},
        {kContacts - 1, Qt::Key_PageDown, Qt::NoModifier, kContacts},
        {9, Qt::Key_Up, Qt::ControlModifier, 9},
        {9, Qt::Key_Left, Qt::NoModifier, 9},
        {9, Qt::Key_Right, Qt::NoModifier, 9},
        // With Shift the highlight reaches from where it started.
        {7, Qt::Key_End, Qt::ShiftModifier, kContacts, 7},
        {7, Qt::Key_Home, Qt::ShiftModifier, 1, 7},
        {7, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier, kContacts, 7},
        {7, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier, 1, 7},
        {7, Qt::Key_Down, Qt::ShiftModifier, 8, 7},
        {7, Qt::Key_PageDown, Qt::ShiftModifier, 7 + page, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " key " + std::to_string(c.key) + " modifiers "
                     + std::to_string(c.mods.toInt()));
        setCurrent(c.from);
        QTest::keyClick(grid, static_cast<Qt::Key>(c.key), c.mods);
        // A case without a far end expects a band of one row. For Shift+Home from row 7 the key
        // ends on 1 and the far end is 7, so the band is 1 to 7; min and max make the check the
        // same for upward and downward moves.
        const int farEnd = c.farEnd < 0 ? c.to : c.farEnd;
        EXPECT_EQ(current(), c.to);
        EXPECT_EQ(grid->HighlightFirst(), std::min(c.to, farEnd));
        EXPECT_EQ(grid->HighlightLast(), std::max(c.to, farEnd));
    }
}

TEST_F(GridTest, CtrlPageKeysGoToTheEdgesOfTheView)
{
    setCurrent(20);
    // Both edges are read once, before either key. Going to a row that is already in view must not
    // scroll, or `last` would no longer be the bottom edge when Ctrl+Page Down is sent.
    const int top = grid->TopRow();
    const int last = grid->LastVisibleRow();
    EXPECT_LE(top, 20);
    EXPECT_GE(last, 20);
    QTest::keyClick(grid, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(current(), top);
    QTest::keyClick(grid, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(current(), last);
    // The last fully visible row: its whole cell lies in the viewport.
    EXPECT_LE(grid->CellRect(last, 0).bottom(), grid->viewport()->height());
}

TEST_F(GridTest, PageDownScrollsTheViewByAPage)
{
    // One row of overlap: with 11 rows in view the bar goes to 10, which puts row 11, until then
    // the last whole row, on top and makes it current.
    const int page = grid->VisibleRows() - 1;
    QTest::keyClick(grid, Qt::Key_PageDown);
    EXPECT_EQ(grid->verticalScrollBar()->value(), page);
    EXPECT_EQ(current(), 1 + page);
}

TEST_F(GridTest, CtrlArrowsAndSideArrowsOnlyScroll)
{
    setCurrent(1);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
    // Row 1 has now left the view by the top and is still current: scrolling does not drag the
    // current row along.
    EXPECT_EQ(grid->verticalScrollBar()->value(), 1);
    EXPECT_EQ(current(), 1);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 1);
    QTest::keyClick(grid, Qt::Key_Left);
    EXPECT_EQ(grid->horizontalScrollBar()->value(), 0);
}

TEST_F(GridTest, ShiftWithKeysMovesTheCurrentRowAndKeepsTheFarEnd)
{
    setCurrent(3);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    // The band started at row 3 and stays anchored there while the current row goes 4, 5. The
    // plain Down below counts from the current row, not from the anchor, and leaves a band of row
    // 6 alone.
    EXPECT_EQ(current(), 5);
    EXPECT_EQ(grid->HighlightFirst(), 3);
    EXPECT_EQ(grid->HighlightLast(), 5);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->HighlightFirst(), 6);
    EXPECT_EQ(grid->HighlightLast(), 6);
}

// Keys with and without Shift, from a current row that has a band of
// highlighted rows: the band runs from its far end to the current row with
// Shift, and is the current row alone without, also when the key leaves the
// current row where it is.
TEST_F(GridTest, KeysSetTheHighlightBandWhetherOrNotTheyMoveTheCurrentRow)
{
    // Rows that follow from the view: its top and its last whole row.
    constexpr int kTop = -1;
    // Both markers are negative, so they cannot be taken for a table row; `resolve` below turns
    // them into the rows found for each case.
    constexpr int kLast = -2;
    struct Case {
        const char *name;
        int start;
        // Shift+Down this many times first (Shift+Up when negative).
        int band;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int current, first, last;
    };
    const Qt::KeyboardModifiers shiftCtrl = Qt::ShiftModifier | Qt::ControlModifier;
    // A negative band is built upwards: start 4 with -3 presses Shift+Up three times, which makes
    // row 1 current with rows 1 to 4 highlighted. The tested key then cannot move the current row,
    // and only the band shows whether it was handled.
    const Case cases[] = {
        {"Shift+Ctrl+Page Up", 20, 0, Qt::Key_PageUp, shiftCtrl, kTop, kTop, 20},
        {"Shift+Ctrl+Page Down", 3, 0, Qt::Key_PageDown, shiftCtrl, kLast, 3, kLast},
        {"Shift+Ctrl+Home", 20, 0, Qt::Key_Home, shiftCtrl, 1, 1, 20},
        {"Shift+Ctrl+End", 20, 0, Qt::Key_End, shiftCtrl, kContacts, 20, kContacts},
        {"Ctrl+Page Up ends a band", 20, 2, Qt::Key_PageUp, Qt::ControlModifier, kTop, kTop, kTop},
        {"Shift+Home keeps the band's far end", 20, 2, Qt::Key_Home, Qt::ShiftModifier, 1, 1, 20},
        {"Up on the first contact ends a band", 4, -3, Qt::Key_Up, Qt::NoModifier, 1, 1, 1},
        {"Shift+Up on the first contact keeps it", 4, -3, Qt::Key_Up, Qt::ShiftModifier, 1, 1, 4},
        {"Home on the first contact ends a band", 4, -3, Qt::Key_Home, Qt::NoModifier, 1, 1, 1},
        {"Down on the last contact ends a band", kContacts - 3, 3, Qt::Key_Down, Qt::NoModifier, kContacts,
         kContacts, kContacts},
        {"Shift+End on the last contact keeps it", kContacts - 3, 3, Qt::Key_End, Qt::ShiftModifier, kContacts,
         kContacts - 3, kContacts},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setCurrent(1);
        // The cases share one grid. A plain Home ends the band the case before left, even where
        // row 1 is already current and setting it changes nothing.
        QTest::keyClick(grid, Qt::Key_Home);
        setCurrent(c.start);
        for (int k = 0; k < std::abs(c.band); ++k)
            QTest::keyClick(grid, c.band > 0 ? Qt::Key_Down : Qt::Key_Up, Qt::ShiftModifier);
        // Read after the band is built, since those keys may scroll, and before the tested key,
        // whose target is an edge of the view as it is now.
        const int top = grid->TopRow();
        const int last = grid->LastVisibleRow();
        const auto resolve = [&](int row) { return row == kTop ? top : row == kLast ? last : row; };
        QTest::keyClick(grid, c.key, c.mods);
        EXPECT_EQ(current(), resolve(c.current));
        EXPECT_EQ(grid->HighlightFirst(), resolve(c.first));
        EXPECT_EQ(grid->HighlightLast(), resolve(c.last));
    }
}

TEST_F(GridTest, WheelMovesOneRowPerNotch)
{
    // Qt counts 120 for one notch of the wheel, and a negative delta turns it towards the user,
    // which is down the list. The event goes straight to the viewport with no pixel delta, so the
    // grid has the angle alone to go by.
    auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(50, 50), grid->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &event);
    };
    setCurrent(4);
    wheel(-120);
    EXPECT_EQ(current(), 5);
    wheel(120);
    wheel(120);
    EXPECT_EQ(current(), 3);
    // Half notches add up.
    wheel(-60);
    EXPECT_EQ(current(), 3);
    // The second -60 completes the 120 of a notch, so the row moves from 3 to 4 now and not on the
    // first half.
    wheel(-60);
    EXPECT_EQ(current(), 4);
    setCurrent(1);
    wheel(120);
    EXPECT_EQ(current(), 1);
    setCurrent(kContacts);
    wheel(-120);
    EXPECT_EQ(current(), kContacts);
    // Without the keyboard focus the grid leaves the wheel alone.
    form->Edit1->setFocus(Qt::TabFocusReason);
    setCurrent(4);
    wheel(-120);
    EXPECT_EQ(current(), 4);
}

TEST_F(GridTest, PressMakesARowCurrentShiftAndDragOnlyWidenTheHighlight)
{
    press(3);
    EXPECT_EQ(current(), 3);
    EXPECT_TRUE(grid->hasFocus());
    press(6, Qt::ShiftModifier);
    EXPECT_EQ(current(), 3);
    EXPECT_EQ(grid->HighlightFirst(), 3);
    EXPECT_EQ(grid->HighlightLast(), 6);

    // A plain press starts over: row 2 becomes current and the band 3 to 6 ends, so the drag to
    // row 4 must give exactly 2 to 4.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(2));
    QTest::mouseMove(grid->viewport(), cellPoint(4, 2));
    // Qt reports a move with no button of its own and the held ones apart. This event states that
    // the left button is down, which is what makes the move a drag.
    QMouseEvent move(QEvent::MouseMove, cellPoint(4, 2), grid->viewport()->mapToGlobal(cellPoint(4, 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &move);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cellPoint(4, 2));
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(grid->HighlightFirst(), 2);
    EXPECT_EQ(grid->HighlightLast(), 4);

    // Delete takes the current row alone.
    form->BitBtn3->click();
    // Row 2 is gone and row 3 moved up, and 51 rows became 50. Had the whole band 2 to 4 been
    // deleted, Name5 would stand here and 48 rows would be left.
    EXPECT_EQ(form->Table().GetCell(0, 2), "Name3");
    EXPECT_EQ(form->Table().RowCount(), kContacts);
}

TEST_F(GridTest, ShiftClickFarFromTheCurrentRowLeavesTheViewWhereItIs)
{
    setCurrent(1);
    grid->verticalScrollBar()->setValue(30);
    // With the bar at 30 the top row is 31, so row 35 is in view and the current row 1 is far
    // above it. Scrolling to the current row would throw the bar back to 0.
    press(35, Qt::ShiftModifier);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 30);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(grid->HighlightLast(), 35);
}

TEST_F(GridTest, PressesThatDoNotMoveTheCurrentRow)
{
    setCurrent(2);
    // The right button.
    press(5, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(current(), 2);
    // Beside the last column.
    form->resize(2000, 473);
    // The height is that of row 5, so only the x lies outside the table: the columns end at x =
    // 1000, well short of the right edge of a form 2000 wide.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(grid->viewport()->width() - 3, cellPoint(5).y()));
    EXPECT_EQ(current(), 2);
    // Below the last row.
    form->Table().SetRowCount(3);
    // Three rows are the titles and two contacts. Row 2 still exists, so the current row stays
    // valid, and the bottom of the viewport is empty.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, grid->viewport()->height() - 3));
    EXPECT_EQ(current(), 2);
    // On the header row.
    QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(current(), 2);
    // On the current row itself: a band of highlighted rows ends there.
    QTest::keyClick(grid, Qt::Key_Up, Qt::ShiftModifier);
    ASSERT_EQ(current(), 1);
    // The press on row 1 proves something only if a band of rows 1 and 2 is there for it to end,
    // hence the asserts.
    ASSERT_EQ(grid->HighlightLast(), 2);
    press(1);
    EXPECT_EQ(current(), 1);
    EXPECT_EQ(grid->HighlightFirst(), 1);
    EXPECT_EQ(grid->HighlightLast(), 1);
}

TEST_F(GridTest, DoubleClickMakesTheRowCurrentAndRunsTheEdit)
{
    form->Table().SetCell(1, 4, "Vier");
    const QPoint at = grid->viewport()->mapTo(form.get(), cellPoint(4));
    // Sent to the window and not to the viewport, so that Qt itself finds the widget under the
    // pointer, as with a real mouse; the point is therefore mapped to the form.
    QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(current(), 4);
    EXPECT_EQ(form->Edit1->text(), "Name4");
    EXPECT_EQ(form->Edit2->text(), "Vier");
    EXPECT_TRUE(form->Edit1->hasFocus());
}

TEST_F(GridTest, DoubleClickOnTheHeaderOrBelowTheRowsEditsTheCurrentRow)
{
    form->Table().SetRowCount(4);
    setCurrent(2);
    QTest::mouseDClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(form->Edit1->text(), "Name2");
    // Cleared so that the second double click has to fill the field again; otherwise the text left
    // by the first would pass the check.
    form->Edit1->clear();
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, grid->viewport()->height() - 3));
    EXPECT_EQ(current(), 2);
    EXPECT_EQ(form->Edit1->text(), "Name2");
}

TEST_F(GridTest, AddingARowScrollsItIntoViewAndHighlightsItAlone)
{
    press(2);
    press(5, Qt::ShiftModifier);
    form->BitBtn1->click();
    // The new row 51 lies below the view, and the band 2 to 5 made above must not survive the move
    // to it.
    EXPECT_EQ(current(), kContacts + 1);
    EXPECT_EQ(grid->HighlightFirst(), kContacts + 1);
    EXPECT_EQ(grid->HighlightLast(), kContacts + 1);
    EXPECT_GE(grid->LastVisibleRow(), kContacts + 1);
}

// A change of one row reaches the view as that change, never as a reset.
TEST(ContactTableModel, ReportsChangesAtTheirGrain)
{
    contacts::TContactTable table;
    ContactTableModel model(table);
    // Checks the model's own consistency on every signal it sends; in this mode it logs a warning
    // instead of failing the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy header(&model, &QAbstractItemModel::headerDataChanged);

    // A new table has the titles and one empty contact. The model leaves the titles to headerData,
    // so table row 1 is model row 0.
    EXPECT_EQ(model.rowCount(), 1);
    table.SetCell(0, 0, "Voornaam");
    EXPECT_EQ(header.count(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Voornaam");
    table.SetCell(0, 1, "Jan");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    ASSERT_TRUE(table.AddContactRow());
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    // The row just added is the current one, so it is the one to go and Jan's stays.
    table.DeleteCurrentRow();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
    // After a reset a view drops its selection and its current item, so changes of a single row
    // must come as inserts, removals and data changes.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model.index(0, 0).data().toString(), "Jan");
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

    // Another encoding is another text for every cell and title.
    table.SetCell(1, 1, "Zo\xC3\xAB");
    changed.clear();
    header.clear();
    model.SetEncoding(contacts::TextEncoding::kEightBit);
    // The two bytes C3 AB are one letter, ë, in UTF-8 and two characters, Ã and «, when each byte
    // is read by itself.
    EXPECT_EQ(model.index(0, 1).data().toString(), QString::fromUtf8("ZoÃ«"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(model.rowCount() - 1, 6));
    EXPECT_EQ(header.count(), 1);
    // Setting the encoding already in use must send nothing: the count stays at the 1 of the real
    // change.
    model.SetEncoding(contacts::TextEncoding::kEightBit);
    EXPECT_EQ(changed.count(), 1);
}

} // namespace

namespace {

// Whichever the grid's height, the grid scrolls by whole rows: after End the
// top row shows whole right under the header, and the last row whole too.
TEST_F(GridTest, EndShowsWholeRows)
{
    // The extra heights are less than a row pitch and leave part rows of different sizes at the
    // bottom of the viewport.
    for (const int extra : {0, 7, 13, 24}) {
        SCOPED_TRACE("height +" + std::to_string(extra));
        form->resize(862, 473 + extra);
        setCurrent(1);
        QTest::keyClick(grid, Qt::Key_End);
        ASSERT_EQ(current(), kContacts);
        EXPECT_EQ(grid->CellRect(grid->TopRow(), 0).top(), 0);
        const QRect last = grid->CellRect(kContacts, 0);
        EXPECT_LE(last.bottom(), grid->viewport()->height());
        // Less than one row of empty space may remain below the last contact. Without this check a
        // grid that scrolled too far would pass as well.
        EXPECT_GT(last.bottom() + ContactGrid::kRowPitch, grid->viewport()->height());
        QTest::keyClick(grid, Qt::Key_Home);
        EXPECT_EQ(grid->TopRow(), 1);
    }
}

} // namespace

namespace {

// The highlight is what the user sees: highlighted rows painted in the
// highlight colour, the others on the tooltip colour.
TEST_F(GridTest, TheHighlightIsPaintedOnItsRowsAlone)
{
    press(3);
    press(5, Qt::ShiftModifier);
    const QImage shot = grid->viewport()->grab().toImage();
    const QColor highlight = grid->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = grid->palette().color(QPalette::ToolTipBase);
    // Goes two rows past the band on either side, so a highlight that spills over its ends is
    // caught.
    for (int row = 1; row <= 7; ++row) {
        SCOPED_TRACE(row);
        // Right of the text, inside the first cell.
        const QPoint at = grid->CellRect(row, 0).topLeft() + QPoint(120, 20);
        // The grabbed image is in device pixels: at a ratio of 2 the point (120, 20) of the widget
        // is pixel (240, 40) of the image.
        const QColor seen = shot.pixelColor(at * shot.devicePixelRatio());
        EXPECT_EQ(seen, row >= 3 && row <= 5 ? highlight : base);
    }
    // Narrowing the highlight repaints the rows that left it.
    press(4);
    const QImage after = grid->viewport()->grab().toImage();
    EXPECT_EQ(after.pixelColor(grid->CellRect(3, 0).topLeft() + QPoint(120, 20)), base);
    EXPECT_EQ(after.pixelColor(grid->CellRect(4, 0).topLeft() + QPoint(120, 20)), highlight);
}

// Assistive technology sees every contact row, the titles as column headers
// and each cell's text, however many rows the book has.
TEST_F(GridTest, AccessibleAsATableOfEveryRow)
{
    form->Table().SetCell(6, 0, "Emailadres");
    form->Table().SetCell(6, 2, "a@b.nl");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Table);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Contacten");
    QAccessibleTableInterface *table = accessible->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), kContacts);
    EXPECT_EQ(table->columnCount(), 7);
    // The children include the seven titles although rowCount leaves them out: 51 * 7 = 357.
    EXPECT_EQ(accessible->childCount(), (kContacts + 1) * 7);

    // Accessible rows start at 0 with the first contact, so row 1 here is table row 2, where the
    // address was put.
    QAccessibleInterface *cell = table->cellAt(1, 6);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), "a@b.nl");
    EXPECT_EQ(cell->parent(), accessible);
    // Index and child must undo each other and give back the same object, not an equal copy, since
    // the pointers are compared.
    EXPECT_EQ(accessible->child(accessible->indexOfChild(cell)), cell);
    QAccessibleTableCellInterface *cellInfo = cell->tableCellInterface();
    ASSERT_NE(cellInfo, nullptr);
    EXPECT_EQ(cellInfo->rowIndex(), 1);
    EXPECT_EQ(cellInfo->columnIndex(), 6);
    ASSERT_EQ(cellInfo->columnHeaderCells().size(), 1);
    EXPECT_EQ(cellInfo->columnHeaderCells()[0]->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(cellInfo->columnHeaderCells()[0]->text(QAccessible::Name), "Emailadres");
    EXPECT_EQ(table->columnDescription(0), "Voornaam");
    EXPECT_EQ(table->cellAt(kContacts - 1, 0)->text(QAccessible::Name), "Name50");
    EXPECT_EQ(table->cellAt(kContacts, 0), nullptr);

    // The cell under a point, and the current row's cell as the focus.
    QAccessibleInterface *shown = table->cellAt(1, 1);
    EXPECT_EQ(accessible->childAt(shown->rect().center().x(), shown->rect().center().y()), shown);
    // Column 6 lies right of the view.
    EXPECT_TRUE(cell->state().invisible);
    EXPECT_FALSE(shown->state().invisible);
    press(2);
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_EQ(accessible->focusChild(), table->cellAt(1, 0));
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_EQ(table->selectedRows(), QList<int>{1});
    // The whole row counts as selected, also its cell in column 6, which is out of view.
    EXPECT_TRUE(cell->state().selected);
    // Selecting accessible row 3 makes table row 4 current, so the selection and the grid's
    // current row are one state.
    EXPECT_TRUE(table->selectRow(3));
    EXPECT_EQ(current(), 4);

    form->BitBtn1->click();
    EXPECT_EQ(table->rowCount(), kContacts + 1);
}

// A book far larger than any screen: the grid scrolls over all of it by whole
// rows, finds rows under the mouse and deletes anywhere in it.
TEST_F(GridTest, ALongBookScrollsAndEditsLikeAShortOne)
{
    constexpr int kLong = 3'000'000;
    auto &t = form->Table();
    t.SetRowCount(kLong + 1);
    // Marks the last contact, so that it can be found again after a row above it is deleted.
    t.SetCell(0, kLong, "Laatste");
    QTest::keyClick(grid, Qt::Key_End);
    EXPECT_EQ(current(), kLong);
    EXPECT_EQ(grid->LastVisibleRow(), kLong);
    // The bar counts rows, so its range is the contacts less those in view: with 11 in view the
    // maximum is 2,999,989, the top row 2,999,990 and the last one 3,000,000.
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), kLong - grid->VisibleRows());
    EXPECT_EQ(grid->CellRect(grid->TopRow(), 0).top(), 0);
    EXPECT_EQ(grid->TableRowAt(cellPoint(kLong)), kLong);
    // Listing the table's children for a screen reader gives the headers and
    // the rows in view, not three million rows of cells.
    const auto *shown = dynamic_cast<const ShownChildren *>(QAccessible::queryAccessibleInterface(grid));
    ASSERT_NE(shown, nullptr);
    const QList<int> listed = shown->ShownChildIndexes();
    ASSERT_EQ(listed.size(), 7 * (1 + grid->VisibleRows()));
    EXPECT_EQ(listed.first(), AccessibleCellChild(0, 0));
    // After the seven titles comes the top row. These child indexes count the titles as row 0, so
    // they take table rows as they are, unlike cellAt.
    EXPECT_EQ(listed[7], AccessibleCellChild(grid->TopRow(), 0));
    EXPECT_EQ(listed.last(), AccessibleCellChild(kLong, 6));
    press(kLong - 1);
    EXPECT_EQ(current(), kLong - 1);
    QTest::keyClick(grid, Qt::Key_PageUp);
    EXPECT_EQ(current(), kLong - 1 - (grid->VisibleRows() - 1));
    grid->verticalScrollBar()->setValue(kLong / 2);
    // A value of 1,500,000 puts row 1,500,001 on top, and the press lands there.
    press(kLong / 2 + 1);
    EXPECT_EQ(current(), kLong / 2 + 1);
    form->BitBtn3->click();
    EXPECT_EQ(t.RowCount(), kLong);
    // One row above it is gone, so the marked contact moved up from row 3,000,000 to 2,999,999.
    EXPECT_EQ(t.GetCell(0, kLong - 1), "Laatste");
    QTest::keyClick(grid, Qt::Key_Home);
    EXPECT_EQ(grid->TopRow(), 1);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
}

} // namespace
