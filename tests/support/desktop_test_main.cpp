#include "PrivateDesktop.h"
#include "Watchdog.h"
#include "platform/Ewmh.h"
#include "platform/NoSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The window managers the tests run under: openbox, which frames, places
// and minimizes windows and publishes all of it by the desktop's
// conventions, and matchbox, which does less of it.
struct WindowManager
{
    const char *name;
    std::vector<std::string> command;
};

const WindowManager kWindowManagers[] = {
    {"openbox", {"openbox", "--sm-disable"}},
    {"matchbox", {"matchbox-window-manager", "-use_titlebar", "yes"}},
};

// Whether the window manager has taken the screen: it names itself on the
// root window, and where it tells frames it answers a request for one (it
// takes events only some time after it publishes what it supports, and
// discards what came before).
bool Ready()
{
    xcb_ewmh_connection_t *ewmh = Ewmh();
    if (!ewmh)
        return false;
    xcb_connection_t *connection = ewmh->connection;
    const xcb_screen_t *screen = ewmh->screens[kEwmhScreen];
    xcb_window_t check = XCB_WINDOW_NONE;
    if (!xcb_ewmh_get_supporting_wm_check_reply(ewmh, xcb_ewmh_get_supporting_wm_check(ewmh, screen->root), &check,
                                                 nullptr))
        return false;
    if (!WindowManagerSupports(ewmh->_NET_REQUEST_FRAME_EXTENTS))
        return true;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_ewmh_request_frame_extents(ewmh, kEwmhScreen, window);
    xcb_flush(connection);
    const bool answered = QTest::qWaitFor(
        [&] {
            xcb_ewmh_get_extents_reply_t extents;
            return xcb_ewmh_get_frame_extents_reply(ewmh, xcb_ewmh_get_frame_extents(ewmh, window), &extents,
                                                    nullptr) != 0;
        },
        200);
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
    return answered;
}

} // namespace

// Tests of the windows' dealings with a window manager: the program's
// windows on a virtual X display and a session bus of the run's own, under
// the window manager VELQUORN_TEST_WINDOW_MANAGER names (openbox unless set).
int main(int argc, char **argv)
{
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    const std::string wanted = qEnvironmentVariable("VELQUORN_TEST_WINDOW_MANAGER", "openbox").toStdString();
    const WindowManager *manager = nullptr;
    for (const WindowManager &known : kWindowManagers)
        if (wanted == known.name)
            manager = &known;
    if (!manager) {
        std::fprintf(stderr, "no window manager %s for the tests\n", wanted.c_str());
        return 1;
    }
    const PrivateDesktop desktop(PrivateDesktop::Bus::Session, manager->command);
    if (!desktop.Missing().empty()) {
        std::fprintf(stderr, "cannot start %s (the test command installs it)\n", desktop.Missing().c_str());
        return 1;
    }
    int status = 1;
    {
        KeepNoSettings();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        if (!QTest::qWaitFor([] { return Ready(); }, 30000)) {
            std::fprintf(stderr, "%s did not start (the test command installs it)\n", manager->name);
            return 1;
        }
        ::testing::InitGoogleTest(&argc, argv);
        TestWatchdog::Install();
        status = RUN_ALL_TESTS();
    }
    return status;
}
