// What a screen reader gets of the grid over AT-SPI, asked over the bus as
// a reader asks: each cell's place, spans, column header and table, and the
// grid's children as far as they are shown.

#include "LookWhileHeld.h"
#include "MainWindowFixture.h"
#include "Seams.h"
#include "TempDir.h"
#include "Unit1.h"
#include "WorkGate.h"
#include "platform/AtSpiTableCells.h"
#include "postcode_field.h"
#include "widgets/ContactGrid.h"
#include "widgets/Controls.h"
#include "widgets/PlainField.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QTimer>
#include <QDBusVariant>
#include <QTest>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr char kCellInterface[] = "org.a11y.atspi.TableCell";
constexpr int kRoleApplication = 75;
constexpr int kRoleTable = 55;
constexpr int kRoleTableCell = 56;
constexpr int kRoleColumnHeader = 57;

// An object on the bus, as a reader names it.
struct Ref
{
    QString service;
    QString path;
    bool operator==(const Ref &other) const { return service == other.service && path == other.path; }
};

Ref RefFrom(const QDBusArgument &argument)
{
    Ref ref;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> ref.service >> path;
    argument.endStructure();
    ref.path = path.path();
    return ref;
}

QList<Ref> RefsFrom(const QDBusArgument &argument)
{
    QList<Ref> refs;
    argument.beginArray();
    while (!argument.atEnd())
        refs.append(RefFrom(argument));
    argument.endArray();
    return refs;
}

// A reader on the accessibility bus: it calls the program's objects and
// waits for the answer while the program's event loop runs.
class Reader
{
public:
    Reader() : m_bus(QDBusConnection::connectToBus(AccessibilityBus(), "reader")) {}
    ~Reader() { QDBusConnection::disconnectFromBus("reader"); }

    // The reply of a call, or an error message.
    QDBusMessage Call(const Ref &object, const char *interface, const char *member, const QVariantList &args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path, QLatin1String(interface),
                                                           QLatin1String(member));
        call.setArguments(args);
        return m_bus.call(call, QDBus::BlockWithGui, 5000);
    }
    QDBusPendingCall CallLater(const Ref &object, const char *interface, const char *member, const QVariantList &args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(object.service, object.path, QLatin1String(interface),
                                                           QLatin1String(member));
        call.setArguments(args);
        return m_bus.asyncCall(call, 10000);
    }
    // The index of the action of that name, as a reader finds it.
    int ActionIndex(const Ref &object, const QString &name)
    {
        const QDBusMessage reply = Call(object, "org.a11y.atspi.Action", "GetActions");
        if (reply.arguments().isEmpty())
            return -1;
        const QDBusArgument actions = reply.arguments().first().value<QDBusArgument>();
        actions.beginArray();
        for (int i = 0; !actions.atEnd(); ++i) {
            QString action;
            QString description;
            QString keys;
            actions.beginStructure();
            actions >> action >> description >> keys;
            actions.endStructure();
            if (action == name)
                return i;
        }
        return -1;
    }
    QVariant Property(const Ref &object, const char *interface, const char *name)
    {
        const QDBusMessage reply = Call(object, "org.freedesktop.DBus.Properties", "Get",
                                        {QLatin1String(interface), QLatin1String(name)});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QString Name(const Ref &object)
    {
        return Property(object, "org.a11y.atspi.Accessible", "Name").toString();
    }
    int Role(const Ref &object)
    {
        const QDBusMessage reply = Call(object, "org.a11y.atspi.Accessible", "GetRole");
        return reply.arguments().isEmpty() ? -1 : reply.arguments().first().toInt();
    }
    QStringList Interfaces(const Ref &object)
    {
        const QDBusMessage reply = Call(object, "org.a11y.atspi.Accessible", "GetInterfaces");
        return reply.arguments().isEmpty() ? QStringList() : reply.arguments().first().toStringList();
    }

private:
    // The accessibility bus's address, as the session bus tells it.
    static QString AccessibilityBus()
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), QDBus::BlockWithGui, 10000);
        return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    }

    QDBusConnection m_bus;
};

const QString kInvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes.");

