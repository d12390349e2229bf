// The notification-area icon: right-button menu on release, double click with any button.
#include "TrayIcon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

namespace korvane {

TrayAction TrayClicks::classify(QSystemTrayIcon::ActivationReason reason, qint64 atMs, bool rightHeld) {
    // Strictly inside the interval, as Qt counts a left double click.
    const bool again = reason == last_ && atMs - lastAtMs_ < intervalMs_;
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        last_ = QSystemTrayIcon::Unknown;
        return TrayAction::DoubleClick;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
        if (again) {
            // A third click starts a new pair rather than making a second double click.
            last_ = QSystemTrayIcon::Unknown;
            return TrayAction::DoubleClick;
        }
        last_ = reason;
        lastAtMs_ = atMs;
        if (reason == QSystemTrayIcon::MiddleClick)
            return TrayAction::None;
        return rightHeld ? TrayAction::AwaitRelease : TrayAction::OpenMenu;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::Unknown:
        // Left double clicks come as DoubleClick from Qt itself; a single one does nothing.
        last_ = reason;
        lastAtMs_ = atMs;
        return TrayAction::None;
    }
    return TrayAction::None;
}

TrayIcon::TrayIcon(const QIcon& icon, QWidget* mainWindow)
    : QSystemTrayIcon(icon, mainWindow), mainWindow_(mainWindow),
      clicks_(QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
    elapsed_.start();
    clock_ = [this] { return elapsed_.elapsed(); };
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    // Mouse events Qt does not turn into activations are watched application-wide: the
    // right button's release, and presses on the icon that Qt drops (below).
    QCoreApplication::instance()->installEventFilter(this);
}

TrayIcon::~TrayIcon() {
    QCoreApplication::instance()->removeEventFilter(this);
}

void TrayIcon::setPopupMenu(QMenu* menu) {
    menu_ = menu;
}

void TrayIcon::setClock(std::function<qint64()> clock) {
    clock_ = std::move(clock);
}

void TrayIcon::onActivated(ActivationReason reason) {
    const bool rightHeld = QGuiApplication::mouseButtons().testFlag(Qt::RightButton);
    switch (clicks_.classify(reason, clock_(), rightHeld)) {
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
