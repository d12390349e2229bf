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

// Runs action once no server call is being waited for: now when none is, else when the wait
// ends and the action that made it has returned (one action at a time).
void runWhenServerIdle(std::function<void()> action);

// How long a call runs before the indicator shows.
inline constexpr std::chrono::milliseconds kIndicatorDelay{500};

// The indicator's object name and its Cancel button's, for tests and screen readers.
inline constexpr const char* kIndicatorName = "korvaneServerCallIndicator";
inline constexpr const char* kIndicatorCancelName = "korvaneServerCallCancel";

} // namespace korvane
