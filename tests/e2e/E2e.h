// What the end-to-end tests share: the X session, the standard X tools (xwininfo, xprop,
// xdotool, import) as a user's view of the screen, and screenshots kept as artifacts.
#pragma once

#include "XSession.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace korvane::e2e {

XSession& session();

// Runs an X tool to its end and returns its standard output ("" when it failed).
QString tool(const QString& program, const QStringList& args);

// Sends input or a window request with xdotool; false when xdotool could not (a test that
// then looks for "nothing happened" would pass for the wrong reason).
[[nodiscard]] bool xdotool(const QStringList& args);

// The window the window manager says is active (0 when none), and the managed windows from
// bottom to top.
WId activeWindow();
QList<WId> stackingOrder();

// "IsViewable", "IsUnMapped" or "IsUnviewable", as xwininfo reports the window.
QString mapState(WId window);
// The window's ancestors, nearest first, up to and not including the root.
QList<WId> ancestors(WId window);
// Whether this window belongs to the tray host (its WM_CLASS names trayer).
bool isTrayHostWindow(WId window);
// Whether the window sits inside the tray host's window.
bool embeddedInTrayHost(WId window);
// Whether a window manager has announced itself on the root window.
bool windowManagerRunning();
// The windows the window manager lists as managed (what a taskbar shows).
QList<WId> managedWindows();
// Child windows of the tray host's windows that carry this process id (_NET_WM_PID).
QList<WId> trayIconWindowsOf(qint64 pid);

// Saves the whole screen under the artifacts folder and says where on the test output.
QString screenshot(const QString& name);

// Polls with a generous deadline, letting the application run meanwhile.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 20'000);

// A WId as the X tools write it.
QString hex(WId window);

} // namespace korvane::e2e
