#include "platform/Ewmh.h"
#include "platform/WindowFrame.h"

#include "QtPrinters.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// With no window manager on the display, none is asked anything: nothing
// is listed as supported, no frame is told or measured, and a window stays
// where the program put it.
TEST(NoWindowManager, IsAskedNothing)
{
    ASSERT_NE(Ewmh(), nullptr);
    EXPECT_FALSE(WindowManagerSupports(Ewmh()->_NET_REQUEST_FRAME_EXTENTS));
    EXPECT_FALSE(WindowManagerSupports(Ewmh()->_NET_MOVERESIZE_WINDOW));
    QWidget box;
    box.setFixedSize(120, 40);
    box.move(30, 40);
    box.winId();
    EXPECT_EQ(FrameBeforeMapping(&box), QMargins());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(MeasuredFrame(&box), QMargins());
    RequestMove(&box, QPoint(200, 300));
    QTest::qWait(50);
    EXPECT_EQ(box.geometry().topLeft(), QPoint(30, 40));
}

// A window manager that says it tells frames beforehand and never does is
// waited for once, for a while, and not asked again.
TEST(NoWindowManager, OneThatNeverAnswersIsAskedOnce)
{
    xcb_ewmh_connection_t *ewmh = Ewmh();
    ASSERT_NE(ewmh, nullptr);
    xcb_connection_t *connection = ewmh->connection;
    const xcb_window_t root = ewmh->screens[kEwmhScreen]->root;
    // Claimed on the root window, as a window manager claims it.
    xcb_atom_t claimed = ewmh->_NET_REQUEST_FRAME_EXTENTS;
    xcb_ewmh_set_supported(ewmh, kEwmhScreen, 1, &claimed);
    xcb_flush(connection);
    ASSERT_TRUE(WindowManagerSupports(claimed));

    QWidget box;
    box.winId();
    const xcb_window_t window = xcb_window_t(box.winId());
    EXPECT_EQ(FrameBeforeMapping(&box), QMargins()) << "no answer came";
    // Extents on the window now are no answer to a request either; asked
    // again, they would go first.
    xcb_ewmh_set_frame_extents(ewmh, window, 9, 9, 9, 9);
    xcb_flush(connection);
    EXPECT_EQ(FrameBeforeMapping(&box), QMargins());
    xcb_ewmh_get_extents_reply_t extents;
    EXPECT_TRUE(xcb_ewmh_get_frame_extents_reply(ewmh, xcb_ewmh_get_frame_extents(ewmh, window), &extents, nullptr))
        << "asked again";

    xcb_delete_property(connection, root, ewmh->_NET_SUPPORTED);
    xcb_flush(connection);
}

} // namespace
