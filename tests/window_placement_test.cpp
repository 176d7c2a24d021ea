#include "platform/WindowPlacement.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The frame is known only once the window manager has built it around the
// whole window; before that the window is placed by its own size.
TEST(KnownFrameMargins, OnlyAFrameAroundTheWholeWindowCounts)
{
    const QRect client(81, 110, 862, 473);
    struct Case {
        const char *name;
        QRect frame;
        QMargins margins;
    };
    const Case cases[] = {
        {"framed", QRect(80, 90, 864, 498), QMargins(1, 20, 1, 5)},
        {"no frame yet", client, QMargins()},
        {"frame still being built", QRect(80, 90, 2, 60), QMargins()},
        {"frame narrower on one side", QRect(82, 90, 864, 498), QMargins()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KnownFrameMargins(c.frame, client), c.margins) << c.name;
}

} // namespace
