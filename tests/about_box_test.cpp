/*
 * Drives the About box through the main window's button, as a user would, and checks its layout,
 * where it appears and how it is hidden. The fixture builds one box per test and hands it to the
 * form, so each showing within a test acts on the same object and its state carries over. That
 * matters because the first showing is placed differently from later ones. Positions are read from
 * the real window, so a test first waits until the box is exposed and active.
 */
#include "widgets/Controls.h"
#include "MainWindowFixture.h"
#include "QtPrinters.h"
#include "ScriptedPrompts.h"
#include "Unit1.h"
#include "Unit2.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

class AboutBoxTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // The base goes first: the form used below comes from it.
        MainWindowFixture::SetUp();
        box = std::make_unique<TAboutBox>();
        form->SetAboutBox(box.get());
    }

    // Waits for exposure and then activation, since a click only asks for the window and the
    // window system answers later through the event loop.
    void showBox()
    {
        form->BitBtn5->click();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        box->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(box.get()));
    }

    // The divisor acts on the height only. On a screen 1080 high, a frame 240 high gets top 420
    // with divisor 2 and 280 with 3. Clamping matters only when the frame is larger than the
    // screen: 200 - 240 halved is -20, which becomes 0.
    QPoint centred(int divisor, bool clamp) const
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QSize outer = box->frameGeometry().size();
        int left = (screen.width() - outer.width()) / 2;
        int top = (screen.height() - outer.height()) / divisor;
        if (clamp) {
            left = std::max(0, left);
            top = std::max(0, top);
        }
        return {left, top};
    }

    // Owned here; the form is given only the raw pointer.
    std::unique_ptr<TAboutBox> box;
};

TEST_F(AboutBoxTest, ControlsAndFrame)
{
    EXPECT_EQ(box->windowTitle(), "About");
    EXPECT_EQ(box->size(), QSize(298, 213));
    // Equal minimum and maximum sizes mean the user cannot resize the box.
    EXPECT_EQ(box->minimumSize(), box->maximumSize());
    EXPECT_FALSE(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(box->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(box->isModal());
    struct Control {
        const char *name;
        QPoint at;
        const char *text;
    };
    // A null text leaves the wording open: such a label only has to be non-empty.
    const Control labels[] = {
        {"ProductName", {88, 16}, "Tarnwick 4"},
        {"Version", {88, 40}, "Version 1.0"},
        {"Copyright", {8, 80}, nullptr},
        {"Comments", {8, 104}, nullptr},
    };
    for (const Control &c : labels) {
        SCOPED_TRACE(c.name);
        auto *label = box->findChild<QLabel *>(c.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget(), box->Panel1);
        EXPECT_EQ(label->pos(), c.at);
        if (c.text) {
            EXPECT_EQ(label->text(), c.text);
        }
        EXPECT_FALSE(label->text().isEmpty());
    }
    EXPECT_EQ(box->Panel1->geometry(), QRect(8, 8, 281, 161));
    EXPECT_EQ(box->ProgramIcon->geometry(), QRect(8, 8, 65, 57));
    EXPECT_TRUE(box->ProgramIcon->hasScaledContents());
    EXPECT_EQ(box->ProgramIcon->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(box->Comments->width(), 249);
    EXPECT_TRUE(box->Comments->wordWrap());
    // One line for the notice, more for the comment.
    EXPECT_LT(box->Copyright->height(), 2 * box->Copyright->fontMetrics().height());
    EXPECT_GE(box->Comments->height(), 2 * box->Comments->fontMetrics().height());
    // Centred across the box: (298 - 75) / 2 gives 111.
    EXPECT_EQ(box->OKButton->geometry(), QRect(111, 180, 75, 25));
    EXPECT_EQ(box->OKButton->text(), "OK");
    EXPECT_TRUE(box->OKButton->isDefault());
}

TEST_F(AboutBoxTest, FirstShowingCentresLaterOnesAtAThird)
{
    showBox();
    EXPECT_EQ(box->frameGeometry().topLeft(), centred(2, true));
    EXPECT_TRUE(box->OKButton->hasFocus());
    box->OKButton->click();
    EXPECT_FALSE(box->isVisible());
    showBox();
    // The same object shown again: now a third of the spare height lies above it, with no
    // clamping.
    EXPECT_EQ(box->frameGeometry().topLeft(), centred(3, false));
}

TEST_F(AboutBoxTest, OverWhileShowingOnlyBringsItToTheFront)
{
    showBox();
    box->move(10, 20);
    // Read back instead of assuming (10, 20), so the test holds even if the window manager adjusts
    // the move.
    const QPoint moved = box->pos();
    // The main window takes the activation first; otherwise the last check would pass without the
    // click doing anything.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->BitBtn5->click();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->pos(), moved);
    EXPECT_TRUE(QTest::qWaitForWindowActive(box.get()));
}

TEST_F(AboutBoxTest, AMinimizedBoxComesBackWhereItWas)
{
    showBox();
    box->move(40, 50);
    const QPoint moved = box->pos();
    // The window manager minimizes it: it is back at once.
    box->setWindowState(box->windowState() | Qt::WindowMinimized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isMinimized(); }));
    EXPECT_EQ(box->pos(), moved);
    // And "Over" brings it back out of a minimized state, raised and active.
    box->setWindowState(box->windowState() | Qt::WindowMinimized);
    form->BitBtn5->click();
    // Checked without waiting, so the box must have left the minimized state when click() returns.
    EXPECT_FALSE(box->isMinimized());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->pos(), moved);
    EXPECT_TRUE(QTest::qWaitForWindowActive(box.get()));
    // A dialog of the main window, for the window manager.
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), form->windowHandle());
}

TEST_F(AboutBoxTest, EnterAndCloseHideItEscapeDoesNot)
{
    showBox();
    // A plain QDialog hides on Escape, so this pins down a deliberate difference.
    QTest::keyClick(box->OKButton, Qt::Key_Escape);
    EXPECT_TRUE(box->isVisible());
    QTest::keyClick(box->OKButton, Qt::Key_Return);
    EXPECT_FALSE(box->isVisible());
    showBox();
    EXPECT_TRUE(box->close());
    EXPECT_FALSE(box->isVisible());
    // Hidden, not gone: it shows again.
    showBox();
    EXPECT_TRUE(box->isVisible());
}

TEST_F(AboutBoxTest, TheMainWindowWorksWhileItIsOpen)
{
    showBox();
    form->Table().SetCell(0, 1, "Jan");
    // Adds a row, 2 to 3, and the next click takes it away again: the open box blocks neither.
    form->BitBtn1->click();
    EXPECT_EQ(form->Table().RowCount(), 3);
    form->BitBtn3->click();
    EXPECT_EQ(form->Table().RowCount(), 2);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(form->IsSaved);
    // Closing the main window does not wait for the box.
    EXPECT_TRUE(form->close());
    // Without this attribute a box left open does not keep Qt from quitting once the main window
    // has closed.
    EXPECT_FALSE(box->testAttribute(Qt::WA_QuitOnClose));
}

} // namespace
