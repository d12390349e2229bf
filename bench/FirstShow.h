// The start-up probe shared by the bench build of Korvane's main and the floor window: once
// the window has painted for the first time (the whole paint, children included), prints
// the moment on the system's monotonic clock and the peak resident memory, and ends the
// program. The harness takes the moment its own clock read just before starting the
// process, so the figure is process start to first shown.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace korvane::bench {

// VmHWM of this process, in kB (0 where /proc is missing).
inline long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

inline long long monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class FirstShowProbe : public QObject {
  public:
    explicit FirstShowProbe(QWidget* window) : QObject(window) { window->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Queued: runs once this paint and the children's paints have finished.
            QTimer::singleShot(0, this, [] {
                std::printf("shown %lld\nhwm_kb %ld\n", monotonicNanos(), peakResidentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool seen_ = false;
};

} // namespace korvane::bench
