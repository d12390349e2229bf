// Xvfb and the other X children of the tests and the benchmarks, as plain POSIX processes.
#include "XvfbDisplay.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvane::test {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    const std::string dirs = path;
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

pid_t spawnChild(const std::vector<std::string>& argv, const std::string& logFile,
                 const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = logFile.empty() ? std::string("/dev/null") : logFile;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // This process's environment with the given entries in place of those of the same name.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& given : environment)
            replaced = replaced || std::string_view(given).substr(0, given.find('=') + 1) == name;
        if (!replaced)
            env.push_back(*e);
    }
    for (const std::string& given : environment)
        env.push_back(const_cast<char*>(given.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

void endChild(pid_t& pid) {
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

bool XvfbDisplay::start(const std::string& geometry, const std::string& logFile) {
    if (!onPath("Xvfb")) {
        whyNot_ = "Xvfb is not installed (Debian package xvfb), so no display can run";
        return false;
    }
    // Xvfb writes the display number to this pipe once it accepts connections.
    int fds[2];
    if (pipe(fds) != 0) {
        whyNot_ = "no pipe for Xvfb's display number";
        return false;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    pid_ = spawnChild(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry, "-nolisten", "tcp"},
        logFile);
    close(fds[1]);
    std::string number;
    if (pid_ > 0) {
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 30'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stop();
        whyNot_ = "Xvfb did not start" + (logFile.empty() ? std::string() : " (see " + logFile + ")");
        return false;
    }
    display_ = ":" + number;
    return true;
}

} // namespace korvane::test
