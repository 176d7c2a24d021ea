#include "platform/WindowPlacement.h"
#include "platform/WindowFrame.h"

#include "QtPrinters.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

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
        {"frame short at the top", QRect(80, 111, 864, 477), QMargins()},
        {"frame short at the right", QRect(80, 90, 862, 498), QMargins()},
        {"frame short at the bottom", QRect(80, 90, 864, 492), QMargins()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KnownFrameMargins(c.frame, client), c.margins) << c.name;
}

// Off X the window system cannot tell whether a button is held, so a move
// may always be the user's; and the frame is the toolkit's own account.
TEST(OffX, AMoveMayBeTheUsersAndTheFrameIsTheToolkits)
{
    EXPECT_TRUE(PointerButtonMayBeHeld());
    QWidget box;
    box.setFixedSize(100, 50);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(MeasuredFrame(&box), KnownFrameMargins(box.frameGeometry(), box.geometry()));
    EXPECT_EQ(FrameBeforeMapping(&box), QMargins());
}

// Placement's timers, run when a test says that time has passed.
class FakeClock : public PlacementClock
{
public:
    FakeClock() { PlacementClock::Use(this); }
    ~FakeClock() override { PlacementClock::Use(nullptr); }

    void After(QObject *owner, int ms, std::function<void()> then) override
    {
        m_pending.push_back({m_now + ms, QPointer<QObject>(owner), std::move(then)});
    }

    // Runs, in time order, what falls due in the next ms milliseconds.
    void Advance(int ms)
    {
        const long long end = m_now + ms;
        for (;;) {
            auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                         [](const Pending &a, const Pending &b) { return a.due < b.due; });
            if (next == m_pending.end() || next->due > end)
                break;
            Pending due = std::move(*next);
            m_pending.erase(next);
            m_now = due.due;
            if (due.owner)
                due.then();
        }
        m_now = end;
    }

private:
    struct Pending {
        long long due;
        QPointer<QObject> owner;
        std::function<void()> then;
    };
    long long m_now = 0;
    std::vector<Pending> m_pending;
};

// A placement that sees the frame a test sets, as a window manager would
// report it.
class ReportedFrame : public WindowPlacement
{
public:
    using WindowPlacement::WindowPlacement;
    QMargins reported;
    // Whether a mouse button is held as the window moves.
    bool buttonHeld = true;

    // The frame the window manager tells when asked before mapping.
    QMargins told;

protected:
    QMargins Margins() const override { return reported; }
    QMargins AskedFrame() const override { return told; }
    bool UserMayHaveMoved() const override { return buttonHeld; }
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

    // Centred under a frame that comes at once, no button held from then on:
    // where the box's client corner stands.
    QPoint CentredUnderAFrameWithNoButtonHeld()
    {
        const QMargins real(1, 24, 1, 9);
        placement->reported = real;
        placement->buttonHeld = false;
        placement->Place(&WindowPlacement::Centred);
        Report(real);
        return CentredClientCorner(real);
    }

    QPoint CentredClientCorner(QMargins frame) const
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return WindowPlacement::Centred(box.size().grownBy(frame), screen) + QPoint(frame.left(), frame.top());
    }

    FakeClock clock;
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

// Where the window manager tells beforehand the frame a window will get,
// the window is placed for it from the start: asked only while the window
// has no frame to measure and is not mapped yet.
TEST(TheToldFrame, PlacesAWindowBeforeItMaps)
{
    struct Case {
        const char *name;
        bool mapped;
        QMargins measured;
        QMargins told;
        QMargins placedFor;
    };
    const QMargins told(1, 20, 1, 5);
    const QMargins measured(4, 24, 4, 4);
    const Case cases[] = {
        {"not mapped, no frame", false, QMargins(), told, told},
        {"not mapped, nothing told", false, QMargins(), QMargins(), QMargins()},
        {"a frame to measure", false, measured, told, measured},
        {"mapped", true, QMargins(), told, QMargins()},
    };
    for (const Case &c : cases) {
        FakeClock clock;
        QWidget box;
        box.setFixedSize(267, 78);
        if (c.mapped) {
            box.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&box)) << c.name;
        }
        auto *placement = new ReportedFrame(&box);
        placement->reported = c.measured;
        placement->told = c.told;
        placement->Place(&WindowPlacement::Centred);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(box.geometry().topLeft(), WindowPlacement::Centred(box.size().grownBy(c.placedFor), screen)
                                                + QPoint(c.placedFor.left(), c.placedFor.top()))
            << c.name;
    }
}

