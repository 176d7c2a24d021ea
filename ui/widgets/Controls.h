#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QWidget>

// A panel without caption in the window's colour, with a single raised
// bevel, a double one (outer and inner raised), or a lowered outer and a
// raised inner bevel.
class BevelPanel : public QWidget
{
    Q_OBJECT

public:
    enum class Bevel { Single, Double, LoweredRaised };

    BevelPanel(Bevel bevel, QWidget *parent = nullptr);


protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Bevel m_bevel;
};

// A command button with an optional 16 x 16 image left of its caption. Every
// such button is a default button: Enter clicks it while it has the focus,
// and it shows the heavier default frame as the window decides. Arrow keys
// move to the previous or next button of the same bar, wrapping around.
class GlyphButton : public QPushButton
{
    Q_OBJECT

public:
    GlyphButton(const QString &caption, const QIcon &glyph, QWidget *parent);

    // How far inside the button its focus rectangle runs.
    static constexpr int kFocusInset = 4;

    // Whether Enter presses this button now, as the window decides: what
    // assistive technology hears as the default button.
    bool EnterPresses() const { return m_enterPresses; }
    void SetEnterPresses(bool presses);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void FocusSibling(int step);

    bool m_enterPresses = false;
};

// A group box drawn as a classic etched frame with its caption set into the
// top edge.
class CaptionFrame : public QGroupBox
{
    Q_OBJECT

public:
    CaptionFrame(const QString &caption, QWidget *parent = nullptr) : QGroupBox(caption, parent) {}

protected:
    void paintEvent(QPaintEvent *event) override;
};
