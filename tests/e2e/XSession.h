// A private X display for the end-to-end tests: Xvfb on a display number it picks itself,
// a small window manager (openbox) so windows can really be minimised, and a system tray host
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

    // Starts Xvfb and sets DISPLAY; then the window manager and the tray host when installed.
    // Returns false (with whyNot()) when there can be no display at all.
    bool start();

    bool hasDisplay() const { return xvfb_.running(); }
    bool hasWindowManager() const { return wm_ > 0; }
    bool hasTrayHost() const { return tray_ > 0; }
    // Why there is no display, in words for a skip message.
    const std::string& whyNot() const { return whyNot_; }
    const std::string& display() const { return xvfb_.display(); }

    pid_t trayHostPid() const { return tray_; }
    // Ends the tray host and starts a new one, as when a panel restarts.
    void stopTrayHost();
    bool startTrayHost();

  private:
    std::string log(const std::string& name) const { return logDir_ + "/" + name + ".log"; }

    std::string logDir_;
    std::string whyNot_;
    test::XvfbDisplay xvfb_; // a member: stopped after the destructor ended the other children
    pid_t wm_ = 0;
    pid_t tray_ = 0;
};

using test::onPath;

} // namespace korvane::e2e
