/*
 * Exercises message boxes, contacts file dialogs, window placement rules and the restoring of
 * minimized boxes by driving real Qt widgets and reading back their state. Modal cases go through
 * ExecWith, which queues an action, enters the dialog's own event loop and lets the action press
 * keys or click until the dialog closes; results are mostly checked after that loop has ended.
 * File dialog cases share a fixture with a temporary folder and reach into Qt's widget-based
 * dialog by the object names of its children. Effects that arrive later, such as activation,
 * folder listings and restored windows, are awaited with a time limit.
 */
#include "dialogs/ContactsFileDialog.h"
#include "dialogs/MessageDialog.h"
#include "platform/StayRestored.h"
#include "platform/WindowPlacement.h"
#include "TempDir.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using Answer = Prompts::Answer;

// Runs a modal dialog and acts on it once its loop runs.
void ExecWith(QDialog &dialog, std::function<void()> act)
{
    // The timer must be set before exec(), which blocks. With a delay of 0 it fires as soon as the
    // dialog's loop handles events. Capturing by reference is sound because dialog and act outlive
    // exec(). The action has to end with the dialog closed, since only that lets exec() return.
    QTimer::singleShot(0, &dialog, [&] {
        // Keys are sent to QApplication::focusWidget(), which is null while no window of the
        // application is active, so activation comes before the action.
        dialog.activateWindow();
        (void)QTest::qWaitForWindowActive(&dialog);
        act();
    });
    dialog.exec();
}

// Whether a popup was still open when the watched dialog hid.
struct HideWatch : QObject
{
    // The filter sits on the watched widget itself, so events of its children do not pass through
    // here. Qt drops the filter when this object is destroyed.
    explicit HideWatch(QWidget &watched) { watched.installEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // An event filter runs before the widget handles the event, so the popup is sampled at the
        // moment of hiding and not after later clean-up. If the widget hides more than once, the
        // last time counts.
        if (event->type() == QEvent::Hide) {
            hidden = true;
            popupAtHide = QApplication::activePopupWidget() != nullptr;
        }
        // Returning false passes the event on; true would swallow it and change the behaviour
        // under test.
        return false;
    }

    bool hidden = false;
    bool popupAtHide = false;
};

TEST(MessageDialog, InformationMessageHasTheTitleNoIconAndOK)
{
    MessageDialog box(MessageDialog::Kind::Information, "Opgeslagen!");
    EXPECT_EQ(box.windowTitle(), "Tarnwick 4");
    // An information box has neither icon nor No button, and the accessors report that as null.
    // Code that handles both kinds has to test NoButton() before using it.
    EXPECT_EQ(box.IconLabel(), nullptr);
    EXPECT_EQ(box.NoButton(), nullptr);
    EXPECT_EQ(box.YesButton()->text(), "OK");
    EXPECT_EQ(box.TextLabel()->text(), "Opgeslagen!");
    EXPECT_TRUE(box.isModal());
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(box.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(box.windowFlags() & Qt::WindowCloseButtonHint);
    // The first key closes its box, so each key gets a new one. Return and Escape must both end an
    // information box, whose single button holds the focus from the start.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        MessageDialog again(MessageDialog::Kind::Information, "Opgeslagen!");
        ExecWith(again, [&] {
            EXPECT_TRUE(again.YesButton()->hasFocus());
            QTest::keyClick(QApplication::focusWidget(), key);
        });
        // This runs after exec() has returned; the streamed key tells which pass of the loop
        // failed.
        EXPECT_FALSE(again.isVisible()) << key;
    }
}