// The main window with a book of contacts, as a screen reader meets it.
class ScreenReaderTest : public MainWindowFixture
{
protected:
    static constexpr int kContacts = 1000;

    void SetUp() override
    {
        if (!VELQUORN_ATSPI_TABLE_CELLS)
            GTEST_SKIP() << TableCellsOverAtSpiMissing().toStdString();
        MainWindowFixture::SetUp();
        auto &table = form->Table();
        table.SetRowCount(kContacts + 1);
        for (int r = 1; r <= kContacts; ++r)
            for (int c = 0; c < 7; ++c)
                table.SetCell(c, r, std::string(contacts::TContactTable::ColumnTitles[c]) + std::to_string(r - 1));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(form->StringGrid1);
        ASSERT_NE(accessible, nullptr);
        grid.path = QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(accessible));
        // The bridge comes up from the event loop once accessibility is on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                grid.service = QDBusConnection(QStringLiteral("a11y")).baseService();
                return !grid.service.isEmpty() && reader.Role(grid) == kRoleTable;
            },
            10000))
            << "the grid is not on the accessibility bus: " << grid.service.toStdString() << " "
            << QAccessible::isActive();
    }

    // A control of the window, as a reader finds it on the bus.
    Ref RefOf(QWidget *widget) const
    {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        return Ref{grid.service,
                   QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(accessible))};
    }

    // The postcode field with the focus and "12" typed: a postcode not done.
    void StartAPostcode()
    {
        form->MaskEdit1->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(form->MaskEdit1->hasFocus());
        QTest::keyClicks(form->MaskEdit1, "12");
        prompts.errors.clear();
    }

    // Whether the reader has the call's answer while the refusal's box is
    // open, the box kept open up to 3 s, as for a person.
    bool AnsweredWhileTheBoxIsOpen(const QDBusPendingCall &call)
    {
        bool answered = false;
        prompts.onError = [&] { answered = QTest::qWaitFor([&] { return call.isFinished(); }, 3000); };
        const bool opened = QTest::qWaitFor([&] { return !prompts.errors.isEmpty(); }, 5000);
        prompts.onError = nullptr;
        return opened && answered;
    }

    // A reader's call refused by the focus rule of a click: answered (no)
    // while the refusal's box is open, the box the postcode's, the focus
    // kept in the postcode field.
    void ExpectRefusedByTheFocusRule(const QDBusPendingCall &call)
    {
        EXPECT_TRUE(AnsweredWhileTheBoxIsOpen(call)) << "the box opened inside the call";
        const QDBusPendingReply<bool> reply = call;
        ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
        EXPECT_FALSE(reply.value());
        EXPECT_EQ(prompts.errors, QStringList{kInvalidInput});
        EXPECT_TRUE(form->MaskEdit1->hasFocus());
    }

    Reader reader;
    Ref grid;
};

} // namespace

// The cells are served by reaching into Qt's own bridge: its connection's
// name, the paths of its objects, one virtual object that takes all their
// messages. A Qt whose bridge is laid out otherwise fails here, saying how.
TEST_F(ScreenReaderTest, QtsBridgeIsTheOneTheCellsWereWrittenFor)
{
    EXPECT_TRUE(QTest::qWaitFor([] { return TableCellsOverAtSpiMissing().isEmpty(); }, 5000))
        << TableCellsOverAtSpiMissing().toStdString();
    // The application's root, whose path names no object of the program's,
    // is still Qt's to answer.
    EXPECT_EQ(reader.Role(Ref{grid.service, QStringLiteral("/org/a11y/atspi/accessible/root")}), kRoleApplication);
    // An object's path is the bridge's prefix and the object's unique id.
    EXPECT_EQ(reader.Name(RefOf(form->BitBtn1)), form->BitBtn1->accessibleName());
    // And the messages for a cell come here first.
    const QDBusMessage found = reader.Call(grid, "org.a11y.atspi.Table", "GetAccessibleAt", {0, 0});
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    EXPECT_TRUE(reader.Interfaces(RefFrom(found.arguments().first().value<QDBusArgument>()))
                    .contains(QLatin1String(kCellInterface)));
}

