#include "platform/AtSpiTableCells.h"

#include "platform/BackgroundWork.h"
#include "platform/FocusGuard.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Where Qt's bridge keeps its objects, on the connection it names "a11y".
constexpr char kBridgeConnection[] = "a11y";
constexpr char kObjectsPath[] = "/org/a11y/atspi/accessible";
constexpr char kObjectPrefix[] = "/org/a11y/atspi/accessible/";
constexpr char kNullPath[] = "/org/a11y/atspi/null";
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kAction[] = "org.a11y.atspi.Action";
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kEditableText[] = "org.a11y.atspi.EditableText";
constexpr char kValue[] = "org.a11y.atspi.Value";
constexpr char kTable[] = "org.a11y.atspi.Table";
constexpr char kTableCell[] = "org.a11y.atspi.TableCell";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kSelection[] = "org.a11y.atspi.Selection";

// An object on the bus, "(so)": the connection's name and the object's path.
struct ObjectRef
{
    QString service;
    QDBusObjectPath path;
};

// A cell's row and column, "(ii)".
struct CellPosition
{
    int row = -1;
    int column = -1;
};

} // namespace

Q_DECLARE_METATYPE(ObjectRef)
Q_DECLARE_METATYPE(QList<ObjectRef>)
Q_DECLARE_METATYPE(CellPosition)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const ObjectRef &ref)
{
    argument.beginStructure();
    argument << ref.service << ref.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectRef &ref)
{
    argument.beginStructure();
    argument >> ref.service >> ref.path;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const CellPosition &position)
{
    argument.beginStructure();
    argument << position.row << position.column;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, CellPosition &position)
{
    argument.beginStructure();
    argument >> position.row >> position.column;
    argument.endStructure();
    return argument;
}

// The interface behind one of the bridge's object paths, as the bridge
// names them (the prefix and the interface's unique id).
QAccessibleInterface *InterfaceAt(const QString &path)
{
    if (!path.startsWith(QLatin1String(kObjectPrefix)))
        return nullptr;
    bool ok = false;
    const uint id = QStringView(path).mid(int(sizeof kObjectPrefix) - 1).toUInt(&ok);
    if (!ok)
        return nullptr;
    QAccessibleInterface *iface = QAccessible::accessibleInterface(id);
    return iface && iface->isValid() ? iface : nullptr;
}

ObjectRef RefOf(QAccessibleInterface *iface, const QDBusConnection &connection)
{
    if (!iface || !iface->isValid())
        return {connection.baseService(), QDBusObjectPath(QLatin1String(kNullPath))};
    return {connection.baseService(),
            QDBusObjectPath(QLatin1String(kObjectPrefix) + QString::number(QAccessible::uniqueId(iface)))};
}

QList<ObjectRef> RefsOf(const QList<QAccessibleInterface *> &ifaces, const QDBusConnection &connection)
{
    QList<ObjectRef> refs;
    refs.reserve(ifaces.size());
    for (QAccessibleInterface *iface : ifaces)
        refs.append(RefOf(iface, connection));
    return refs;
}

// A cell in the table-cell sense: a data cell of a table, not a header.
QAccessibleTableCellInterface *TableCellOf(QAccessibleInterface *iface)
{
    if (!iface || iface->role() != QAccessible::Cell)
        return nullptr;
    return iface->tableCellInterface();
}

// The interfaces a cell offers: Qt's bridge's rule for a cell, and the
// table-cell interface.
QStringList CellInterfaces(QAccessibleInterface *cell)
{
    QStringList ifaces{QLatin1String(kAccessible), QLatin1String(kComponent)};
    if (cell->actionInterface())
        ifaces << QLatin1String(kAction);
    if (cell->textInterface())
        ifaces << QLatin1String(kText);
    if (cell->editableTextInterface())
        ifaces << QLatin1String(kEditableText);
    if (cell->valueInterface())
        ifaces << QLatin1String(kValue);
    if (cell->tableInterface())
        ifaces << QLatin1String(kTable);
    ifaces << QLatin1String(kTableCell);
    return ifaces;
}

// The value of one of the table cell's properties; an invalid QVariant for
// a name it does not have.
QVariant CellProperty(QAccessibleTableCellInterface *cell, const QString &name, const QDBusConnection &connection)
{
    if (name == QLatin1String("ColumnSpan"))
        return cell->columnExtent();
    if (name == QLatin1String("RowSpan"))
        return cell->rowExtent();
    if (name == QLatin1String("Position"))
        return QVariant::fromValue(CellPosition{cell->rowIndex(), cell->columnIndex()});
    if (name == QLatin1String("Table"))
        return QVariant::fromValue(RefOf(cell->table(), connection));
    return {};
}

constexpr const char *kCellPropertyNames[] = {"ColumnSpan", "RowSpan", "Position", "Table"};

