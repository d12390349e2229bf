// A stand-in for a desktop's D-Bus tray (what KDE Plasma, GNOME's AppIndicator extension and
// the XFCE and Cinnamon applets provide): a private session bus (its own dbus-daemon), a
// StatusNotifierWatcher on it with a registered host, and the calls a host makes on the items
// that register: Activate, SecondaryActivate, ContextMenu, and the com.canonical.dbusmenu
// calls that draw and choose a menu item. Every call is a real D-Bus call through the daemon.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace korvane::e2e {

// org.kde.StatusNotifierWatcher, as the stand-in serves it.
class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    QStringList registeredItems() const { return items; }
    bool hostRegistered() const { return !hosts.isEmpty(); }
    int protocolVersion() const { return 0; }

    QStringList items; // "service/path" as each item registered
    QStringList hosts;

  public slots:
    void RegisterStatusNotifierItem(const QString& serviceOrPath);
    void RegisterStatusNotifierHost(const QString& service);

  signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

// One menu item as the host drew it.
struct DBusMenuItem {
    int id = 0;
    QString label;
};

class StatusNotifierHost {
  public:
    StatusNotifierHost();
    ~StatusNotifierHost(); // ends the bus daemon

    // Starts the private bus, the watcher and the host. False (with whyNot()) when it cannot.
    bool start();
    const QString& whyNot() const { return whyNot_; }
    // The address a program is given as DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return address_; }

    // The items registered so far ("service" or "service/path" as sent).
    QStringList items() const { return watcher_.items; }
    // The bus name of the item with this process id, once it registered ("" before).
    QString itemOf(qint64 pid);

    // Calls on the item's org.kde.StatusNotifierItem; each returns once the item answered.
    bool call(const QString& item, const QString& method, int x = 0, int y = 0);
    // A property of the item (Menu, Id, Title, ToolTip, ...).
    QVariant property(const QString& item, const QString& name);
    // The item's menu as the host reads it (GetLayout of the object its Menu property names).
    std::optional<QList<DBusMenuItem>> menuLayout(const QString& item);
    // The host's click on a menu item: Event(id, "clicked", 0, time).
    bool clickMenuItem(const QString& item, int id);

    // The watcher leaves the bus (the panel quit); and comes back with its host.
    void stopWatcher();
    bool restartWatcher();

  private:
    QString menuPath(const QString& item);

    QProcess daemon_;
    QString address_;
    QString whyNot_;
    std::optional<QDBusConnection> bus_;
    StatusNotifierWatcher watcher_;
};

} // namespace korvane::e2e
