#include "platform/Ewmh.h"
#include "platform/StayRestored.h"
#include "platform/WindowFrame.h"
#include "platform/WindowPlacement.h"
#include "platform/XConnection.h"

#include "QtPrinters.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

xcb_window_t XWindowOf(const QWidget &window)
{
    return xcb_window_t(window.winId());
}

// Where the window's client corner is on the screen, as the X server holds
// it now.
QPoint ClientCorner(const QWidget &window)
{
    xcb_connection_t *connection = XConnection();
    const XReply<xcb_translate_coordinates_reply_t> corner(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, XWindowOf(window), XScreen()->root, 0, 0), nullptr));
    return corner ? QPoint(corner->dst_x, corner->dst_y) : QPoint(-1, -1);
}

// The window's ICCCM state, as the window manager sets it: 1 normal, 3
// iconic, 0 withdrawn or not set.
uint32_t WmState(const QWidget &window)
{
    xcb_connection_t *connection = XConnection();
    const xcb_atom_t state = XAtom("WM_STATE");
    const XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, XWindowOf(window), state, state, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
}

// Asks the window manager to minimize a window, as a task bar or a key of
// the window manager does (ICCCM WM_CHANGE_STATE).
void Minimize(const QWidget &window)
{
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = XWindowOf(window);
    message.type = XAtom("WM_CHANGE_STATE");
    message.data.data32[0] = 3;
    xcb_send_event(XConnection(), 0, XScreen()->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(XConnection());
}

class UnderAWindowManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box.setFixedSize(267, 78);
        // The native window, not mapped yet.
        box.winId();
    }

    // Skips a test of what the window manager does not do.
    static bool Takes(xcb_atom_t request) { return WindowManagerSupports(request); }

    QWidget box;
};

// Asked before the window maps, the window manager tells the frame it
// gives the window once mapped.
TEST_F(UnderAWindowManager, TellsTheFrameBeforeTheWindowMaps)
{
    if (!Takes(Ewmh()->_NET_REQUEST_FRAME_EXTENTS))
        GTEST_SKIP() << "the window manager tells no frame beforehand";
    EXPECT_EQ(MeasuredFrame(&box), QMargins()) << "an unmapped window has no frame";
    const QMargins asked = FrameBeforeMapping(&box);
    ASSERT_NE(asked, QMargins());
    EXPECT_EQ(MeasuredFrame(&box), QMargins()) << "extents told are no frame yet";
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_TRUE(QTest::qWaitFor([&] { return MeasuredFrame(&box) == asked; }))
        << ::testing::PrintToString(MeasuredFrame(&box)) << " framed, " << ::testing::PrintToString(asked) << " told";
}

// Extents left on the window from before are not the answer: the window
// manager's own are.
TEST_F(UnderAWindowManager, ExtentsLeftFromBeforeAreNotTheAnswer)
{
    if (!Takes(Ewmh()->_NET_REQUEST_FRAME_EXTENTS))
        GTEST_SKIP() << "the window manager tells no frame beforehand";
    const QMargins asked = FrameBeforeMapping(&box);
    ASSERT_NE(asked, QMargins());
    xcb_ewmh_set_frame_extents(Ewmh(), XWindowOf(box), 9, 9, 9, 9);
    EXPECT_EQ(FrameBeforeMapping(&box), asked);
}

// A window placed before it maps is placed for the frame it will get: its
// outer corner is where the rule puts it from the first, with no placing
// again.
TEST_F(UnderAWindowManager, AWindowIsPlacedForItsFrameFromTheStart)
{
    if (!Takes(Ewmh()->_NET_REQUEST_FRAME_EXTENTS))
        GTEST_SKIP() << "the window manager tells no frame beforehand";
    const QMargins frame = FrameBeforeMapping(&box);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QPoint corner = WindowPlacement::AtAThird(box.size().grownBy(frame), screen);
    auto *placement = new WindowPlacement(&box);
    placement->Place(&WindowPlacement::AtAThird);
    EXPECT_EQ(box.geometry().topLeft(), corner + QPoint(frame.left(), frame.top())) << "asked for before mapping";
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_TRUE(QTest::qWaitFor([&] { return MeasuredFrame(&box) == frame; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ClientCorner(box) == corner + QPoint(frame.left(), frame.top()); }))
        << ::testing::PrintToString(ClientCorner(box));
}