TEST(MessageDialog, ConfirmationAnswers)
{
    // One way of answering: the name labels a failure, act performs it inside the box's loop, and
    // answer is what Chosen() must give afterwards.
    struct Case {
        const char *name;
        std::function<void(MessageDialog &)> act;
        Answer answer;
    };
    // Escape and the close box are different answers: Escape means No, while closing the window
    // means Cancel. The letters work both with and without Alt.
    const Case cases[] = {
        {"Enter on the first focus", [](MessageDialog &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); },
         Answer::Yes},
        {"Tab then Enter",
         [](MessageDialog &) {
             // The focus widget is looked up again for the second key, because Tab has moved the
             // focus from Yes to No and Return has to reach the new button.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         Answer::No},
        {"Escape", [](MessageDialog &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, Answer::No},
        {"Y", [](MessageDialog &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y); }, Answer::Yes},
        {"N", [](MessageDialog &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_N); }, Answer::No},
        {"Alt+N", [](MessageDialog &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::AltModifier); },
         Answer::No},
        {"Alt+Y", [](MessageDialog &) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::AltModifier); },
         Answer::Yes},
        {"the close box", [](MessageDialog &box) { box.close(); }, Answer::Cancel},
    };
    for (const Case &c : cases) {
        // Adds the case's name to any failure below, as all the cases share the same expectations.
        SCOPED_TRACE(c.name);
        MessageDialog box(MessageDialog::Kind::Confirmation, "Wijziging opslaan?");
        ExecWith(box, [&] { c.act(box); });
        EXPECT_EQ(box.Chosen(), c.answer);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST(MessageDialog, ConfirmationBoxLooksAsDefined)
{
    MessageDialog box(MessageDialog::Kind::Confirmation, "Wijziging opslaan?");
    EXPECT_EQ(box.windowTitle(), "Confirm");
    ASSERT_NE(box.IconLabel(), nullptr);
    EXPECT_EQ(box.IconLabel()->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(box.YesButton()->text(), "&Yes");
    EXPECT_EQ(box.NoButton()->text(), "&No");
    EXPECT_TRUE(box.YesButton()->isDefault());
    // Positions are read only after show(), when the layout has placed the children.
    box.show();
    // Yes left of No, in one row under the text, the icon left of the text.
    EXPECT_LT(box.YesButton()->x(), box.NoButton()->x());
    EXPECT_EQ(box.YesButton()->y(), box.NoButton()->y());
    // QRect::bottom() is the last row inside the label, y + height - 1, so a greater y means the
    // button starts entirely below the text.
    EXPECT_GT(box.YesButton()->y(), box.TextLabel()->geometry().bottom());
    EXPECT_LT(box.IconLabel()->x(), box.TextLabel()->x());
    // Centred on the screen.
    const QRect screen = box.screen()->geometry();
    // QRect::center() rounds to whole pixels, so an odd and an even size can differ by one even
    // when the box is centred.
    EXPECT_NEAR(box.frameGeometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(box.frameGeometry().center().y(), screen.center().y(), 1);
    box.close();
}

TEST(MessageDialog, LongTextWrapsAtHalfTheScreenWidth)
{
    // The phrase has 19 characters with its trailing space, so the text is 760 characters long,
    // meant to be too wide for one line.
    const QString text = QString("Een heel lange zin ").repeated(40);
    MessageDialog box(MessageDialog::Kind::Information, text);
    box.show();
    const int half = box.screen()->geometry().width() / 2;
    EXPECT_LE(box.TextLabel()->width(), half);
    EXPECT_TRUE(box.TextLabel()->wordWrap());
    // A height above three font heights shows that the text really runs over several lines, beyond
    // the wrap flag being set.
    EXPECT_GT(box.TextLabel()->height(), 3 * box.TextLabel()->fontMetrics().height());
    box.close();

    // Wrapping is on only for text that needs it; a short one keeps its single line.
    MessageDialog shortBox(MessageDialog::Kind::Information, "Opgeslagen!");
    EXPECT_FALSE(shortBox.TextLabel()->wordWrap());
}

TEST(MessageDialog, ErrorBoxIsTheSystemsWithTheStopIcon)
{
    auto box = MakeErrorBox("Stream write error.");
    EXPECT_EQ(box->windowTitle(), "Tarnwick 4");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->text(), "Stream write error.");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->button(QMessageBox::Ok)->text(), "OK");
    // Escape in the error box counts as pressing OK, its only button.
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Ok));
}

// A box is wide enough for its caption beside the frame's buttons, however
// short its text.
TEST(MessageDialog, BoxesAreAtLeastTwoHundredPixelsWide)
{
    for (const auto kind : {MessageDialog::Kind::Information, MessageDialog::Kind::Confirmation}) {
        MessageDialog box(kind, "Ja");
        ExecWith(box, [&] {
            EXPECT_GE(box.width(), MessageDialog::kMinimumWidth);
            // The buttons stay centred under the text.
            const QPushButton *last = box.NoButton() ? box.NoButton() : box.YesButton();
            // The row runs from Yes to the last button, which is Yes itself in an information box.
            // QRect::right() is left + width - 1, hence the extra - 1: in a box 200 wide, a row
            // from 60 to 139 leaves 200 - 139 - 1 = 60 on the right, equal to the left. One pixel
            // of rounding is allowed.
            EXPECT_NEAR(box.YesButton()->geometry().left(), box.width() - last->geometry().right() - 1, 1);
            box.YesButton()->click();
        });
    }
}

