// The end-to-end tests' X display, window manager and tray host as child processes.
#include "XSession.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvane::e2e {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

XSession::XSession(std::string logDir) : logDir_(std::move(logDir)) {}

XSession::~XSession() {
    stop(tray_);
    stop(wm_);
    stop(xvfb_);
}

pid_t XSession::spawn(const std::vector<std::string>& argv, const std::string& logName, int keepFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = logDir_ + "/" + logName + ".log";
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    (void)keepFd; // inherited: it is not close-on-exec

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

void XSession::stop(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Generous: a child that ignores SIGTERM for ten seconds is killed.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

bool XSession::start() {
    mkdir(logDir_.c_str(), 0755);
    if (!onPath("Xvfb")) {
        whyNot_ = "Xvfb is not installed (Debian package xvfb), so no display can run";
        return false;
    }
    // -displayfd: Xvfb picks a free display number and writes it to the pipe once it
    // accepts connections, so parallel runs never collide and no start-up sleep is needed.
    int fds[2];
    if (pipe(fds) != 0) {
        whyNot_ = "no pipe for Xvfb's display number";
        return false;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    xvfb_ = spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
        "xvfb", fds[1]);
    close(fds[1]);
    std::string number;
    if (xvfb_ > 0) {
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 30'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stop(xvfb_);
        whyNot_ = "Xvfb did not start (see " + logDir_ + "/xvfb.log)";
        return false;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    // Both optional here; the tests that need them say so when they are missing.
    if (onPath("openbox"))
        wm_ = spawn({"openbox", "--sm-disable"}, "openbox");
    startTrayHost();
    return true;
}

bool XSession::startTrayHost() {
    if (!onPath("trayer"))
        return false;
    tray_ = spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                   "28", "--tint", "0xd0d0d0", "--transparent", "true", "--alpha", "0"},
                  "trayer");
    return tray_ > 0;
}

void XSession::stopTrayHost() {
    stop(tray_);
}

} // namespace korvane::e2e