// A window placed for the frame it was told is not placed again when that
// frame comes.
TEST(TheToldFrame, IsNotFollowedAgainWhenItComes)
{
    FakeClock clock;
    QWidget box;
    box.setFixedSize(267, 78);
    auto *placement = new ReportedFrame(&box);
    placement->told = QMargins(1, 20, 1, 5);
    placement->Place(&WindowPlacement::Centred);
    const QPoint placed = box.geometry().topLeft();
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // The window manager frames it as told.
    placement->reported = placement->told;
    clock.Advance(WindowPlacement::kFrameCheckMs);
    EXPECT_EQ(box.geometry().topLeft(), placed);
    EXPECT_TRUE(placement->Watching());
}

// A window manager may frame a box without moving it, so that no word of
// the frame reaches the box: the frame is still found, while it is followed.
TEST_F(FramedBox, AFrameThatComesWithoutAWordIsFollowed)
{
    placement->Place(&WindowPlacement::Centred);
    QCoreApplication::processEvents();
    ASSERT_EQ(box.geometry().topLeft(), CentredClientCorner(QMargins()));

    const QMargins real(1, 20, 1, 1);
    placement->reported = real;
    clock.Advance(WindowPlacement::kFrameCheckMs);
    EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(real));

    // And no longer once the frame has settled.
    clock.Advance(WindowPlacement::kSettledFrameMs);
    ASSERT_FALSE(placement->Watching());
    placement->reported = QMargins(4, 24, 4, 4);
    clock.Advance(10 * WindowPlacement::kFrameCheckMs);
    EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(real));
}

// Once a frame has stayed as it is for a while, the box is the user's to
// move: a later frame leaves it where it is.
TEST_F(FramedBox, IsLeftAloneOnceItsFrameHasSettled)
{
    const QMargins real(1, 20, 1, 1);
    placement->reported = real;
    placement->Place(&WindowPlacement::Centred);
    Report(real);
    clock.Advance(WindowPlacement::kSettledFrameMs - 1);
    EXPECT_TRUE(placement->Watching());
    clock.Advance(1);
    EXPECT_FALSE(placement->Watching());

    box.move(10, 10);
    QCoreApplication::processEvents();
    const QPoint moved = box.geometry().topLeft();
    Report(QMargins(4, 24, 4, 4));
    EXPECT_EQ(box.geometry().topLeft(), moved);
}

// Each new frame starts the while anew: the while of an earlier placement
// ends nothing, and a frame that changes late is still followed.
TEST_F(FramedBox, TheWhileRunsFromTheLastFrame)
{
    placement->Place(&WindowPlacement::Centred);
    QCoreApplication::processEvents();
    clock.Advance(WindowPlacement::kSettledFrameMs - 10);
    const QMargins first(1, 20, 1, 1);
    Report(first);
    ASSERT_EQ(box.geometry().topLeft(), CentredClientCorner(first));
    clock.Advance(20);
    EXPECT_TRUE(placement->Watching()) << "the first placement's while ended the watch";
    const QMargins late(4, 24, 4, 4);
    Report(late);
    EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(late));
    clock.Advance(WindowPlacement::kSettledFrameMs);
    EXPECT_FALSE(placement->Watching());
}

