// The end-to-end tests' X display, window manager and tray host as child processes.
#include "XSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvane::e2e {

XSession::XSession(std::string logDir)
    : logDir_(std::move(logDir)), wmName_(windowManagerFromEnvironment()) {}

XSession::~XSession() {
    test::endChild(tray_);
    test::endChild(wm_);
    // xfconfd leaves when its bus goes.
    test::endChild(bus_);
    if (!configDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(configDir_, ignored);
    }
}

std::string XSession::windowManagerFromEnvironment() {
    const char* chosen = std::getenv("KORVANE_E2E_WM");
    return chosen && *chosen ? std::string(chosen) : std::string("openbox");
}

bool XSession::start() {
    mkdir(logDir_.c_str(), 0755);
    if (!xvfb_.start("1280x800x24", log("xvfb"))) {
        whyNot_ = xvfb_.whyNot();
        return false;
    }
    setenv("DISPLAY", xvfb_.display().c_str(), 1);

    // Both optional here; the tests that need them say so when they are missing.
    startWindowManager();
    startTrayHost();
    return true;
}

void XSession::startWindowManager() {
    if (wmName_ != "openbox" && wmName_ != "xfwm4") {
        whyNoWm_ = "KORVANE_E2E_WM names no window manager these tests know (openbox, xfwm4): " + wmName_;
        return;
    }
    if (!onPath(wmName_)) {
        whyNoWm_ = "no window manager (Debian package " + wmName_ + ")";
        return;
    }
    if (wmName_ == "openbox") {
        wm_ = test::spawnChild({"openbox", "--sm-disable"}, log("openbox"));
    } else {
        if (!startPrivateBus())
            return;
        // No compositing: Xvfb has no GL, and windows map as on a plain X server. No
        // accessibility bridge either (it would start the accessibility bus on this bus).
        wm_ = test::spawnChild(
            {"xfwm4", "--compositor=off", "--sm-client-disable"}, log("xfwm4"),
            {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "XDG_CONFIG_HOME=" + configDir_, "NO_AT_BRIDGE=1"});
    }
    if (wm_ <= 0) {
        whyNoWm_ = wmName_ + " could not start (see " + log(wmName_) + ")";
        return;
    }
    // xfwm4 announces itself on the root window before it has read its settings; windows
    // shown before then may be taken over again once it has. Its settings daemon being
    // started on the bus is the sign it got that far.
    if (wmName_ == "xfwm4") {
        for (int i = 0; i < 200 && !logHas(log("dbus-xfwm4"), "activated service 'org.xfce.Xfconf'"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool XSession::logHas(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

bool XSession::startPrivateBus() {
    if (!onPath("dbus-daemon")) {
        whyNoWm_ = "xfwm4 needs a session bus: no dbus-daemon (Debian package dbus-daemon)";
        return false;
    }
    char folder[] = "/tmp/korvane-e2e-xfconf-XXXXXX";
    if (!mkdtemp(folder)) {
        whyNoWm_ = "no folder for xfwm4's settings";
        return false;
    }
    configDir_ = folder;
    // The daemon writes its address to this pipe once it accepts connections.
    int fds[2];
    if (pipe(fds) != 0) {
        whyNoWm_ = "no pipe for the session bus's address";
        return false;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Its log is this session's alone: it tells when xfwm4 has read its settings (below).
    std::remove(log("dbus-xfwm4").c_str());
    // The services it starts (xfconfd) inherit its environment, and with it the folder.
    bus_ = test::spawnChild(
        {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
        log("dbus-xfwm4"), {"XDG_CONFIG_HOME=" + configDir_});
    close(fds[1]);
    std::string address;
    if (bus_ > 0) {
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 30'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
    }
    close(fds[0]);
    if (address.empty()) {
        test::endChild(bus_);
        whyNoWm_ = "the session bus for xfwm4 did not start (see " + log("dbus-xfwm4") + ")";
        return false;
    }
    busAddress_ = address;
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