// A box whose text is short is exactly as wide as the caption needs.
TEST(MessageDialog, AShortBoxIsTwoHundredPixelsWide)
{
    for (const auto kind : {MessageDialog::Kind::Information, MessageDialog::Kind::Confirmation}) {
        MessageDialog box(kind, "Ja");
        ExecWith(box, [&] {
            // Equality is stricter than the lower bound in the test above: it also fails if a
            // short text makes the box wider than the minimum.
            EXPECT_EQ(box.width(), MessageDialog::kMinimumWidth);
            box.YesButton()->click();
        });
    }
}

// A box whose window the window manager minimizes along with it brings
// that window back too, and stays in front of it.
TEST(MessageDialog, AMinimizedBoxBringsBackItsMinimizedWindow)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The box gets the window as its parent, which ties the two together as owner and dialog.
    MessageDialog box(MessageDialog::Kind::Confirmation, "Wijziging opslaan?", &window);
    ExecWith(box, [&] {
        // The window goes first and the box follows, as when a window manager takes both down.
        // Or-ing in the flag keeps the other state bits.
        window.setWindowState(window.windowState() | Qt::WindowMinimized);
        box.setWindowState(box.windowState() | Qt::WindowMinimized);
        // Restoring needs events to be handled, so qWaitFor keeps the loop running until the box
        // is both back and active; only then is the owner looked at.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !box.isMinimized() && box.isActiveWindow(); }));
        EXPECT_FALSE(window.isMinimized());
        box.NoButton()->click();
    });
}

// A modal box that the window manager minimizes is back at once, where it
// was, and active.
TEST(MessageDialog, AMinimizedBoxComesBackAtOnce)
{
    MessageDialog box(MessageDialog::Kind::Confirmation, "Wijziging opslaan?");
    ExecWith(box, [&] {
        // The position is taken before minimizing, to show that the box returns to the same spot
        // and is not placed anew.
        const QPoint where = box.pos();
        box.setWindowState(box.windowState() | Qt::WindowMinimized);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !box.isMinimized() && box.isActiveWindow(); }));
        EXPECT_EQ(box.pos(), where);
        box.NoButton()->click();
    });
    EXPECT_EQ(box.Chosen(), Prompts::Answer::No);
}

// Boxes are centred on the screen, file dialogs centred across with their
// top at a third of the free height, both by their outer frame.
TEST(WindowPlacementRules, OuterCornersOfTheRules)
{
    const QRect screen(0, 0, 1024, 768);
    const QRect free(0, 30, 1024, 738);
    // Half the free space on each side: (1024 - 222) / 2 = 401 and (768 - 124) / 2 = 322.
    EXPECT_EQ(WindowPlacement::Centred(QSize(222, 124), screen), QPoint(401, 322));
    // Across it is (1024 - 602) / 2 = 211. Down, a third of the free height is (738 - 445) / 3 =
    // 97 after integer division, added to the area's own top of 30.
    EXPECT_EQ(WindowPlacement::AtAThird(QSize(602, 445), free), QPoint(211, 30 + 97));
    // Larger than the area: nothing is clamped.
    EXPECT_EQ(WindowPlacement::Centred(QSize(1100, 800), screen), QPoint(-38, -16));
}

