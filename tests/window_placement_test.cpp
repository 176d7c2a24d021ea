#include "platform/WindowPlacement.h"

#include "QtPrinters.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QScreen>
#include <QTest>
#include <QWidget>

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

// A placement that sees the frame a test sets, as a window manager would
// report it.
class ReportedFrame : public WindowPlacement
{
public:
    using WindowPlacement::WindowPlacement;
    QMargins reported;

protected:
    QMargins Margins() const override { return reported; }
};

class FramedBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        box.setFixedSize(267, 78);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }

    // The window manager reports a frame and moves the window.
    void Report(QMargins frame)
    {
        placement->reported = frame;
        QMoveEvent move(box.pos(), box.pos());
        QCoreApplication::sendEvent(&box, &move);
        QCoreApplication::processEvents();
    }

    QPoint CentredClientCorner(QMargins frame) const
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return WindowPlacement::Centred(box.size().grownBy(frame), screen) + QPoint(frame.left(), frame.top());
    }

    QWidget box;
    ReportedFrame *placement = new ReportedFrame(&box);
};

// A frame first reported around a size the window held only for a moment
// (far too wide and tall), and reported so twice, is not the last word: the
// real frame that follows still centres the box.
TEST_F(FramedBox, IsPlacedAgainForTheRealFrameAfterAPassingOne)
{
    placement->Place(&WindowPlacement::Centred);
    QCoreApplication::processEvents();
    EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(QMargins()));

    const QMargins passing(0, 0, 169, 69);
    Report(passing);
    Report(passing);
    EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(passing));

    const QMargins real(1, 20, 1, 1);
    Report(real);
    EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(real));
    EXPECT_EQ(box.size(), QSize(267, 78));
}

// Once a frame has stayed as it is for a while, the box is the user's to
// move: a later frame leaves it where it is.
TEST_F(FramedBox, IsLeftAloneOnceItsFrameHasSettled)
{
    const QMargins real(1, 20, 1, 1);
    placement->reported = real;
    placement->Place(&WindowPlacement::Centred);
    Report(real);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !placement->Watching(); }, 10 * WindowPlacement::kSettledFrameMs));

    box.move(10, 10);
    QCoreApplication::processEvents();
    const QPoint moved = box.geometry().topLeft();
    Report(QMargins(4, 24, 4, 4));
    EXPECT_EQ(box.geometry().topLeft(), moved);
}

} // namespace