// Whether a message of assistive technology changes the program (an action,
// a focus move, an edit, a selection) rather than asks it something: input,
// as a key or a click is.
bool IsInput(const QDBusMessage &message)
{
    const QString interface = message.interface();
    const QString member = message.member();
    const auto is = [&](const char *name) { return member == QLatin1String(name); };
    if (interface == QLatin1String(kAction))
        return is("DoAction");
    if (interface == QLatin1String(kComponent))
        return is("GrabFocus") || is("SetExtents") || is("SetPosition") || is("SetSize") || is("ScrollTo")
               || is("ScrollToPoint");
    if (interface == QLatin1String(kEditableText))
        return true;
    if (interface == QLatin1String(kText))
        return is("SetCaretOffset") || is("SetSelection") || is("AddSelection") || is("RemoveSelection")
               || is("ScrollSubstringTo") || is("ScrollSubstringToPoint");
    if (interface == QLatin1String(kValue))
        return is("SetCurrentValue");
    if (interface == QLatin1String(kSelection))
        return !member.startsWith(QLatin1String("Get")) && !member.startsWith(QLatin1String("Is"));
    if (interface == QLatin1String(kTable))
        return is("AddRowSelection") || is("AddColumnSelection") || is("RemoveRowSelection")
               || is("RemoveColumnSelection");
    if (interface == QLatin1String(kProperties))
        return is("Set");
    return false;
}

// The actions of an object as Qt's bridge numbers them for DoAction: its
// own, then setting the focus where it takes the focus and has no such
// action.
QStringList EffectiveActionNames(QAccessibleInterface *iface)
{
    QStringList names;
    if (QAccessibleActionInterface *actions = iface->actionInterface())
        names = actions->actionNames();
    if (iface->state().focusable && !names.contains(QAccessibleActionInterface::setFocusAction()))
        names << QAccessibleActionInterface::setFocusAction();
    return names;
}

// Takes the messages of Qt's bridge first, answers what the bridge cannot,
// and hands the rest on.
class TableCellBridge : public QDBusVirtualObject
{
public:
    TableCellBridge(QDBusVirtualObject *qtBridge, QObject *parent) : QDBusVirtualObject(parent), m_qt(qtBridge) {}

    QString introspect(const QString &path) const override { return m_qt ? m_qt->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (IsInput(message) && BackgroundWorkRuns()) {
            // Held back until a load or a save is done, as keys and clicks
            // are; answered then.
            QPointer<TableCellBridge> self(this);
            AfterBackgroundWork([self, message, connection] {
                if (self)
                    self->handleMessage(message, connection);
            });
            return true;
        }
        if (Answer(message, connection) || AnswerFocusRule(message, connection))
            return true;
        return m_qt && m_qt->handleMessage(message, connection);
    }

private:
    // A press or a focus move of assistive technology obeys the focus rule
    // of the mouse: where the focused control keeps the focus, the focus
    // stays, the command does not run, and the refusal is told once the
    // call has had its answer (a box opened inside the call would leave the
    // reader without one until a person closes it).
    bool AnswerFocusRule(const QDBusMessage &message, const QDBusConnection &connection)
    {
        QAccessibleInterface *iface = InterfaceAt(message.path());
        if (!iface)
            return false;
        bool press = false;
        if (message.interface() == QLatin1String(kComponent) && message.member() == QLatin1String("GrabFocus")) {
            press = false;
        } else if (message.interface() == QLatin1String(kAction) && message.member() == QLatin1String("DoAction")) {
            const QList<QVariant> args = message.arguments();
            const QStringList names = EffectiveActionNames(iface);
            const int index = args.isEmpty() ? -1 : args.first().toInt();
            if (index < 0 || index >= names.size())
                return false;
            const QString &name = names.at(index);
            if (name == QAccessibleActionInterface::setFocusAction())
                press = false;
            else if (name == QAccessibleActionInterface::pressAction()
                     || name == QAccessibleActionInterface::toggleAction())
                press = true;
            else
                return false;
        } else {
            return false;
        }
        QWidget *target = qobject_cast<QWidget *>(iface->object());
        FocusKeeper *keeper = FocusGuard::KeeperAgainst(target, press);
        if (!keeper)
            return false;
        connection.send(message.createReply(false));
        QTimer::singleShot(0, QApplication::focusWidget(), [keeper] { keeper->ReportKeptFocus(); });
        return true;
    }

