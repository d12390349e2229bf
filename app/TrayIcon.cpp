// The notification-area icon: right-button menu on release, double click with any button, on
// the X11 tray and on the D-Bus tray; whether a tray is there at all.
#include "app/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>
#include <xcb/xcb.h>

namespace korvane {

namespace {

using namespace Qt::StringLiterals;

const QString kWatcherService = u"org.kde.StatusNotifierWatcher"_s;
const QString kWatcherPath = u"/StatusNotifierWatcher"_s;

// Whether a StatusNotifierWatcher with a registered host is on the session bus: the question
// Qt asks once, when the first icon is created, to choose the D-Bus tray over the X11 one.
bool dbusTrayHostRegistered() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
    return watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// The platforms where a tray can be missing and we can tell: X11 and Wayland. Elsewhere the
// notification area always exists (Windows, macOS) or nobody looks (offscreen).
bool platformCanLackATray() {
    const QString platform = QGuiApplication::platformName();
    return platform == u"xcb"_s || platform.startsWith(u"wayland"_s);
}

// The widget Qt's X11 icon draws in, which the tray host embeds.
QWidget* x11IconWidget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return w;
    return nullptr;
}

} // namespace

QString dbusMenuText(const QString& menuText) {
    // Qt turns the first '&' into the host's accelerator mark '_' (a doubled '&' too, which
    // then marks the '&' itself: the host still shows it) and leaves every '_' as it is,
    // which the host would take for the mark and hide. A doubled '_' is one shown '_'.
    QString text = menuText;
    text.replace(u'_', u"__"_s);
    return text;
}

TrayAction TrayClicks::classify(QSystemTrayIcon::ActivationReason reason, qint64 atMs, bool rightHeld) {
    // Strictly inside the interval, as Qt counts a left double click.
    // A time before the last one is no pair: the X server's 32-bit millisecond clock wraps.
    const bool again = reason == last_ && atMs >= lastAtMs_ && atMs - lastAtMs_ < intervalMs_;
    switch (reason) {
    case QSystemTrayIcon::DoubleClick: {
        last_ = QSystemTrayIcon::Unknown;
        // Qt's X11 icon reports the second press of a left double click as DoubleClick; when
        // that press already made a pair of Triggers, the window is not restored twice.
        const bool counted = pairAtMs_ && atMs - *pairAtMs_ < intervalMs_;
        pairAtMs_.reset();
        return counted ? TrayAction::None : TrayAction::DoubleClick;
    }
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Trigger:
        if (again) {
            // A third click starts a new pair rather than making a second double click.
            last_ = QSystemTrayIcon::Unknown;
            if (reason == QSystemTrayIcon::Trigger)
                pairAtMs_ = atMs;
            return TrayAction::DoubleClick;
        }
        last_ = reason;
        lastAtMs_ = atMs;
        if (reason != QSystemTrayIcon::Context)
            return TrayAction::None;
        return rightHeld ? TrayAction::AwaitRelease : TrayAction::OpenMenu;
    case QSystemTrayIcon::Unknown:
        last_ = reason;
        lastAtMs_ = atMs;
        return TrayAction::None;
    }
    return TrayAction::None;
}

TrayIcon::TrayIcon(const QIcon& icon, QWidget* mainWindow)
    : QSystemTrayIcon(icon, mainWindow), mainWindow_(mainWindow),
      clicks_(QGuiApplication::styleHints()->mouseDoubleClickInterval()),
      serverTimedClicks_(QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    elapsed_.start();
    clock_ = [this] { return elapsed_.elapsed(); };
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    // Mouse events Qt does not turn into activations are watched application-wide: the
    // right button's release, and presses on the icon that Qt drops (below).
    QCoreApplication::instance()->installEventFilter(this);
    // And the X server's own presses on the icon, which Qt drops while a modal box is open.
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Qt has just chosen the tray for this process with the same question; it never asks
    // again, so neither do we.
    static const bool dbusHost = platformCanLackATray() && dbusTrayHostRegistered();
    dbusTray_ = dbusHost;
    watchAvailability();
}

TrayIcon::~TrayIcon() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    QCoreApplication::instance()->removeEventFilter(this);
}

