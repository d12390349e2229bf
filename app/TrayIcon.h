// The notification-area icon as its own small object: it turns the platform's activations
// into the two things the window cares about, "open the presets menu" (on the right button's
// release) and "double click" (with any button); a single left click means nothing. It works
// on the X11 tray (XEmbed) and on the D-Bus tray (StatusNotifierItem), and it says whether a
// tray is there at all, so the window is never hidden with no way back.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace korvane {

// What one activation of the icon asks for.
enum class TrayAction {
    None,         // a single left or middle click, or an unknown activation
    OpenMenu,     // the right button is already up: open the menu now
    AwaitRelease, // the right button is still down: open the menu when it comes up
    DoubleClick,  // raise the double-click event
};

// Tells double clicks from single ones. Qt's X11 icon reports a left double click itself, but
// a right or middle one only as two single activations; the D-Bus tray reports every left
// click as one Trigger (the host's Activate) and never a DoubleClick. Two activations of the
// same kind within the double-click interval are one double click, and a DoubleClick that Qt
// reports right after a pair already counted is the same double click, not a second one.
// Pure: the caller supplies the clock.
class TrayClicks {
  public:
    explicit TrayClicks(int doubleClickIntervalMs) : intervalMs_(doubleClickIntervalMs) {}

    // atMs: a monotonic time in milliseconds; rightHeld: whether the right button is still
    // pressed as the activation arrives (X11 reports the context activation on the press).
    TrayAction classify(QSystemTrayIcon::ActivationReason reason, qint64 atMs, bool rightHeld);
    // Forgets the last click (a double click was counted elsewhere).
    void reset() { last_ = QSystemTrayIcon::Unknown; }

  private:
    int intervalMs_;
    QSystemTrayIcon::ActivationReason last_ = QSystemTrayIcon::Unknown;
    qint64 lastAtMs_ = 0;
    std::optional<qint64> pairAtMs_; // when two Triggers last made a double click
};

// A menu item's text (where "&&" is one '&') as the D-Bus tray's copy of the item carries
// it, so the host shows what the menu shows: a '_' doubled, as the host reads one '_'. Pure.
QString dbusMenuText(const QString& menuText);

class TrayIcon : public QSystemTrayIcon, private QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    TrayIcon(const QIcon& icon, QWidget* mainWindow);
    ~TrayIcon() override;

    // The menu opened on the right button. On the X11 tray deliberately not
    // QSystemTrayIcon::setContextMenu: with that, X11 opens the menu on the press, before the
    // window is brought forward. On the D-Bus tray its items are exported as a D-Bus menu
    // (com.canonical.dbusmenu) for the host to draw. Called again after the menu's items
    // change, so the D-Bus tray's copy follows.
    void setPopupMenu(QMenu* menu);
    QMenu* popupMenu() const { return menu_; }

    // Whether the icon went to the D-Bus tray (decided once, as Qt decides it, at creation).
    bool onDBusTray() const { return dbusTray_; }
    // Whether a tray shows the icon now. Where the platform cannot say (offscreen, or a
    // platform whose notification area always exists) the icon counts as shown.
    bool trayAvailable() const;

    // Test seams: the monotonic clock (milliseconds) the double-click timing reads, and
    // whether a tray is there (nothing: ask the platform again).
    void setClock(std::function<qint64()> clock);
    void overrideAvailability(std::optional<bool> available);

  signals:
    void dblClick();
    // The tray came or went; when it goes while the window is hidden, dblClick() follows so
    // the window comes back.
    void availabilityChanged(bool available);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private slots:
    // The D-Bus tray's watcher and host (string-connected: they are D-Bus signals).
    void dbusHostRegistered();
    void dbusHostUnregistered();
    void x11TrayChanged();

  private:
    void onActivated(ActivationReason reason);
    void act(TrayAction action); // what a classified click does, from Qt's signal or X11's press
    void raiseDoubleClick();
    void queuePopupMenu();
    void openPopupMenu();
    void watchAvailability();
    void updateAvailability(bool available);   // the platform's word
    void announceAvailability(bool available); // what changed for the window
    bool blockedByModalBox() const;

    QWidget* mainWindow_;
    QMenu* menu_ = nullptr;         // owned by the window, like the icon
    QMenu* exportedMenu_ = nullptr; // the D-Bus tray's copy of the menu's items, owned here
    TrayClicks clicks_;             // activations, timed by clock_ as they are processed
    TrayClicks serverTimedClicks_;  // presses seen while a box is open, by the X server's stamp
    QElapsedTimer elapsed_;
    std::function<qint64()> clock_;
    bool waitingForRelease_ = false;
    bool menuQueued_ = false;
    quint64 lastMenuPressAt_ = 0; // event time of the last right press counted from the menu
    bool dbusTray_ = false;
    bool available_ = true;
    std::optional<bool> availabilityOverride_;
    quint32 lastNativePressAt_ = 0; // X server time of the last press counted under a box
};

} // namespace korvane