// Anywhere in the book, a cell found as a reader finds it (the table's cell
// at a row and column) says where it is, how far it spans, what heads its
// column and which table it is of.
TEST_F(ScreenReaderTest, ACellTellsItsPlaceSpansHeaderAndTable)
{
    struct Case {
        int row;
        int column;
        const char *header;
    };
    const Case cases[] = {
        {0, 0, "Voornaam"},
        {kContacts / 2, 3, "Woonplaats"},
        {kContacts - 1, 6, "Emailadres"},
        {7, 4, "Postcode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + ", column " + std::to_string(c.column));
        const QDBusMessage found = reader.Call(grid, "org.a11y.atspi.Table", "GetAccessibleAt", {c.row, c.column});
        ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
        const Ref cell = RefFrom(found.arguments().first().value<QDBusArgument>());
        EXPECT_EQ(reader.Role(cell), kRoleTableCell);
        EXPECT_EQ(reader.Name(cell).toStdString(), c.header + std::to_string(c.row));
        EXPECT_TRUE(reader.Interfaces(cell).contains(QLatin1String(kCellInterface))) << "no TableCell interface";

        // The position is (row, column).
        const QDBusArgument position = reader.Property(cell, kCellInterface, "Position").value<QDBusArgument>();
        int row = -1;
        int column = -1;
        position.beginStructure();
        position >> row >> column;
        position.endStructure();
        EXPECT_EQ(std::make_pair(row, column), std::make_pair(c.row, c.column));
        EXPECT_EQ(reader.Property(cell, kCellInterface, "RowSpan").toInt(), 1);
        EXPECT_EQ(reader.Property(cell, kCellInterface, "ColumnSpan").toInt(), 1);
        const QDBusMessage span = reader.Call(cell, kCellInterface, "GetRowColumnSpan");
        ASSERT_EQ(span.arguments().size(), 4) << span.errorMessage().toStdString();
        EXPECT_EQ(span.arguments(), (QVariantList{c.row, c.column, 1, 1}));

        const QDBusMessage headers = reader.Call(cell, kCellInterface, "GetColumnHeaderCells");
        ASSERT_EQ(headers.type(), QDBusMessage::ReplyMessage) << headers.errorMessage().toStdString();
        const QList<Ref> heads = RefsFrom(headers.arguments().first().value<QDBusArgument>());
        ASSERT_EQ(heads.size(), 1);
        EXPECT_EQ(reader.Role(heads.first()), kRoleColumnHeader);
        EXPECT_EQ(reader.Name(heads.first()).toStdString(), c.header);
        const QDBusMessage rowHeaders = reader.Call(cell, kCellInterface, "GetRowHeaderCells");
        EXPECT_TRUE(RefsFrom(rowHeaders.arguments().first().value<QDBusArgument>()).isEmpty());

        const Ref table = RefFrom(reader.Property(cell, kCellInterface, "Table").value<QDBusArgument>());
        EXPECT_TRUE(table == grid) << table.path.toStdString();

        // All of it at once, as a reader caches a cell.
        const QDBusMessage all = reader.Call(cell, "org.freedesktop.DBus.Properties", "GetAll", {kCellInterface});
        ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
        QVariantMap properties;
        all.arguments().first().value<QDBusArgument>() >> properties;
        EXPECT_EQ(properties.value("RowSpan").toInt(), 1);
        EXPECT_EQ(properties.value("ColumnSpan").toInt(), 1);
        EXPECT_TRUE(properties.contains("Position") && properties.contains("Table"));
    }
}

// A header and the grid itself are no table cells: they keep the bridge's
// own answers.
TEST_F(ScreenReaderTest, OnlyCellsAreTableCells)
{
    EXPECT_FALSE(reader.Interfaces(grid).contains(QLatin1String(kCellInterface)));
    const QDBusMessage headers = reader.Call(
        RefFrom(reader.Call(grid, "org.a11y.atspi.Table", "GetAccessibleAt", {0, 0}).arguments().first()
                    .value<QDBusArgument>()),
        kCellInterface, "GetColumnHeaderCells");
    const Ref header = RefsFrom(headers.arguments().first().value<QDBusArgument>()).first();
    EXPECT_FALSE(reader.Interfaces(header).contains(QLatin1String(kCellInterface)));
    EXPECT_NE(reader.Call(header, kCellInterface, "GetRowColumnSpan").type(), QDBusMessage::ReplyMessage);
}

// The grid lists the cells a sighted user sees, not the whole book: a book
// of millions of rows would otherwise be listed cell by cell in one reply.
TEST_F(ScreenReaderTest, TheGridListsItsShownCells)
{
    const QDBusMessage reply = reader.Call(grid, "org.a11y.atspi.Accessible", "GetChildren");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QList<Ref> children = RefsFrom(reply.arguments().first().value<QDBusArgument>());
    ASSERT_GT(children.size(), 7);
    EXPECT_LT(children.size(), 7 * 100);
    // The column headers first, then the rows on screen from the top.
    EXPECT_EQ(reader.Role(children.first()), kRoleColumnHeader);
    EXPECT_EQ(reader.Name(children.first()).toStdString(), "Voornaam");
    EXPECT_EQ(reader.Role(children[7]), kRoleTableCell);
    EXPECT_EQ(reader.Name(children[7]).toStdString(), "Voornaam0");
}

// A reader's press of a button obeys the rule of a click: while the postcode
// field holds a postcode not done, the press is answered at once, the focus
// stays, the command does not run, and the box comes after the answer.
TEST_F(ScreenReaderTest, APressKeepsTheRuleOfAClick)
{
    form->Edit1->setText("Jan");
    form->Edit2->setText("Jansen");
    form->Edit3->setText("Dorpsstraat 1");
    form->Edit4->setText("Utrecht");
    const Ref save = RefOf(form->BitBtn4);
    const int press = reader.ActionIndex(save, QStringLiteral("Press"));
    ASSERT_GE(press, 0);
    StartAPostcode();
    const std::string before = form->Table().GetCell(4, 1);

    const QDBusPendingCall pressed = reader.CallLater(save, "org.a11y.atspi.Action", "DoAction", {press});
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedByTheFocusRule(pressed));
    EXPECT_EQ(form->Table().GetCell(4, 1), before) << "the commit ran";
    EXPECT_FALSE(form->IsSaved && form->Table().GetCell(0, 1) == "Jan");

    // An action the button does not have is answered too, and does nothing.
    prompts.errors.clear();
    QDBusPendingCall unknown = reader.CallLater(save, "org.a11y.atspi.Action", "DoAction", {99});
    EXPECT_TRUE(QTest::qWaitFor([&] { return unknown.isFinished(); }, 3000)) << "no answer";
    EXPECT_EQ(form->Table().GetCell(4, 1), before);

    // With the postcode done, the press commits.
    QTest::keyClicks(form->MaskEdit1, "34AB");
    const QDBusMessage done = reader.Call(save, "org.a11y.atspi.Action", "DoAction", {press});
    EXPECT_EQ(done.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table().GetCell(4, 1) == "1234 AB"; }, 2000))
        << form->Table().GetCell(4, 1);
}

// A reader's focus move keeps the same rule, and its call is answered at
// once instead of waiting for the box to be closed.
TEST_F(ScreenReaderTest, AFocusMoveKeepsTheRuleOfAClick)
{
    StartAPostcode();
    const Ref other = RefOf(form->Edit1);
    const QDBusPendingCall grab = reader.CallLater(other, "org.a11y.atspi.Component", "GrabFocus");
    ASSERT_NO_FATAL_FAILURE(ExpectRefusedByTheFocusRule(grab));

    // The grid's rows are no way around it.
    prompts.errors.clear();
    const int focus = reader.ActionIndex(RefOf(form->StringGrid1), QStringLiteral("SetFocus"));
    if (focus >= 0) {
        reader.Call(RefOf(form->StringGrid1), "org.a11y.atspi.Action", "DoAction", {focus});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !prompts.errors.isEmpty(); }, 2000));
        EXPECT_TRUE(form->MaskEdit1->hasFocus());
    }

    // Where the field may be left, the focus goes.
    QTest::keyClick(form->MaskEdit1, Qt::Key_Escape);
    prompts.errors.clear();
    const QDBusMessage moved = reader.Call(other, "org.a11y.atspi.Component", "GrabFocus");
    EXPECT_EQ(moved.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Edit1->hasFocus(); }, 2000));
    EXPECT_TRUE(prompts.errors.isEmpty());
}

