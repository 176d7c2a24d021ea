#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// The timers of window placement, replaceable so that tests can run them
// without waiting.
class PlacementClock
{
public:
    virtual ~PlacementClock() = default;
    // Calls then() after ms milliseconds, unless owner is gone by then.
    virtual void After(QObject *owner, int ms, std::function<void()> then) = 0;

    // The clock placements use: the event loop's timers, unless a test put
    // another in place.
    static PlacementClock &Current();
    // Puts clock in place; null for the event loop's again.
    static void Use(PlacementClock *clock);
};

// Puts a top-level window's outer corner (frame included) where a rule wants
// it. A window manager frames a window only as it maps it, so its frame size
// is not known when the window is placed before its first showing, unless
// the window manager tells it when asked (then the window is placed for it
// at once): the window is placed again when the frame is known, and again
// for each new frame while the window manager is still building it. A frame is taken as
// final only once it has stayed unchanged for a while, because a window
// manager may report a frame in steps, and the toolkit may report one
// measured against a size the window held only for a moment. After that
// while, whether or not a frame was ever known (no window manager, or one
// that frames late), the window is left alone; and a window that moves under
// a frame that did not change (the user dragged it) is left alone at once.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    // The outer corner for an outer size on the primary screen's rectangle.
    using Rule = std::function<QPoint(QSize outer, QRect screen)>;
    // Which rectangle of the screen a rule is given: the whole screen, or
    // the part that panels leave free.
    enum class Area { Screen, Free };

    explicit WindowPlacement(QWidget *window);

    void Place(Rule rule, Area area = Area::Screen);
    // The same each time the window is shown, for windows that are not ours
    // to show.
    void PlaceEachShowing(Rule rule, Area area = Area::Screen);

    // The rules of the program's windows.
    // Centred on the area.
    static QPoint Centred(QSize outer, QRect area);
    // The same, the corner kept inside the area where the window is larger.
    static QPoint CentredClamped(QSize outer, QRect area);
    // Centred across, the top at a third of the area's free height.
    static QPoint AtAThird(QSize outer, QRect area);

    // Whether a new frame still moves the window.
    bool Watching() const { return m_watching; }

    bool eventFilter(QObject *watched, QEvent *event) override;

    // How long a frame must stay unchanged to be taken as final (and how
    // long new frames are followed after a placement at all), how often a
    // window is placed again for new frames at most, and how often the frame
    // is looked at while it is followed.
    static constexpr int kSettledFrameMs = 1000;
    static constexpr int kMaxPlacings = 8;
    static constexpr int kFrameCheckMs = 100;
    // The farthest a window manager is taken to put a window off from where
    // it was asked by an offset of its own.
    static constexpr int kMaxOffset = 2;

protected:
    // The window's frame as the window system holds it now.
    virtual QMargins Margins() const;
    // The frame the window manager will give the window, asked of it before
    // the window maps; null margins where it cannot tell.
    virtual QMargins AskedFrame() const;
    // Whether a move that just came may be the user's: a mouse button is
    // held (a drag of the frame), or the window system cannot tell.
    virtual bool UserMayHaveMoved() const;

private:
    void Start();
    // Places the window by the rule for a frame of these margins.
    void Apply(QMargins frame);
    // Starts the while after which the frame is taken as final.
    void AwaitSettling();
    // Places the window again if its frame, as just measured, is known and
    // new.
    void FollowFrame(QMargins frame);
    // Looks at the frame again after a while, for as long as this showing's
    // frames are followed.
    void CheckFrameLater(int showing);
    // The size the window keeps: a window manager may hold a window at
    // another size for a moment while it frames it.
    QSize KeptSize() const;
    bool AtKeptSize() const;

    QWidget *m_window;
    Rule m_rule;
    Area m_area = Area::Screen;
    QMargins m_placedWith;
    // Where the window's client corner was put by the rule, and where it was
    // last asked to go: the rule's place, the window manager's offset made
    // up for.
    QPoint m_placedAt;
    QPoint m_requestedAt;
    QPoint m_correction;
    // Counts placements and showings, so that a timer of an earlier one
    // does nothing.
    int m_placement = 0;
    int m_showing = 0;
    // Placed, and new frames still move the window.
    bool m_watching = false;
    bool m_placeEachShowing = false;
    // Placed, and not painted yet.
    bool m_settling = false;
    int m_placings = 0;
};