class FileDialogTest : public ::testing::Test
{
protected:
    static QStringList comboItems(QFileDialog &dialog)
    {
        // The list stays empty when the combo box is not found, so the comparison in the calling
        // test fails instead of crashing on a null pointer.
        QStringList items;
        auto *combo = dialog.findChild<QComboBox *>("fileTypeCombo");
        for (int i = 0; combo && i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }

    // GoogleTest builds a new fixture object for each test, so files written by one test are not
    // seen by another.
    TempDir dir;
};

// The dialogs keep nothing between runs: the settings Qt's dialogs keep
// their history and last folder in go nowhere, and none are read back.
TEST_F(FileDialogTest, DialogsKeepNoStateBetweenRuns)
{
    // Both kinds are opened, closed and destroyed before the settings are examined, because Qt's
    // file dialog saves its state as it goes away.
    for (const auto kind : {ContactsFileDialog::Kind::Load, ContactsFileDialog::Kind::Save}) {
        ContactsFileDialog dialog(kind);
        dialog.setDirectory(QString::fromStdString(dir.Path()));
        ExecWith(dialog, [&] { dialog.reject(); });
    }
    for (const auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
        QSettings settings(scope, QStringLiteral("QtProject"));
        // Nothing can be created below /dev/null, as it is a device and not a folder, so a
        // settings file with such a path can never be written.
        EXPECT_TRUE(settings.fileName().startsWith("/dev/null/")) << settings.fileName().toStdString();
        EXPECT_TRUE(settings.allKeys().isEmpty());
    }
}

TEST_F(FileDialogTest, LoadDialogSettings)
{
    ContactsFileDialog dialog(ContactsFileDialog::Kind::Load);
    EXPECT_EQ(dialog.windowTitle(), "Selecteer een CSV bestand");
    // The tests look up children such as fileTypeCombo and fileNameEdit, which exist only in Qt's
    // own widget dialog and not in a native one.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(comboItems(dialog), ContactsFileDialog::FilterNames());
    EXPECT_EQ(ContactsFileDialog::FilterNames(),
              (QStringList{"Komma gescheiden bestand (CSV)", "Alle Bestanden"}));
    EXPECT_EQ(dialog.selectedNameFilter(), comboItems(dialog).first());
    EXPECT_TRUE(dialog.defaultSuffix().isEmpty());
    ASSERT_NE(dialog.ReadOnlyBox(), nullptr);
    dialog.show();
    EXPECT_TRUE(dialog.ReadOnlyBox()->isVisible());
    // Equal minimum and maximum sizes make the load dialog fixed in size; the save dialog, tested
    // below, can be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    const QRect area = dialog.screen()->availableGeometry();
    // The same rule as WindowPlacement::AtAThird, here on a live dialog: the available area leaves
    // out panels, and the outer frame is measured, title bar included.
    EXPECT_EQ(dialog.frameGeometry().x(), area.x() + (area.width() - dialog.frameGeometry().width()) / 2);
    EXPECT_EQ(dialog.frameGeometry().y(), area.y() + (area.height() - dialog.frameGeometry().height()) / 3);
    dialog.close();
}

TEST_F(FileDialogTest, SaveDialogSettings)
{
    ContactsFileDialog dialog(ContactsFileDialog::Kind::Save);
    EXPECT_EQ(dialog.windowTitle(), "CSV bestand opslaan");
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), "csv");
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(comboItems(dialog), ContactsFileDialog::FilterNames());
    EXPECT_EQ(dialog.ReadOnlyBox(), nullptr);
    dialog.show();
    EXPECT_NE(dialog.minimumSize(), dialog.maximumSize());
    dialog.close();
}

TEST_F(FileDialogTest, CsvFilterMatchesEveryLetterCase)
{
    // Three names end in the extension in different letter case; d.txt lacks it and e.csvx merely
    // starts like it, so three files must remain.
    for (const char *name : {"a.csv", "B.CSV", "c.Csv", "d.txt", "e.csvx"})
        WriteBytes(dir.File(name), "x");
    ContactsFileDialog dialog(ContactsFileDialog::Kind::Load);
    dialog.setDirectory(QString::fromStdString(dir.Path()));
    dialog.show();
    auto *list = dialog.findChild<QListView *>("listView");
    ASSERT_NE(list, nullptr);
    // Reads the names below the list's root index, thus what the view offers after filtering, and
    // sorts them so that the order of loading does not matter.
    auto shown = [&] {
        QStringList names;
        for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
            names << list->model()->index(r, 0, list->rootIndex()).data().toString();
        names.sort();
        return names;
    };
    // Qt's file system model fills in the background, so the rows are polled for up to five
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown().size() == 3; }, 5000)) << shown().join(' ').toStdString();
    // QStringList::sort() compares case-sensitively by default, which puts the capital B before
    // the small a.
    EXPECT_EQ(shown(), (QStringList{"B.CSV", "a.csv", "c.Csv"}));
    dialog.close();
}