    bool Answer(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString interface = message.interface();
        const QString member = message.member();
        if (interface == QLatin1String(kTableCell))
            return AnswerCell(message, connection);
        if (interface == QLatin1String(kProperties)) {
            const QList<QVariant> args = message.arguments();
            if (args.isEmpty() || args.first().toString() != QLatin1String(kTableCell))
                return false;
            return AnswerCellProperties(message, connection);
        }
        if (interface == QLatin1String(kAccessible) && member == QLatin1String("GetInterfaces")) {
            QAccessibleInterface *iface = InterfaceAt(message.path());
            if (!TableCellOf(iface))
                return false;
            return connection.send(message.createReply(CellInterfaces(iface)));
        }
        if (interface == QLatin1String(kAccessible) && member == QLatin1String("GetChildren")) {
            QAccessibleInterface *iface = InterfaceAt(message.path());
            const auto *shown = iface ? dynamic_cast<const ShownChildren *>(iface) : nullptr;
            if (!shown)
                return false;
            QList<QAccessibleInterface *> children;
            for (const int index : shown->ShownChildIndexes())
                children.append(iface->child(index));
            return connection.send(message.createReply(QVariant::fromValue(RefsOf(children, connection))));
        }
        return false;
    }

    bool AnswerCell(const QDBusMessage &message, const QDBusConnection &connection)
    {
        QAccessibleTableCellInterface *cell = TableCellOf(InterfaceAt(message.path()));
        if (!cell)
            return false;
        const QString member = message.member();
        if (member == QLatin1String("GetRowColumnSpan")) {
            return connection.send(message.createReply(
                QList<QVariant>{cell->rowIndex(), cell->columnIndex(), cell->rowExtent(), cell->columnExtent()}));
        }
        if (member == QLatin1String("GetColumnHeaderCells"))
            return connection.send(
                message.createReply(QVariant::fromValue(RefsOf(cell->columnHeaderCells(), connection))));
        if (member == QLatin1String("GetRowHeaderCells"))
            return connection.send(
                message.createReply(QVariant::fromValue(RefsOf(cell->rowHeaderCells(), connection))));
        return false;
    }

    bool AnswerCellProperties(const QDBusMessage &message, const QDBusConnection &connection)
    {
        QAccessibleTableCellInterface *cell = TableCellOf(InterfaceAt(message.path()));
        if (!cell)
            return false;
        const QList<QVariant> args = message.arguments();
        if (message.member() == QLatin1String("Get") && args.size() == 2) {
            const QVariant value = CellProperty(cell, args.at(1).toString(), connection);
            if (!value.isValid())
                return false;
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        }
        if (message.member() == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const char *name : kCellPropertyNames)
                all.insert(QLatin1String(name), CellProperty(cell, QLatin1String(name), connection));
            return connection.send(message.createReply(all));
        }
        return false;
    }

    QPointer<QDBusVirtualObject> m_qt;
};

QString g_missing = QStringLiteral("accessibility is off");

// Puts the table-cell bridge in front of Qt's, once Qt's has registered.
void TakeBridgeMessages()
{
    QDBusConnection connection{QLatin1String(kBridgeConnection)};
    if (!connection.isConnected()) {
        g_missing = QStringLiteral("Qt's bridge has no bus connection named \"%1\"").arg(kBridgeConnection);
        return;
    }
    const QString path = QLatin1String(kObjectsPath);
    QObject *registered = connection.objectRegisteredAt(path);
    auto *qtBridge = qobject_cast<QDBusVirtualObject *>(registered);
    if (dynamic_cast<TableCellBridge *>(qtBridge))
        return;
    if (!qtBridge) {
        g_missing = QStringLiteral("Qt's bridge has %1 at %2, not one virtual object for all its objects")
                        .arg(registered ? QLatin1String(registered->metaObject()->className())
                                        : QStringLiteral("nothing"),
                             path);
        return;
    }
    connection.unregisterObject(path);
    auto *bridge = new TableCellBridge(qtBridge, qtBridge);
    if (!connection.registerVirtualObject(path, bridge, QDBusConnection::SubPath)) {
        delete bridge;
        connection.registerVirtualObject(path, qtBridge, QDBusConnection::SubPath);
        g_missing = QStringLiteral("%1 cannot be registered anew").arg(path);
        return;
    }
    g_missing.clear();
}

class ActivationObserver : public QAccessible::ActivationObserver
{
public:
    void accessibilityActiveChanged(bool active) override
    {
        // Qt's bridge registers its objects right after it reports the
        // change, so the bridge is taken over from the event loop.
        if (active)
            QTimer::singleShot(0, qApp, &TakeBridgeMessages);
    }
};

} // namespace

void ServeTableCellsOverAtSpi()
{
    static const bool installed = [] {
        qDBusRegisterMetaType<ObjectRef>();
        qDBusRegisterMetaType<QList<ObjectRef>>();
        qDBusRegisterMetaType<CellPosition>();
        // Only an observer: asking whether accessibility is on would start
        // Qt's bridge (and its session-bus connection) at once, before the
        // window's first drawing. The bridge turns on from the event loop,
        // and the observer hears of it then.
        static ActivationObserver observer;
        QAccessible::installActivationObserver(&observer);
        return true;
    }();
    (void)installed;
}

QString TableCellsOverAtSpiMissing()
{
    return g_missing;
}
