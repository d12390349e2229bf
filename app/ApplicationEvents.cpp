// Turns the main window's change into the minimised state into one minimise event.
#include "app/ApplicationEvents.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace korvane {

ApplicationEvents::ApplicationEvents(QObject* parent) : QObject(parent) {}

void ApplicationEvents::watch(QWidget* window) {
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
}

void ApplicationEvents::restoreShown() {
    if (!window_)
        return;
    restoring_ = true;
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    restoring_ = false;
    window_->show();
}

bool ApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only the step into minimised: the hidden window being set minimised again (or
        // restored) raises nothing.
        const bool was = change->oldState() & Qt::WindowMinimized;
        const bool is = window_->windowState() & Qt::WindowMinimized;
        // Raised once the state change has finished: showMinimized() shows the window
        // after setting the state, which would undo a hide done in here.
        if (is && !was)
            QMetaObject::invokeMethod(this, &ApplicationEvents::minimize, Qt::QueuedConnection);
        // A window manager that sees the hidden window withdrawn reports it as no longer
        // minimised (X11: WM_STATE removed), at a moment that depends on the machine's load.
        // Hidden in the tray the window stays minimised; a restore shows it first.
        if (was && !is && !window_->isVisible() && !restoring_)
            window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvane
