// A private X display for the end-to-end tests: Xvfb on a display number it picks itself,
// a window manager so windows can really be minimised (openbox, or xfwm4 with the private
// session bus and settings daemon it needs, as KORVANE_E2E_WM says), and a system tray host
// (trayer). Started before the QApplication (which connects to it), stopped after it; the
// children are ended by their own process ids. Plain POSIX, no Qt event loop needed.
#pragma once

#include "XvfbDisplay.h"

#include <string>
#include <sys/types.h>

namespace korvane::e2e {

class XSession {
  public:
    // logDir: where each child's output goes (<name>.log).
    explicit XSession(std::string logDir);
    ~XSession(); // stops every child still running, Xvfb last
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // The window manager the session runs: KORVANE_E2E_WM ("openbox" when unset, or "xfwm4").
    static std::string windowManagerFromEnvironment();

    // Starts Xvfb and sets DISPLAY; then the window manager and the tray host when installed.
    // Returns false (with whyNot()) when there can be no display at all.
    bool start();

    bool hasDisplay() const { return xvfb_.running(); }
    bool hasWindowManager() const { return wm_ > 0; }
    bool hasTrayHost() const { return tray_ > 0; }
    // Why there is no display, in words for a skip message.
    const std::string& whyNot() const { return whyNot_; }
    const std::string& display() const { return xvfb_.display(); }
    // The window manager's name ("openbox", "xfwm4"), and why it is not running, in words
    // for a skip message.
    const std::string& windowManager() const { return wmName_; }
    const std::string& whyNoWindowManager() const { return whyNoWm_; }

    pid_t trayHostPid() const { return tray_; }
    // Ends the tray host and starts a new one, as when a panel restarts.
    void stopTrayHost();
    bool startTrayHost();

  private:
    std::string log(const std::string& name) const { return logDir_ + "/" + name + ".log"; }
    void startWindowManager();
    // xfwm4 reads its settings through xfconfd, which the session bus starts on demand: a
    // bus of the session's own, and a settings folder of its own (the user's stays untouched).
    bool startPrivateBus();
    static bool logHas(const std::string& file, const std::string& text);

    std::string logDir_;
    std::string whyNot_;
    std::string wmName_;
    std::string whyNoWm_;
    test::XvfbDisplay xvfb_; // a member: stopped after the destructor ended the other children
    pid_t wm_ = 0;
    pid_t tray_ = 0;
    pid_t bus_ = 0;
    std::string busAddress_;
    std::string configDir_; // removed with the session
};

using test::onPath;

} // namespace korvane::e2e
