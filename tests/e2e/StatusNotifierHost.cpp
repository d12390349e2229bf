// The stand-in D-Bus tray: a private dbus-daemon, a StatusNotifierWatcher and its host.
#include "StatusNotifierHost.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace korvane::e2e {

using namespace Qt::StringLiterals;

namespace {
const QString kWatcher = u"org.kde.StatusNotifierWatcher"_s;
const QString kItemInterface = u"org.kde.StatusNotifierItem"_s;
const QString kMenuInterface = u"com.canonical.dbusmenu"_s;
const QString kHostName = u"org.kde.StatusNotifierHost-standin"_s;
// Bounds each blocking call on an item, so a program that hangs fails the call instead of stopping
// the test run.
constexpr int kCallTimeoutMs = 20'000;

// One (ia{sv}av) node of a dbusmenu layout and its children, depth first.
void readLayout(const QDBusArgument& node, QList<DBusMenuItem>& out) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    node.beginArray();
    // Children are gathered first and read once this node is in the list, which puts a parent
    // before its children.
    QList<QDBusArgument> children;
    while (!node.atEnd()) {
        // Each child arrives wrapped in a variant and must be unwrapped before it can be read as a
        // node.
        QDBusVariant child;
        node >> child;
        children << qvariant_cast<QDBusArgument>(child.variant());
    }
    node.endArray();
    node.endStructure();
    // Id 0 is the layout's invisible root, not an entry. An entry without a label, such as a
    // separator, is kept with an empty one.
    if (id != 0)
        out << DBusMenuItem{id, properties.value(u"label"_s).toString()};
    // A root holding 1 and 2, with 3 under 1, comes out as 1, 3, 2.
    for (const QDBusArgument& child : children)
        readLayout(child, out);
}
} // namespace

// Sender ":1.5" with the path "/StatusNotifierItem" is stored as ":1.5/StatusNotifierItem". The
// sender is known only while a D-Bus call is being handled, so the path form cannot be used in a
// direct C++ call. An item that registers twice is listed twice.
void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // An item may send its bus name or only its object path (then the sender is the name).
    const QString item = serviceOrPath.startsWith(u'/') ? message().service() + serviceOrPath : serviceOrPath;
    items << item;
    emit StatusNotifierItemRegistered(item);
}

// Reached over the bus and also directly from restartWatcher(); a non-empty hosts list is what
// makes hostRegistered() true.
void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString& service) {
    hosts << service;
    emit StatusNotifierHostRegistered();
}

StatusNotifierHost::StatusNotifierHost() = default;

StatusNotifierHost::~StatusNotifierHost() {
    // bus_ is empty when start() failed before connecting. Dropping the connection's name lets a
    // later host in this process connect to its own daemon, since connectToBus() would hand back
    // the existing connection of that name.
    if (bus_)
        QDBusConnection::disconnectFromBus(bus_->name());
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        if (!daemon_.waitForFinished(10'000)) {
            daemon_.kill();
            daemon_.waitForFinished();
        }
    }
}

bool StatusNotifierHost::start() {
    // With --nofork the daemon stays this QProcess's child, so the destructor can end it.
    daemon_.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
    if (!daemon_.waitForStarted(10'000)) {
        whyNot_ = u"dbus-daemon could not start (Debian package dbus-daemon)"_s;
        return false;
    }
    // Waits for a whole line, as the address could arrive in pieces; ends without one when the
    // daemon exits or stays silent for 20 s.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(20'000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) {
        whyNot_ = u"dbus-daemon said no address"_s;
        return false;
    }
    bus_ = QDBusConnection::connectToBus(address_, u"standin-tray"_s);
    if (!bus_->isConnected()) {
        whyNot_ = u"cannot connect to the private bus: "_s + bus_->lastError().message();
        return false;
    }
    return restartWatcher();
}

// Needs the connection made by start(), which also uses this for the first registration. Items
// from before a stopWatcher() are still listed.
bool StatusNotifierHost::restartWatcher() {
    // The object is exported before the name is taken, so a program that sees the watcher's name
    // appear can call it at once.
    if (!bus_->registerObject(u"/StatusNotifierWatcher"_s, &watcher_, QDBusConnection::ExportAllContents) ||
        !bus_->registerService(kWatcher) || !bus_->registerService(kHostName)) {
        whyNot_ = u"cannot register the watcher: "_s + bus_->lastError().message();
        return false;
    }
    watcher_.RegisterStatusNotifierHost(kHostName);
    return true;
}

void StatusNotifierHost::stopWatcher() {
    watcher_.hosts.clear();
    // Sent while the object is still exported, or it would not reach the bus; hosts is already
    // empty, so a program that reacts by reading the property gets false.
    emit watcher_.StatusNotifierHostUnregistered();
    bus_->unregisterService(kHostName);
    bus_->unregisterService(kWatcher);
    bus_->unregisterObject(u"/StatusNotifierWatcher"_s);
}

// Cuts ":1.5/StatusNotifierItem" to ":1.5" and asks the bus daemon which process owns that name.
// The result is the item argument that the calls below expect.
QString StatusNotifierHost::itemOf(qint64 pid) {
    for (const QString& item : watcher_.items) {
        const QString service = item.section(u'/', 0, 0);
        if (bus_->interface()->servicePid(service).value() == uint(pid))
            return service;
    }
    return {};
}

// Blocks without running the event loop, so the watcher cannot answer the item until this returns.
// An error reply or a timeout gives false.
bool StatusNotifierHost::call(const QString& item, const QString& method, int x, int y) {
    QDBusMessage m = QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_s, kItemInterface, method);
    m << x << y;
    return bus_->call(m, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

QVariant StatusNotifierHost::property(const QString& item, const QString& name) {
    QDBusMessage m = QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_s,
                                                    u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    m << kItemInterface << name;
    const QDBusMessage reply = bus_->call(m, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Get wraps the value in a variant of its own, which is taken off here.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

QString StatusNotifierHost::menuPath(const QString& item) {
    return qvariant_cast<QDBusObjectPath>(property(item, u"Menu"_s)).path();
}

// No value means no menu or a failed call; an empty list means a menu without entries.
std::optional<QList<DBusMenuItem>> StatusNotifierHost::menuLayout(const QString& item) {
    const QString path = menuPath(item);
    if (path.isEmpty() || path == u"/NO_DBUSMENU"_s)
        return std::nullopt;
    QDBusMessage m = QDBusMessage::createMethodCall(item, path, kMenuInterface, u"GetLayout"_s);
    // Asks from the root (0), at any depth (-1), for all properties (empty list).
    m << 0 << -1 << QStringList();
    const QDBusMessage reply = bus_->call(m, QDBus::Block, kCallTimeoutMs);
    // The reply is a revision number followed by the layout, hence two arguments and at(1).
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return std::nullopt;
    QList<DBusMenuItem> items;
    readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), items);
    return items;
}

bool StatusNotifierHost::clickMenuItem(const QString& item, int id) {
    QDBusMessage m = QDBusMessage::createMethodCall(item, menuPath(item), kMenuInterface, u"Event"_s);
    // The types must match the signature of Event: the data goes in a variant and the time is
    // unsigned, so 0u and not 0.
    m << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return bus_->call(m, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace korvane::e2e
