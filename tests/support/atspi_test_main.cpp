#include "PrivateDesktop.h"
#include "Watchdog.h"
#include "platform/AtSpiTableCells.h"
#include "platform/NoSettings.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <string>

// Tests of what a screen reader gets over AT-SPI: the program's windows on
// a virtual X display of the run's own, with Qt's bridge to AT-SPI on, and a
// session bus of the run's own, from which the accessibility bus is started
// as on a desktop. A reader in the test asks over that bus, as a screen
// reader does. The display has no window manager, which the windows' own
// tests of that case use too.
int main(int argc, char **argv)
{
    // Listing the tests needs neither.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    const PrivateDesktop desktop(PrivateDesktop::Bus::Session);
    if (!desktop.Missing().empty()) {
        std::fprintf(stderr, "cannot start %s (the test command installs it)\n", desktop.Missing().c_str());
        return 1;
    }
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    int status = 1;
    {
        KeepNoSettings();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ServeTableCellsOverAtSpi();
        ::testing::InitGoogleTest(&argc, argv);
        TestWatchdog::Install();
        status = RUN_ALL_TESTS();
    }
    return status;
}
