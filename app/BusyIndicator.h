// How the window waits for a server call: alive (painting, answering the window manager,
// the tray icon working) with the user's input to it held back and dropped, a busy cursor,
// and after half a second a "Working… Cancel" line in the window.
#pragma once

#include "connection/ServerCall.h"

#include <chrono>
#include <functional>

namespace korvane {

// The waiter for the data layer's calls (setServerCallWaiter): on the window's thread with a
// QApplication, a local event loop as described above; elsewhere blockingWait.
void waitWithWindowAlive(ServerCall& call);

// Makes waitWithWindowAlive the data layer's waiter; idempotent.
void installWindowWaiter();

// Whether the window is waiting for a server call now.
bool windowWaitsForServer();

// Runs action once no server call is being waited for: now when none is, else from the event
// loop once the wait has ended and the action that made it has returned (one at a time).
void runWhenServerIdle(std::function<void()> action);

// While one lives, an action (a wired handler) is under way: the actions that wait for the
// server to be idle run after the outermost action has ended, never inside it (not even in
// the drain of its input).
class ActionUnderWay {
  public:
    ActionUnderWay();
    ~ActionUnderWay();
    ActionUnderWay(const ActionUnderWay&) = delete;
    ActionUnderWay& operator=(const ActionUnderWay&) = delete;
};

// How long the window simply waits before it keeps itself alive (most calls end sooner).
inline constexpr std::chrono::milliseconds kQuietWait{50};

// How long a call runs before the indicator shows.
inline constexpr std::chrono::milliseconds kIndicatorDelay{500};

// The indicator's object name and its Cancel button's, for tests and screen readers.
inline constexpr const char* kIndicatorName = "korvaneServerCallIndicator";
inline constexpr const char* kIndicatorCancelName = "korvaneServerCallCancel";

} // namespace korvane
