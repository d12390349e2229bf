// Bounded host-name resolution: getaddrinfo on a thread of its own, waited for until the
// deadline (glibc's getaddrinfo_a would need the same thread and cannot cancel a lookup
// either).
#include "NameResolution.h"

#include <QHostAddress>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Shared by the waiting caller and the lookup thread, which may outlive the wait.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0; // getaddrinfo's result
};

} // namespace

NameLookup resolveWithin(const QString& host, QDeadlineTimer deadline) {
    NameLookup out;
    if (host.isEmpty() || !QHostAddress(host).isNull())
        return out;

    auto pending = std::make_shared<Pending>();
    std::thread([pending, name = host.toUtf8()] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        const int status = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
        if (result != nullptr)
            ::freeaddrinfo(result);
        const std::lock_guard lock(pending->mutex);
        pending->status = status;
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    std::unique_lock lock(pending->mutex);
    const bool finished = pending->done.wait_for(
        lock, deadline.isForever() ? std::chrono::hours(24 * 365) : deadline.remainingTimeAsDuration(),
        [&] { return pending->finished; });
    if (!finished) {
        out.failure = {kNameTimedOutState.toString(), 0, 0,
                       u"The name \"%1\" was not resolved within the connect time-out (the name server did "
                       u"not answer)"_s.arg(host)};
    } else if (pending->status != 0) {
        out.failure = {kNameUnknownState.toString(), 0, 0,
                       u"The name \"%1\" could not be resolved: %2"_s.arg(
                           host, QString::fromLocal8Bit(::gai_strerror(pending->status)))};
    }
    return out;
}

} // namespace korvane