void TrayIcon::setPopupMenu(QMenu* menu) {
    menu_ = menu;
    if (!dbusTray_ || !menu)
        return;
    // The host draws the D-Bus menu itself from the items Qt exports for the context menu.
    // A copy is exported, so the menu the window opens (the "Select" button, the host's
    // ContextMenu call) stays an ordinary popup. Its items stand in for the menu's: the same
    // text as the host must read it, and choosing one chooses the menu's item.
    // Called again when the menu's items change: the same exported menu takes the new items,
    // and Qt tells the host its layout changed.
    if (!exportedMenu_) {
        exportedMenu_ = new QMenu(mainWindow_);
        exportedMenu_->setObjectName(menu->objectName() + u"Exported"_s);
        setContextMenu(exportedMenu_);
    }
    for (QAction* stale : exportedMenu_->actions()) {
        exportedMenu_->removeAction(stale);
        stale->deleteLater(); // this can run inside the handler one of them started
    }
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) {
            exportedMenu_->addSeparator();
            continue;
        }
        QAction* standIn = exportedMenu_->addAction(dbusMenuText(item->text()));
        standIn->setToolTip(item->toolTip());
        connect(standIn, &QAction::triggered, item, &QAction::trigger);
    }
}

void TrayIcon::setClock(std::function<qint64()> clock) {
    clock_ = std::move(clock);
}

bool TrayIcon::trayAvailable() const {
    if (availabilityOverride_)
        return *availabilityOverride_;
    return !platformCanLackATray() || available_;
}

void TrayIcon::overrideAvailability(std::optional<bool> available) {
    const bool before = trayAvailable();
    availabilityOverride_ = available;
    if (trayAvailable() != before)
        announceAvailability(trayAvailable());
}

void TrayIcon::watchAvailability() {
    if (!platformCanLackATray())
        return;
    if (dbusTray_) {
        // The host is gone when the watcher leaves the bus or says its host left.
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* watcher = new QDBusServiceWatcher(
            kWatcherService, bus,
            QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayIcon::dbusHostRegistered);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &TrayIcon::dbusHostUnregistered);
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, u"StatusNotifierHostRegistered"_s, this,
                    SLOT(dbusHostRegistered()));
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, u"StatusNotifierHostUnregistered"_s, this,
                    SLOT(dbusHostUnregistered()));
        available_ = true;
        return;
    }
    if (QGuiApplication::platformName() == u"xcb"_s) {
        // Qt's X11 icon follows the tray manager through this signal of the platform's native
        // interface (a QObject; its class is private to Qt), and so do we.
        auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
        if (native)
            connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(x11TrayChanged()));
        available_ = QSystemTrayIcon::isSystemTrayAvailable();
        return;
    }
    // Native Wayland with no D-Bus tray: no tray at all.
    available_ = false;
}

void TrayIcon::dbusHostRegistered() {
    updateAvailability(dbusTrayHostRegistered());
}

void TrayIcon::dbusHostUnregistered() {
    updateAvailability(dbusTrayHostRegistered());
}

