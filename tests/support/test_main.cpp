/*
 * Runs the linked tests under the watchdog, creating no Qt application object.
 */
#include "Watchdog.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestWatchdog::Install();
    return RUN_ALL_TESTS();
}