TEST_F(FileDialogTest, SaveAddsTheExtensionAndAsksNothingBeforeReplacing)
{
    WriteBytes(dir.File("old.csv"), "x");
    // Typed name and expected file: "book" has no extension and gains .csv, while "old.csv" keeps
    // its name without a second one and already exists on disk, so it covers replacing.
    const std::pair<const char *, const char *> cases[] = {{"book", "book.csv"}, {"old.csv", "old.csv"}};
    for (const auto &names : cases) {
        const char *typed = names.first;
        const char *chosen = names.second;
        ContactsFileDialog dialog(ContactsFileDialog::Kind::Save);
        dialog.setDirectory(QString::fromStdString(dir.Path()));
        ExecWith(dialog, [&] {
            auto *name = dialog.findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setFocus();
            QTest::keyClicks(name, typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        // An overwrite question would have run a loop of its own inside the Return key; being
        // accepted straight away shows that none was asked.
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << typed;
        EXPECT_EQ(dialog.selectedFiles(), QStringList{QString::fromStdString(dir.File(chosen))});
    }
}

TEST_F(FileDialogTest, LoadRefusesAMissingFileAndStaysOpen)
{
    ContactsFileDialog dialog(ContactsFileDialog::Kind::Load);
    dialog.setDirectory(QString::fromStdString(dir.Path()));
    bool warned = false;
    bool stillOpen = false;
    ExecWith(dialog, [&] {
        // The dialog's warning runs a loop of its own: answer it from there.
        QTimer::singleShot(100, &dialog, [&] {
            // The active modal widget is the warning once it is up. If it is anything else the
            // cast gives null, and warned stays false for the check at the end.
            if (auto *warning = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                warned = true;
                warning->accept();
            }
        });
        auto *name = dialog.findChild<QLineEdit *>("fileNameEdit");
        QTest::keyClicks(name, "missing.csv");
        // This call returns only after the warning has been answered, because the warning's loop
        // runs inside the key press. That is why the timer is armed beforehand.
        QTest::keyClick(name, Qt::Key_Return);
        // Sampled before reject() closes the dialog, which in turn is needed to end exec().
        stillOpen = dialog.isVisible();
        dialog.reject();
    });
    EXPECT_TRUE(warned);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// Typing a folder and Enter opens the name field's completion list on the
// folder's contents; an open list holds the mouse, so it must be gone by the
// time the dialog is, or the next click in the main window only closes it.
TEST_F(FileDialogTest, CompletionListClosesWithTheDialog)
{
    WriteBytes(dir.File("book.csv"), "x");
    for (auto kind : {ContactsFileDialog::Kind::Load, ContactsFileDialog::Kind::Save}) {
        ContactsFileDialog dialog(kind);
        // Declared after the dialog, the watch is destroyed first and so never outlives the widget
        // it filters.
        HideWatch watch(dialog);
        bool listWasOpen = false;
        ExecWith(dialog, [&] {
            auto *name = dialog.findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            // Keys go where the user's would: to the list while it is open.
            auto target = [&]() -> QWidget * {
                // Evaluated anew for each call, since the list may open or close between two of
                // them.
                QWidget *popup = QApplication::activePopupWidget();
                return popup ? popup : name;
            };
            QTest::keyClicks(target(), QString::fromStdString(dir.Path()) + "/");
            QTest::keyClick(target(), Qt::Key_Return);
            // The folder is listed in the background, so the list may take a while to open. The
            // result is kept, because without an open list the later popup check would prove
            // nothing.
            listWasOpen = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 3000);
            // The field already holds the folder and a slash, so this completes the full path of
            // the file, and the next Return accepts it.
            QTest::keyClicks(target(), "book.csv");
            QTest::keyClick(target(), Qt::Key_Return);
        });
        EXPECT_TRUE(listWasOpen) << "the list never opened: nothing was tested";
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.selectedFiles(), QStringList{QString::fromStdString(dir.File("book.csv"))});
        // Confirms that the filter saw the dialog hide; otherwise popupAtHide would be false
        // merely from its initial value.
        EXPECT_TRUE(watch.hidden);
        EXPECT_FALSE(watch.popupAtHide);
    }
}

} // namespace

namespace {

// A window that brings back the box waiting for an answer in it, as the
// main window does.
class BoxOwner : public QWidget
{
protected:
    bool event(QEvent *event) override
    {
        // The helper sees the event first, and its outcome does not replace normal handling:
        // QWidget::event still gets the event and supplies the return value.
        StayRestored::BringBackTheModalBox(this, event);
        return QWidget::event(event);
    }
};

// Brought to the front, the window brings the box that waits for an answer
// back in front of it, also from a minimized state; anything else that
// comes to the window leaves the box as it is.
TEST(AWaitingBox, ComesBackAsItsWindowComesToTheFront)
{
    BoxOwner owner;
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QDialog box(&owner);
    // Modal with show() instead of exec() blocks input to the owner but returns at once, so the
    // test can go on step by step.
    box.setModal(true);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    ASSERT_EQ(QApplication::activeModalWidget(), &box);
    box.showMinimized();
    QCoreApplication::processEvents();
    // The rest means something only if the box really is minimized at this point, hence an
    // assertion that stops the test.
    ASSERT_TRUE(box.isMinimized());

    // An arbitrary event that is no activation; sendEvent delivers it directly to BoxOwner::event
    // before returning.
    QEvent other(QEvent::WindowIconChange);
    QCoreApplication::sendEvent(&owner, &other);
    // Leaves time for a restore that was merely queued to show itself before the box is checked.
    QTest::qWait(20);
    EXPECT_TRUE(box.isMinimized()) << "brought back by an event that was no activation";

    QEvent activated(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&owner, &activated);
    // The box may come back after sendEvent has returned, so it gets up to a second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box.isMinimized() && box.isVisible(); }, 1000));
}

} // namespace
