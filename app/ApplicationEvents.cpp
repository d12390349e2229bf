// Turns the main window's change into the minimised state into one minimise event, and
// brings the window back from the tray without the window manager iconifying it again.
#include "app/ApplicationEvents.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <xcb/xcb.h>

namespace korvane {

namespace {

// WM_HINTS as the ICCCM lays it out: nine 32-bit fields, the first the flags, the third the
// initial state.
constexpr int kHintFields = 9;
constexpr uint32_t kStateHintFlag = 1U << 1;
constexpr uint32_t kNormalState = 1;

// The few libxcb calls this needs, from the library Qt's X11 platform has already loaded
// (the form library links no X library of its own).
struct Xcb {
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) getPropertyValue = nullptr;
    decltype(&xcb_get_property_value_length) getPropertyValueLength = nullptr;
    decltype(&xcb_change_property) changeProperty = nullptr;
};

template <typename Function> void lookUp(void* library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(dlsym(library, name));
}

const Xcb* xcb() {
    static const Xcb loaded = [] {
        Xcb calls;
        void* library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return calls;
        lookUp(library, "xcb_get_property", calls.getProperty);
        lookUp(library, "xcb_get_property_reply", calls.getPropertyReply);
        lookUp(library, "xcb_get_property_value", calls.getPropertyValue);
        lookUp(library, "xcb_get_property_value_length", calls.getPropertyValueLength);
        lookUp(library, "xcb_change_property", calls.changeProperty);
        return calls;
    }();
    const bool complete = loaded.getProperty && loaded.getPropertyReply && loaded.getPropertyValue &&
                          loaded.getPropertyValueLength && loaded.changeProperty;
    return complete ? &loaded : nullptr;
}

} // namespace

void setNormalInitialState(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window || !window->windowHandle())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const Xcb* calls = xcb();
    if (!x11 || !calls)
        return;
    xcb_connection_t* connection = x11->connection();
    const auto id = xcb_window_t(window->winId());
    uint32_t hints[kHintFields] = {};
    // Qt gives every window WM_HINTS (input, group); they are kept, only the state changes.
    const xcb_get_property_cookie_t cookie =
        calls->getProperty(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields);
    if (xcb_get_property_reply_t* reply = calls->getPropertyReply(connection, cookie, nullptr)) {
        if (reply->format == 32) {
            const int length = std::min(calls->getPropertyValueLength(reply) / 4, kHintFields);
            const auto* values = static_cast<const uint32_t*>(calls->getPropertyValue(reply));
            std::copy(values, values + length, hints);
        }
        std::free(reply);
    }
    hints[0] |= kStateHintFlag;
    hints[2] = kNormalState;
    // Sent on Qt's own connection, so the server has it before any map Qt asks for next.
    calls->changeProperty(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                          kHintFields, hints);
}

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
    const bool mapping = !window_->isVisible() || (window_->windowState() & Qt::WindowMinimized);
    if (mapping) {
        // Both steps below map the window: leaving the minimised state does at once, and
        // showing does. Whatever minimised it last (Qt's own minimise sets the hint), the
        // window manager must read Normal then.
        setNormalInitialState(window_);
        if (QWindow* handle = window_->windowHandle()) {
            handle->removeEventFilter(this);
            handle->installEventFilter(this);
        }
        awaitingExpose_ = true;
    }
    restoring_ = true;
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    restoring_ = false;
    window_->show();
}

bool ApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
    if (window_ && watched == window_->windowHandle() && event->type() == QEvent::Expose &&
        window_->windowHandle()->isExposed())
        awaitingExpose_ = false;
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only the step into minimised: the hidden window being set minimised again (or
        // restored) raises nothing.
        const bool was = change->oldState() & Qt::WindowMinimized;
        const bool is = window_->windowState() & Qt::WindowMinimized;
        if (is && !was && awaitingExpose_ && window_->isVisible() && !restoring_) {
            // Iconified by the window manager before the restored window was ever exposed:
            // the map went wrong (the user cannot have minimised a window not yet on the
            // screen). Asked again to be Normal, rather than hidden back into the tray; once:
            // a window manager that iconifies it again means it, and minimising goes on as usual.
            awaitingExpose_ = false;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!window_ || !(window_->windowState() & Qt::WindowMinimized))
                        return;
                    setNormalInitialState(window_);
                    restoring_ = true;
                    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
                    restoring_ = false;
                    window_->activateWindow();
                },
                Qt::QueuedConnection);
            return QObject::eventFilter(watched, event);
        }
        // Raised once the state change has finished: showMinimized() shows the window
        // after setting the state, which would undo a hide done in here.
        if (is && !was && !restoring_)
            QMetaObject::invokeMethod(this, &ApplicationEvents::minimize, Qt::QueuedConnection);
        // A window manager that sees the hidden window withdrawn reports it as no longer
        // minimised (X11: WM_STATE removed, or xfwm4 dropping _NET_WM_STATE_HIDDEN), at a
        // moment that depends on the machine's load. Hidden in the tray the window stays
        // minimised; a restore shows it first. Only the window's own state says so: asking
        // the platform would iconify a withdrawn window (X11: an Iconic initial state in its
        // hints and a request the window manager may still act on once the window is back).
        if (was && !is && !window_->isVisible() && !restoring_) {
            restoring_ = true;
            window_->overrideWindowState(window_->windowState() | Qt::WindowMinimized);
            restoring_ = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvane
