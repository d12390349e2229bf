// Server calls on a worker thread: the call's state shared with its waiter, and the waiter
// that simply blocks.
#include "connection/ServerCall.h"

#include <thread>
#include <utility>

namespace korvane {

ServerCall::ServerCall(Control control) : control_(std::move(control)) {}

bool ServerCall::finished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
}

void ServerCall::whenFinished(std::function<void()> callback) {
    {
        const std::lock_guard lock(mutex_);
        if (!finishing_) {
            whenFinished_ = std::move(callback);
            return;
        }
    }
    callback();
}

bool ServerCall::waitFinished(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        done_.wait(lock, [this] { return finished_; });
        return true;
    }
    return done_.wait_until(lock, deadline, [this] { return finished_; });
}

void ServerCall::cancel() {
    {
        const std::lock_guard lock(mutex_);
        if (finished_ || cancelled_)
            return;
        cancelled_ = true;
    }
    if (control_.cancel)
        control_.cancel();
}

void ServerCall::closeLink() {
    {
        const std::lock_guard lock(mutex_);
        if (finished_ || linkClosed_)
            return;
        linkClosed_ = true;
    }
    if (control_.closeLink)
        control_.closeLink();
}

bool ServerCall::linkClosed() const {
    const std::lock_guard lock(mutex_);
    return linkClosed_;
}

bool ServerCall::cancelled() const {
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

void ServerCall::finish() {
    // The callback runs before the call counts as finished: a waiter that sees it finished
    // may go (and what the callback uses with it).
    std::function<void()> callback;
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
        callback = std::exchange(whenFinished_, {});
    }
    if (callback)
        callback();
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

namespace {

ServerCallWaiter& installedWaiter() {
    static ServerCallWaiter waiter;
    return waiter;
}

} // namespace

void setServerCallWaiter(ServerCallWaiter waiter) {
    installedWaiter() = std::move(waiter);
}

void blockingWait(ServerCall& call) {
    const auto start = std::chrono::steady_clock::now();
    if (call.cancelAt().count() > 0 && !call.waitFinished(start + call.closeAt()))
        call.closeLink();
    call.waitFinished(std::chrono::steady_clock::time_point::max());
}

void runServerCall(const std::function<void()>& work, ServerCall::Control control,
                   const std::function<void(const ServerCall&)>& inspect) {
    ServerCall call(std::move(control));
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        call.finish();
    });
    // A waiter that throws still leaves the call to end before anything it uses goes.
    try {
        if (const ServerCallWaiter& waiter = installedWaiter())
            waiter(call);
        else
            blockingWait(call);
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    if (inspect)
        inspect(call);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
