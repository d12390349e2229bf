// Bounded host-name resolution: getaddrinfo on a thread of its own, waited for until the
// deadline (glibc's getaddrinfo_a would need the same thread and cannot cancel a lookup
// either).
#include "connection/NameResolution.h"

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
    std::vector<QByteArray> addresses;
};

// getaddrinfo, its answer as socket addresses. AI_NUMERICHOST reads only a literal (IPv4 in
// any of inet_aton's forms, IPv6 with or without a scope) and never asks a name server.
int lookUp(const QByteArray& name, int flags, std::vector<QByteArray>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one answer per address, not one per socket type
    hints.ai_flags = flags;
    addrinfo* result = nullptr;
    const int status = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
    for (const addrinfo* a = result; a != nullptr; a = a->ai_next) {
        if (a->ai_addr != nullptr && (a->ai_family == AF_INET || a->ai_family == AF_INET6))
            addresses.emplace_back(reinterpret_cast<const char*>(a->ai_addr),
                                   static_cast<qsizetype>(a->ai_addrlen));
    }
    if (result != nullptr)
        ::freeaddrinfo(result);
    return status;
}

} // namespace

NameLookup resolveWithin(const QString& host, QDeadlineTimer deadline) {
    NameLookup out;
    if (host.isEmpty())
        return out;
    const QByteArray name = host.toUtf8();
    if (lookUp(name, AI_NUMERICHOST, out.addresses) == 0)
        return out;
    out.addresses.clear();

    auto pending = std::make_shared<Pending>();
    std::thread([pending, name] {
        std::vector<QByteArray> addresses;
        const int status = lookUp(name, 0, addresses);
        const std::lock_guard lock(pending->mutex);
        pending->status = status;
        pending->addresses = std::move(addresses);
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
    } else {
        out.addresses = std::move(pending->addresses);
    }
    return out;
}

} // namespace korvane
