// The end-to-end tests' X display, window manager and tray host as child processes.
#include "XSession.h"

#include <cstdlib>
#include <sys/stat.h>

namespace korvane::e2e {

XSession::XSession(std::string logDir) : logDir_(std::move(logDir)) {}

XSession::~XSession() {
    test::endChild(tray_);
    test::endChild(wm_);
}

bool XSession::start() {
    mkdir(logDir_.c_str(), 0755);
    if (!xvfb_.start("1280x800x24", log("xvfb"))) {
        whyNot_ = xvfb_.whyNot();
        return false;
    }
    setenv("DISPLAY", xvfb_.display().c_str(), 1);

    // Both optional here; the tests that need them say so when they are missing.
    if (onPath("openbox"))
        wm_ = test::spawnChild({"openbox", "--sm-disable"}, log("openbox"));
    startTrayHost();
    return true;
}

bool XSession::startTrayHost() {
    if (!onPath("trayer"))
        return false;
    tray_ =
        test::spawnChild({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                          "--height", "28", "--tint", "0xd0d0d0", "--transparent", "true", "--alpha", "0"},
                         log("trayer"));
    return tray_ > 0;
}

void XSession::stopTrayHost() {
    test::endChild(tray_);
}

} // namespace korvane::e2e
