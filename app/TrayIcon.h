// The notification-area icon as its own small object: it turns the platform's activations
// into the two things the window cares about, "open the presets menu" (on the right button's
// release) and "double click" (with any button); a single left click means nothing.
#pragma once

#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <functional>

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

// Tells double clicks from single ones. Qt reports a left double click itself on every
// platform, but a right or middle one only as two single activations; two of the same kind
// within the double-click interval are one double click. Pure: the caller supplies the clock.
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
};

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT

  public:
    TrayIcon(const QIcon& icon, QWidget* mainWindow);
    ~TrayIcon() override;

    // The menu opened on the right button. Deliberately not QSystemTrayIcon::setContextMenu:
    // with that, X11 opens the menu on the press, before the window is brought forward.
    void setPopupMenu(QMenu* menu);
    QMenu* popupMenu() const { return menu_; }

    // Test seam: the monotonic clock (milliseconds) the double-click timing reads.
    void setClock(std::function<qint64()> clock);

  signals:
    void dblClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onActivated(ActivationReason reason);
    void raiseDoubleClick();
    void queuePopupMenu();
    void openPopupMenu();

    QWidget* mainWindow_;
    QMenu* menu_ = nullptr; // owned by the window, like the icon
    TrayClicks clicks_;
    QElapsedTimer elapsed_;
    std::function<qint64()> clock_;
    bool waitingForRelease_ = false;
    bool menuQueued_ = false;
    quint64 lastMenuPressAt_ = 0; // event time of the last right press counted from the menu
};

} // namespace korvane