void TrayIcon::x11TrayChanged() {
    updateAvailability(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::updateAvailability(bool available) {
    if (available == available_)
        return;
    available_ = available;
    // While a test decides, the platform's word is kept for later and changes nothing.
    if (!availabilityOverride_ && platformCanLackATray())
        announceAvailability(available);
}

void TrayIcon::announceAvailability(bool available) {
    emit availabilityChanged(available);
    // Hidden in a tray that went away, the window would have no way back: it comes back now.
    if (!available && mainWindow_ && !mainWindow_->isVisible())
        raiseDoubleClick();
}

void TrayIcon::onActivated(ActivationReason reason) {
    const bool rightHeld = QGuiApplication::mouseButtons().testFlag(Qt::RightButton);
    act(clicks_.classify(reason, clock_(), rightHeld));
}

void TrayIcon::act(TrayAction action) {
    switch (action) {
    case TrayAction::None:
        break;
    case TrayAction::AwaitRelease:
        waitingForRelease_ = true;
        break;
    case TrayAction::OpenMenu:
        waitingForRelease_ = false;
        queuePopupMenu();
        break;
    case TrayAction::DoubleClick:
        raiseDoubleClick();
        break;
    }
}

void TrayIcon::raiseDoubleClick() {
    // The first click of a right double click may have opened the menu already; the second
    // one's release opens nothing.
    waitingForRelease_ = false;
    menuQueued_ = false;
    if (menu_ && menu_->isVisible())
        menu_->hide();
    emit dblClick();
}

bool TrayIcon::blockedByModalBox() const {
    return QApplication::activeModalWidget() != nullptr;
}

bool TrayIcon::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // While a modal box is open Qt drops every mouse event of the icon's window, so the icon
    // would ignore the user; the X server's presses and releases on it are counted here then.
    if (eventType != "xcb_generic_event_t" || !blockedByModalBox())
        return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = generic->response_type & ~0x80;
    bool press = false;
    uint32_t window = 0, button = 0, time = 0;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
        // The core protocol's events (press and release share one layout).
        const auto* core = static_cast<const xcb_button_press_event_t*>(message);
        press = type == XCB_BUTTON_PRESS;
        window = core->event;
        button = core->detail;
        time = core->time;
    } else if (type == XCB_GE_GENERIC) {
        // Qt reads the pointer through the X Input extension 2: XI_ButtonPress (4) and
        // XI_ButtonRelease (5), whose first 32 bytes are laid out as below.
        struct XiButtonEvent {
            uint8_t responseType, extension;
            uint16_t sequence;
            uint32_t length;
            uint16_t eventType, deviceId;
            uint32_t time, detail, root, event, child;
        };
        const auto* xi = static_cast<const XiButtonEvent*>(message);
        if (xi->eventType != 4 && xi->eventType != 5)
            return false;
        press = xi->eventType == 4;
        window = xi->event;
        button = xi->detail;
        time = xi->time;
    } else {
        return false;
    }
    QWidget* icon = x11IconWidget();
    if (!icon || window != icon->winId())
        return false;
    if (!press) {
        if (button == 3 && waitingForRelease_) {
            waitingForRelease_ = false;
            queuePopupMenu();
        }
        return false;
    }
    if (time == lastNativePressAt_)
        return false;
    lastNativePressAt_ = time;
    const ActivationReason reason = button == 1   ? Trigger
                                    : button == 2 ? MiddleClick
                                    : button == 3 ? Context
                                                  : Unknown;
    // Timed by the X server's own stamp, not when the press is processed: while a box is open
    // a loaded machine can process the two presses of a double click further apart than they
    // were made, and the restore would be lost. The stamps are another clock than the
    // activations', so these presses are paired among themselves. As the press, the right
    // button is still down (so the menu waits for its release).
    act(serverTimedClicks_.classify(reason, time, true));
    return false;
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Each mouse event reaches the filter twice, for the window and then for the widget.
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
         type != QEvent::MouseButtonRelease) ||
        !watched->isWidgetType())
        return QSystemTrayIcon::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);

    if (type == QEvent::MouseButtonRelease) {
        // The release goes to whichever widget holds the press's implicit grab (the
        // platform's icon window).
        if (waitingForRelease_ && mouse->button() == Qt::RightButton) {
            waitingForRelease_ = false;
            queuePopupMenu();
        }
        return QSystemTrayIcon::eventFilter(watched, event);
    }

    // Qt's X11 icon reports a press as an activation, but the second press of a double click
    // arrives as a double-click event, which it reports only for the left button; and while
    // the menu is open it holds the pointer, so a press on the icon goes to the menu. Those
    // presses on the icon are counted here.
    const QRect icon = geometry();
    if (mouse->button() == Qt::LeftButton || icon.isEmpty() ||
        !icon.contains(mouse->globalPosition().toPoint()))
        return QSystemTrayIcon::eventFilter(watched, event);
    if (type == QEvent::MouseButtonDblClick && watched != menu_) {
        // Qt has already timed it as a double click.
        clicks_.reset();
        raiseDoubleClick();
    } else if (watched == menu_ && mouse->button() == Qt::RightButton &&
               mouse->timestamp() != lastMenuPressAt_) {
        lastMenuPressAt_ = mouse->timestamp();
        onActivated(Context);
    }
    return QSystemTrayIcon::eventFilter(watched, event);
}

void TrayIcon::queuePopupMenu() {
    // Opened after the activation or release has been delivered, not inside it; a double
    // click that comes first cancels it.
    menuQueued_ = true;
    QMetaObject::invokeMethod(this, &TrayIcon::openPopupMenu, Qt::QueuedConnection);
}

void TrayIcon::openPopupMenu() {
    if (!menuQueued_ || !menu_)
        return;
    menuQueued_ = false;
    // Forward first, so the menu belongs to the active application and closes when the user
    // clicks elsewhere; a hidden window stays hidden. Then whatever that queued is handled
    // before the menu takes the pointer.
    if (mainWindow_ && mainWindow_->isVisible()) {
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
    QCoreApplication::processEvents();
    menu_->popup(QCursor::pos());
}

} // namespace korvane