// The window manager moves a mapped window's client corner where asked.
TEST_F(UnderAWindowManager, MovesAWindowWhenAsked)
{
    if (!Takes(Ewmh()->_NET_MOVERESIZE_WINDOW))
        GTEST_SKIP() << "the window manager takes no move requests";
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !MeasuredFrame(&box).isNull(); }));
    for (const QPoint at : {QPoint(200, 150), QPoint(31, 47)}) {
        RequestMove(&box, at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ClientCorner(box) == at; })) << ::testing::PrintToString(ClientCorner(box)) << " for " << ::testing::PrintToString(at);
    }
}

TEST_F(UnderAWindowManager, NoButtonIsHeldUntilOneIsPressed)
{
    EXPECT_FALSE(PointerButtonMayBeHeld());
}

// Each of two guarded dialogs comes back when the window manager minimizes
// it, the other left as it is; and the last one still does once the other
// is gone.
TEST_F(UnderAWindowManager, EachGuardedDialogComesBackFromMinimizing)
{
    // Boxes of a window, as the program's are.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Fixed in size, with a caption and a close box, as the About box is.
    const Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                  | Qt::WindowCloseButtonHint;
    auto *first = new QDialog(&box, flags);
    auto *second = new QDialog(&box, flags);
    for (QDialog *dialog : {first, second}) {
        PlacedAndKeptRestored(dialog);
        dialog->setFixedSize(200, 100);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        ASSERT_TRUE(QTest::qWaitFor([&] { return WmState(*dialog) == 1; }));
    }
    const auto comesBack = [](QDialog *dialog) {
        Minimize(*dialog);
        // Minimized (which an unguarded dialog stays), then back: the first
        // wait may well miss the moment, the second may not.
        (void)QTest::qWaitFor([&] { return WmState(*dialog) == 3 || dialog->isMinimized(); }, 500);
        return QTest::qWaitFor(
            [&] { return WmState(*dialog) == 1 && dialog->isVisible() && !dialog->isMinimized(); }, 5000);
    };
    EXPECT_TRUE(comesBack(second));
    EXPECT_EQ(WmState(*first), 1u);
    delete second;
    EXPECT_TRUE(comesBack(first));
    delete first;
}

// While dialogs are guarded, the toolkit still hears of the window
// manager's changes to other windows: a window it maximizes is maximized,
// one it minimizes minimized.
TEST_F(UnderAWindowManager, TheToolkitStillHearsWhatTheWindowManagerDoes)
{
    if (!Takes(Ewmh()->_NET_WM_STATE_MAXIMIZED_VERT))
        GTEST_SKIP() << "the window manager maximizes no window on request";
    QDialog guarded;
    PlacedAndKeptRestored(&guarded);
    guarded.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&guarded));
    QWidget plain;
    plain.resize(200, 100);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    ASSERT_TRUE(QTest::qWaitFor([&] { return WmState(plain) == 1; }));
    xcb_ewmh_connection_t *ewmh = Ewmh();
    xcb_ewmh_request_change_wm_state(ewmh, kEwmhScreen, XWindowOf(plain), XCB_EWMH_WM_STATE_ADD,
                                     ewmh->_NET_WM_STATE_MAXIMIZED_VERT, ewmh->_NET_WM_STATE_MAXIMIZED_HORZ,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(ewmh->connection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return plain.isMaximized(); }, 5000));
    // And a window it minimizes is minimized.
    Minimize(plain);
    EXPECT_TRUE(QTest::qWaitFor([&] { return plain.isMinimized(); }, 5000));
}

// A framed window's frame is measured, where the window manager publishes
// it and where it does not (matchbox: from the window tree), as the
// toolkit finds it too.
TEST_F(UnderAWindowManager, AFramedWindowsFrameIsMeasured)
{
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QMargins measured = MeasuredFrame(&box);
        return !measured.isNull() && measured == KnownFrameMargins(box.frameGeometry(), box.geometry());
    })) << ::testing::PrintToString(MeasuredFrame(&box)) << " measured, "
        << ::testing::PrintToString(KnownFrameMargins(box.frameGeometry(), box.geometry())) << " by the toolkit";
}

} // namespace
