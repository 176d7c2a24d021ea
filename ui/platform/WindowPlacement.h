#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// The frame's width on each side of a window, or null margins while the
// window has no frame or its frame is not complete yet.
QMargins KnownFrameMargins(const QRect &frame, const QRect &client);

// Puts a top-level window's outer corner (frame included) where a rule wants
// it. A window manager frames a window only as it maps it, so its frame size
// is not known when the window is placed before its first showing: the
// window is placed again when the frame is known, and again for each new
// frame while the window manager is still building it.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    // The outer corner for an outer size on the primary screen's rectangle.
    using Rule = std::function<QPoint(QSize outer, QRect screen)>;

    explicit WindowPlacement(QWidget *window);

    void Place(Rule rule);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMargins Margins() const;
    void Apply();
    void Nudge();

    // How long after its first paint a window without a known frame is
    // moved there and back, and how often at most.
    static constexpr int kNudgeDelayMs = 300;
    static constexpr int kMaxNudges = 6;

    QWidget *m_window;
    Rule m_rule;
    QMargins m_placedWith;
    bool m_waitingForFrame = false;
    bool m_nudgeScheduled = false;
    int m_nudges = 0;
};
