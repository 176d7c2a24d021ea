#include "Watchdog.h"
#include "platform/NoSettings.h"

#include <gtest/gtest.h>

#include <QApplication>

// Widget tests need one application object for the whole run. They run on
// the offscreen platform unless told otherwise, also when CTest lists them.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the program does.
    KeepNoSettings();
    QApplication app(argc, argv);
    // Tests close windows without ending anything.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    TestWatchdog::Install();
    return RUN_ALL_TESTS();
}
