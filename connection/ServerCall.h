// A server call run on a worker thread while the calling thread waits in a way of its
// caller's choosing (the window keeps painting), and the bounds every call keeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace korvane {

// What a waiter sees of the call in progress. finished() and whenFinished() may be asked from
// any thread; cancel() and closeLink() come from the waiting thread while the worker runs.
class ServerCall {
  public:
    struct Control {
        // Asks the server to stop the statement (SQLCancel from this thread, as ODBC allows);
        // empty when the call has nothing to cancel (a connect, which its login time-out ends).
        std::function<void()> cancel;
        // Shuts the link down under the worker: its call fails at once, as a lost link does.
        // Empty when the link is not known (a connect).
        std::function<void()> closeLink;
        // The call's own bound (the command time-out), after which it is cancelled; zero when
        // it has none of its own.
        std::chrono::milliseconds bound{0};
    };

    explicit ServerCall(Control control);

    bool finished() const;
    // Runs callback once the call's work is done: on the worker thread as it ends (before
    // finished() turns true), or here and now when it already has.
    void whenFinished(std::function<void()> callback);
    // Blocks this thread until the call has finished or the deadline passes; true when finished.
    bool waitFinished(std::chrono::steady_clock::time_point deadline) const;

    // Whether cancel() can reach the server (a connect's cannot: its login time-out ends it).
    bool cancellable() const { return static_cast<bool>(control_.cancel); }
    void cancel();
    void closeLink();
    bool linkClosed() const;
    bool cancelled() const;

    // When the waiter acts unasked: at its bound the driver cancels the call (the statement's
    // query time-out), and when the server has not answered that cancel this long after, the
    // waiter closes the link. The same grace follows a cancel the user asked for.
    static constexpr std::chrono::milliseconds kCancelGrace{3000};
    std::chrono::milliseconds cancelAt() const { return control_.bound; }
    std::chrono::milliseconds closeAt() const { return control_.bound + kCancelGrace; }

    // For the worker: the call is over.
    void finish();

  private:
    Control control_;
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool finishing_ = false; // the worker is done; its callback may still be running
    bool finished_ = false;
    bool cancelled_ = false;
    bool linkClosed_ = false;
    std::function<void()> whenFinished_;
};

// Waits for a call until it has finished. It must not return before; it may act on the call
// (cancel it, close its link) meanwhile.
using ServerCallWaiter = std::function<void(ServerCall&)>;

// The waiter every call uses from now on; empty: blockingWait. The window
// installs one that keeps it painting (app/BusyIndicator.h).
void setServerCallWaiter(ServerCallWaiter waiter);

// Blocks the caller, keeping the call's bound: its link closed at closeAt() (the driver has
// cancelled it at cancelAt()), then waits for the worker.
void blockingWait(ServerCall& call);

// Runs work on a worker thread and waits with the installed waiter; rethrows what work threw.
// The call's ServerCall is handed to inspect (after the wait) so the caller can tell a link it
// closed from one the server dropped.
void runServerCall(const std::function<void()>& work, ServerCall::Control control,
                   const std::function<void(const ServerCall&)>& inspect = {});

} // namespace korvane
