// A private X display for the tests and the benchmarks: Xvfb on a display number it picks
// itself (-displayfd), so parallel runs never collide and no start-up sleep is needed; and
// the plain POSIX child processes that go with it (a window manager, a tray host, or a
// Wayland compositor in its place), each ended by its own process id. No Qt: usable before
// a QApplication exists.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace korvane::test {

// Whether a program is found on PATH.
bool onPath(const std::string& program);

// Starts argv[0] (looked up on PATH) with standard input from /dev/null and standard output
// and error appended to logFile ("" : /dev/null). Descriptors not marked close-on-exec are
// inherited. environment: "NAME=value" entries that the child sees in place of (or beside)
// this process's own. Returns the process id, 0 when it could not start.
pid_t spawnChild(const std::vector<std::string>& argv, const std::string& logFile = {},
                 const std::vector<std::string>& environment = {});
// SIGTERM, then SIGKILL after ten seconds; reaps the child and sets pid to 0.
void endChild(pid_t& pid);

class XvfbDisplay {
  public:
    XvfbDisplay() = default;
    ~XvfbDisplay() { stop(); }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // One screen of that geometry ("1280x800x24"), listening on no TCP port; Xvfb's output
    // goes to logFile. Returns once the server accepts connections, or false (whyNot()).
    // Sets no environment: the caller passes display() to whom it concerns.
    bool start(const std::string& geometry, const std::string& logFile = {});
    void stop() { endChild(pid_); }

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; } // ":N"
    // Why there is no display, in words for a skip message.
    const std::string& whyNot() const { return whyNot_; }

  private:
    pid_t pid_ = 0;
    std::string display_;
    std::string whyNot_;
};

} // namespace korvane::test