// While a load runs, a reader's press waits, as a click does, and so do its
// other changes (a caret moved, a row selected): they are answered and done
// once the load is done. Its questions are answered meanwhile.
TEST_F(ScreenReaderTest, APressWaitsForALoad)
{
    TempDir dir;
    const std::string book = dir.File("book.csv");
    WriteBytes(book, "h\r\nPiet,Puk\r\nKees,Bos\r\n");
    const ScopedHeldWork held;
    const Ref about = RefOf(form->BitBtn1);
    const int press = reader.ActionIndex(about, QStringLiteral("Press"));
    ASSERT_GE(press, 0);
    QDBusPendingCall pressed = reader.CallLater(about, "org.a11y.atspi.Action", "GetActions");
    // Meanwhile a question is answered; a caret moved, a row selected wait.
    QDBusPendingCall question = pressed;
    QDBusPendingCall caret = pressed;
    QDBusPendingCall selection = pressed;
    bool questionAnswered = false;
    bool caretAnswered = true;
    bool selectionAnswered = true;
    bool answeredDuring = true;
    int rowsDuring = -1;
    LookWhileHeld look(
        30,
        [&] {
            pressed = reader.CallLater(about, "org.a11y.atspi.Action", "DoAction", {press});
            question = reader.CallLater(grid, "org.a11y.atspi.Accessible", "GetRole");
            caret = reader.CallLater(RefOf(form->Edit1), "org.a11y.atspi.Text", "SetCaretOffset", {1});
            selection = reader.CallLater(grid, "org.a11y.atspi.Table", "AddRowSelection", {0});
        },
        [&] {
            answeredDuring = pressed.isFinished();
            questionAnswered = question.isFinished();
            caretAnswered = caret.isFinished();
            selectionAnswered = selection.isFinished();
            rowsDuring = form->Table().RowCount();
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.isFinished(); }, 2000));
    const int rowsBefore = form->Table().RowCount();
    look.Start();
    prompts.loadNames = {QString::fromStdString(book)};
    form->BitBtn6->click();
    look.Done();
    EXPECT_FALSE(answeredDuring) << "the press was answered while the load ran";
    EXPECT_TRUE(questionAnswered) << "a question waited for the load";
    EXPECT_FALSE(caretAnswered) << "a caret was moved while the load ran";
    EXPECT_FALSE(selectionAnswered) << "a row was selected while the load ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return caret.isFinished() && selection.isFinished(); }, 3000));
    EXPECT_EQ(rowsDuring, rowsBefore);
    // Then the press is done, on the book loaded: a new row after its two.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.isFinished(); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table().RowCount() == 4; }, 2000))
        << form->Table().RowCount();
}

// Keys typed while a load runs wait for it, as they did while the load held
// the window, and then arrive in order in the focused field.
TEST_F(ScreenReaderTest, KeysTypedDuringALoadArriveAfterIt)
{
    TempDir dir;
    const std::string book = dir.File("book.csv");
    WriteBytes(book, "h\r\nPiet,Puk\r\n");
    const ScopedHeldWork held;
    form->activateWindow();
    form->Edit6->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Edit6->hasFocus() && form->isActiveWindow(); }, 3000));
    QString typedDuring = QStringLiteral("(not looked at)");
    LookWhileHeld look(
        40,
        // Typed as a person types, through the X server.
        [] { std::system("xdotool type --delay 10 abc"); },
        [&] { typedDuring = form->Edit6->text(); });
    look.Start();
    prompts.loadNames = {QString::fromStdString(book)};
    form->BitBtn6->click();
    look.Done();
    EXPECT_EQ(typedDuring, QString()) << "keys were taken while the load ran";
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Edit6->text() == QLatin1String("abc"); }, 3000))
        << form->Edit6->text().toStdString();
    EXPECT_EQ(form->Table().RowCount(), 2);
}