// Without a window manager no frame ever comes: after the same while the box
// is the user's, and a frame that comes later (a window manager started
// since, or one that frames late) leaves it where the user put it.
TEST_F(FramedBox, IsLeftAloneAfterAWhileWithoutAFrame)
{
    placement->Place(&WindowPlacement::Centred);
    QCoreApplication::processEvents();
    clock.Advance(WindowPlacement::kSettledFrameMs);
    EXPECT_FALSE(placement->Watching());
    box.move(10, 10);
    QCoreApplication::processEvents();
    const QPoint moved = box.geometry().topLeft();
    for (int k = 0; k < 3; ++k)
        Report(QMargins(1, 20 + k, 1, 1));
    EXPECT_EQ(box.geometry().topLeft(), moved);
}

// Dragged by the user while its frame is still being watched: it stays where
// the user put it, whatever frame follows.
TEST_F(FramedBox, AWindowTheUserMovedIsNeverMovedBack)
{
    const QMargins real(1, 20, 1, 1);
    placement->reported = real;
    placement->Place(&WindowPlacement::Centred);
    Report(real);
    ASSERT_TRUE(placement->Watching());
    box.move(10, 10);
    QCoreApplication::processEvents();
    const QPoint moved = box.geometry().topLeft();
    EXPECT_FALSE(placement->Watching());
    Report(QMargins(4, 24, 4, 4));
    EXPECT_EQ(box.geometry().topLeft(), moved);
}

// Moved with no button held, the box was moved by the window manager as it
// mapped it (by a placement policy of its own, or reading the position as
// the frame's corner): it is placed again, a bounded number of times.
TEST_F(FramedBox, AMoveByTheWindowManagerIsUndone)
{
    const QPoint placed = CentredUnderAFrameWithNoButtonHeld();
    ASSERT_EQ(box.geometry().topLeft(), placed);
    for (const QPoint by : {QPoint(0, 24), QPoint(-363, 355)}) {
        box.move(box.pos() + by);
        QCoreApplication::processEvents();
        EXPECT_EQ(box.geometry().topLeft(), placed) << by.x() << "," << by.y();
        EXPECT_TRUE(placement->Watching());
    }
    // A window manager that keeps moving it wins in the end.
    for (int k = 0; k < WindowPlacement::kMaxPlacings; ++k) {
        box.move(placed + QPoint(0, 24));
        QCoreApplication::processEvents();
    }
    EXPECT_NE(box.geometry().topLeft(), placed);
    EXPECT_FALSE(placement->Watching());
}

// A window manager that puts a window a pixel off from where it is asked
// (Window Maker, by its frame's border) is made up for: the window is asked
// for a pixel the other way, and stands where its rule says.
TEST_F(FramedBox, AWindowManagersOffsetIsMadeUpFor)
{
    const QPoint placed = CentredUnderAFrameWithNoButtonHeld();
    ASSERT_EQ(box.geometry().topLeft(), placed);
    // The window manager's answer to each request: a pixel right and down.
    box.move(box.pos() + QPoint(1, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.geometry().topLeft(), placed - QPoint(1, 1)) << "not asked for a pixel the other way";
    box.move(box.pos() + QPoint(1, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.geometry().topLeft(), placed);
    EXPECT_TRUE(placement->Watching());
    // A farther move is a placement of the window manager's own: the window
    // is asked for its place again, not for a place farther off.
    box.move(box.pos() + QPoint(40, 30));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.geometry().topLeft(), placed - QPoint(1, 1));
}

// A box placed at each showing follows its frames anew each time, however
// many it followed before.
TEST_F(FramedBox, EachShowingFollowsItsFramesAnew)
{
    placement->PlaceEachShowing(&WindowPlacement::Centred);
    for (int showing = 0; showing < 3; ++showing) {
        SCOPED_TRACE(showing);
        box.hide();
        box.show();
        QCoreApplication::processEvents();
        for (int k = 0; k <= WindowPlacement::kMaxPlacings; ++k) {
            const QMargins frame(1, 20 + k, 1, 1);
            Report(frame);
            if (k < WindowPlacement::kMaxPlacings) {
                EXPECT_EQ(box.geometry().topLeft(), CentredClientCorner(frame)) << k;
            }
        }
        clock.Advance(WindowPlacement::kSettledFrameMs);
    }
}

} // namespace
