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
    // Told under the lock: once a waiter has seen the call finished it may go, so nothing of
    // it is touched after the lock is let go.
    const std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
}

namespace {

// The thread the calls run on, kept from one call to the next (starting a thread for every
// call would cost each re-read a thread's start and end). One call at a time: a call made
// while it is busy (from another thread) gets a thread of its own.
class CallThread {
  public:
    CallThread() : thread_([this] { serve(); }) {}
    ~CallThread() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // Hands job to the thread; false when it is busy with another.
    bool tryRun(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            if (job_ || stop_)
                return false;
            job_ = std::move(job);
        }
        wake_.notify_all();
        return true;
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (stop_)
                return;
            std::function<void()> job = job_;
            lock.unlock();
            job();
            job = {};
            lock.lock();
            job_ = {};
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_; // set while a call runs
    bool stop_ = false;
    std::thread thread_;
};

CallThread& callThread() {
    static CallThread thread;
    return thread;
}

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
    auto job = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        call.finish(); // the last touch of anything here
    };
    std::thread ownThread;
    if (!callThread().tryRun(job))
        ownThread = std::thread(job);
    // The call ends before anything it uses goes, a waiter that throws included.
    auto awaitEnd = [&] {
        call.waitFinished(std::chrono::steady_clock::time_point::max());
        if (ownThread.joinable())
            ownThread.join();
    };
    try {
        if (const ServerCallWaiter& waiter = installedWaiter())
            waiter(call);
        else
            blockingWait(call);
    } catch (...) {
        awaitEnd();
        throw;
    }
    awaitEnd();
    if (inspect)
        inspect(call);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
