/*
 * Reads and operates another application's user interface through AT-SPI calls on the session
 * D-Bus, and provides the bus service that tells applications accessibility is on. KTTestAtSpiBus
 * publishes that service between start() and stop(). KTTestAtSpi first needs findApplication(),
 * which stores the bus name that showingNodes(), find() and windows() start from. The nodes they
 * return carry their own service and path, so press(), focus() and the extents methods address an
 * element directly. Calls block, and a failed one yields an empty or false result instead of an
 * error.
 */
#include "KTTestAtSpi.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QUuid>

namespace {
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kRoot = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int kTimeoutMs = 5000;
constexpr int kStateShowing = 25; // ATSPI_STATE_SHOWING

// Blocks until the answer or the time-out. Failure comes back as a message that isn't a
// ReplyMessage, so callers check the type, and that there are arguments, before they read a value.
QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &arguments = {}, int timeout = kTimeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, timeout);
}

// Properties.Get wraps its value in a D-Bus variant, which is why the result is unwrapped twice. A
// failed call and a property that is really empty both give an empty string.
QString property(const QString &service, const QString &path, const QString &name, int timeout = kTimeoutMs)
{
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {kAccessible, name}, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

bool showing(const QString &service, const QString &path)
{
    const QDBusMessage reply = call(service, path, kAccessible, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The state set arrives as 32-bit words with one bit per state. State 25 lies in the first
    // word, tested with 1u << 25 (0x02000000); a state from 32 up would need the second word.
    const QList<uint> words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    return !words.isEmpty() && (words.constFirst() & (1u << kStateShowing));
}

// The reply is an array of (service, path) structures. A child names its own service, so callers
// pass on both parts of the pair rather than assume the parent's service.
QList<QPair<QString, QString>> children(const QString &service, const QString &path)
{
    QList<QPair<QString, QString>> out;
    const QDBusMessage reply = call(service, path, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    // A QDBusArgument is read strictly in order, and the begin and end calls must mirror the
    // nesting of the data: the array outside, a structure for each entry.
    argument.beginArray();
    while (!argument.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        argument.beginStructure();
        argument >> childService >> childPath;
        argument.endStructure();
        out.append({childService, childPath.path()});
    }
    argument.endArray();
    return out;
}
// org.a11y.Bus: the accessibility bus is this session bus.
class BusAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    explicit BusAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
public Q_SLOTS:
    // Sends clients that ask for the accessibility bus back to the session bus, taken from the
    // environment of this process.
    QString GetAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }
};

// org.a11y.Status: accessibility is on, as when a screen reader runs.
class StatusAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ on)
    Q_PROPERTY(bool ScreenReaderEnabled READ on)
public:
    explicit StatusAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool on() const { return true; }
};
} // namespace

KTTestAtSpiBus::~KTTestAtSpiBus()
{
    stop();
}

bool KTTestAtSpiBus::start()
{
    // A random suffix gives this object a connection of its own, apart from the shared
    // sessionBus() that the client half uses, so stop() can close it without affecting the other.
    m_connectionName = QStringLiteral("kt-test-a11y-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return false;
    m_object = new QObject;
    // Adaptors are found as children of the registered object, so both are parented to it before
    // registerObject() and are deleted along with it.
    new BusAdaptor(m_object);
    new StatusAdaptor(m_object);
    // The object is exported before the name is claimed, so a client that sees the name appear
    // finds the object behind it. If a step fails the result is false, but m_object is set and
    // stop() still cleans up.
    return bus.registerObject(QStringLiteral("/org/a11y/bus"), m_object, QDBusConnection::ExportAdaptors)
           && bus.registerService(QStringLiteral("org.a11y.Bus"));
}

void KTTestAtSpiBus::stop()
{
    // Makes a second stop() harmless, including the one from the destructor after an explicit
    // call.
    if (!m_object)
        return;
    QDBusConnection bus(m_connectionName);
    // Takes things down in the reverse order of start(): the name goes first so that new clients
    // stop coming, then the object, and the connection last.
    bus.unregisterService(QStringLiteral("org.a11y.Bus"));
    bus.unregisterObject(QStringLiteral("/org/a11y/bus"));
    delete m_object;
    m_object = nullptr;
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool KTTestAtSpi::findApplication(const QString &name)
{
    // Forgets the earlier application first, so after a failed search showingNodes() returns
    // nothing instead of the old application's elements.
    m_service.clear();
    const QStringList names = QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
    for (const QString &service : names) {
        // Unique names start with ':' and there is one per connection; skipping well-known names
        // avoids asking the same process twice. Our own connection is left out too.
        if (!service.startsWith(QLatin1Char(':')) || service == QDBusConnection::sessionBus().baseService())
            continue;
        // The shorter time-out limits the cost of a peer that never answers to a second. The name
        // must match exactly, and the first match wins.
        if (property(service, kRoot, QStringLiteral("Name"), 1000) == name) {
            m_service = service;
            return true;
        }
    }
    return false;
}

QList<KTTestAtSpi::Node> KTTestAtSpi::showingNodes(const QString &window) const
{
    QList<Node> out;
    if (m_service.isEmpty())
        return out;
    // The application's children are its windows; below them only what is showing.
    QList<QPair<QString, QString>> pending;
    for (const auto &top : children(m_service, kRoot))
        if (window.isEmpty() || property(top.first, top.second, QStringLiteral("Name")).contains(window))
            pending.append(top);
    // A depth-first walk with the list as its stack: for a window A with children B and C, the
    // output is A, B, everything showing under B, then C. The size limit bounds the result for a
    // huge tree.
    while (!pending.isEmpty() && out.size() < 20000) {
        const auto [service, path] = pending.takeFirst();
        // A hidden element is dropped with its whole subtree, since its children are never queued.
        if (!showing(service, path))
            continue;
        // The role is a method of its own and not a property, so it starts empty here and stays so
        // if the call below fails.
        Node node{service, path, {}, property(service, path, QStringLiteral("Name")),
                  property(service, path, QStringLiteral("Description"))};
        const QDBusMessage role = call(service, path, kAccessible, QStringLiteral("GetRoleName"));
        if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
            node.role = role.arguments().constFirst().toString();
        out.append(node);
        pending = children(service, path) + pending;
    }
    return out;
}

// Lists hidden windows as well, marked as such, which showingNodes() would pass over.
QStringList KTTestAtSpi::windows() const
{
    QStringList out;
    for (const auto &top : children(m_service, kRoot))
        out << property(top.first, top.second, QStringLiteral("Name"))
                   + (showing(top.first, top.second) ? QString() : QStringLiteral(" (hidden)"));
    return out;
}

// Matches part of the name or description, with case respected. The tree is walked afresh on each
// call, with five blocking calls per showing element, so naming a window keeps it quicker.
QList<KTTestAtSpi::Node> KTTestAtSpi::find(const QString &text, const QString &window) const
{
    QList<Node> out;
    for (const Node &node : showingNodes(window))
        if (node.name.contains(text) || node.description.contains(text))
            out.append(node);
    return out;
}

bool KTTestAtSpi::press(const Node &node) const
{
    // Index 0 is the element's first action. True means the application itself reported success,
    // not just that the call arrived.
    const QDBusMessage reply = call(node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                    QStringLiteral("DoAction"), {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().constFirst().toBool();
}

bool KTTestAtSpi::focus(const Node &node) const
{
    const QDBusMessage reply =
        call(node.service, node.path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GrabFocus"));
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().constFirst().toBool();
}

QRect KTTestAtSpi::extents(const Node &node) const
{
    // The type matters as well as the value: a uint is sent as D-Bus type 'u', which GetExtents
    // expects, where a plain 0 would go out as a signed 'i'.
    constexpr uint kScreenCoordinates = 0; // ATSPI_COORD_TYPE_SCREEN
    const QDBusMessage reply = call(node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
                                    QStringLiteral("GetExtents"), {kScreenCoordinates});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return QRect(x, y, width, height);
}

// An element at (0,0) of 100x300 in a viewport of 200x150 inside a 400x400 window gives a clip of
// 200x150 and a visible part of 100x150. The result is empty if the element is scrolled out of
// view. With no usable ancestor it is the full extents, and the clip is an empty rectangle.
QRect KTTestAtSpi::visibleExtents(const Node &node, QRect *clip) const
{
    // Each ancestor clips what it holds (a scroll area's viewport, a pane): the part left is the
    // part on screen. The walk ends at the application root, whose parent is the desktop's null.
    QRect visible = extents(node);
    QRect around;
    bool clipped = false;
    QString service = node.service, path = node.path;
    // The limit on depth ends the walk even if the parents reported by the application form a
    // loop.
    for (int depth = 0; depth < 64; ++depth) {
        const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kAccessible, QStringLiteral("Parent")});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            break;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
        QString parentService;
        QDBusObjectPath parentPath;
        argument.beginStructure();
        argument >> parentService >> parentPath;
        argument.endStructure();
        if (parentPath.path().isEmpty() || parentPath.path() == QLatin1String("/org/a11y/atspi/null")
            || parentPath.path() == QLatin1String("/org/a11y/atspi/accessible/root"))
            break;
        service = parentService;
        path = parentPath.path();
        const QRect ancestor = extents(Node{service, path, {}, {}, {}});
        // An ancestor with no area, or one whose extents couldn't be read, is ignored instead of
        // clipping everything away.
        if (!ancestor.isEmpty())
            around = clipped ? around & ancestor : ancestor;
        // The flag is needed because an empty intersection is a valid result: testing around for
        // emptiness would let the next ancestor start the clip afresh. It is updated after around,
        // which relies on the earlier value.
        clipped = clipped || !ancestor.isEmpty();
    }
    if (clip)
        *clip = around;
    return clipped ? visible & around : visible;
}

#include "KTTestAtSpi.moc"
