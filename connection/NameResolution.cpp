// Bounded host-name resolution: getaddrinfo on a thread of its own, waited for until the
// deadline (glibc's getaddrinfo_a would need the same thread and cannot cancel a lookup
// either).
#include "connection/NameResolution.h"

#include "connection/UniqueFd.h"

#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Shared by the waiting caller and the lookup thread, which may outlive the wait.
struct Pending {
    // Guards the fields below: the lookup thread writes them and the caller reads them, both with
    // the lock held.
    std::mutex mutex;
    std::condition_variable done;
    // The wait's predicate, so that a spurious wake-up is not taken for an answer.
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
        // The bytes are copied, as the list they come from is freed below.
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

    // Caller and thread each hold a reference, so whichever ends last frees the state. The thread
    // captures copies only, since this function's locals may be gone while it still runs.
    auto pending = std::make_shared<Pending>();
    std::thread([pending, name] {
        std::vector<QByteArray> addresses;
        // Looked up before the lock is taken: wait_for must get the mutex back to return, so a
        // lock held during the lookup would keep the caller past its deadline.
        const int status = lookUp(name, 0, addresses);
        const std::lock_guard lock(pending->mutex);
        pending->status = status;
        pending->addresses = std::move(addresses);
        pending->finished = true;
        pending->done.notify_all();
    }).detach();

    std::unique_lock lock(pending->mutex);
    // A year stands in for "forever", because wait_for adds the duration to the current time and
    // the largest one would overflow. With the deadline already past, the predicate is still
    // checked once.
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
        // The lock is still held and the thread has written its last, so the list can be moved
        // out.
        out.addresses = std::move(pending->addresses);
    }
    return out;
}

std::optional<QByteArray> firstReachable(const std::vector<QByteArray>& addresses, int port,
                                         QDeadlineTimer deadline) {
    std::vector<UniqueFd> sockets;
    std::vector<pollfd> waits;
    std::vector<size_t> which; // the address of each wait
    for (size_t i = 0; i < addresses.size(); ++i) {
        sockaddr_storage address{};
        const QByteArray& raw = addresses[i];
        // The copy must fit into the storage and be long enough to hold the family read from it
        // next.
        if (raw.size() > static_cast<qsizetype>(sizeof address) ||
            raw.size() < static_cast<qsizetype>(sizeof(sa_family_t)))
            continue;
        std::memcpy(&address, raw.constData(), static_cast<size_t>(raw.size()));
        const auto portBytes = htons(static_cast<uint16_t>(port));
        if (address.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&address)->sin_port = portBytes;
        else if (address.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = portBytes;
        else
            continue;
        UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            continue;
        const int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                                 static_cast<socklen_t>(raw.size()));
        // Connected at once. The address is returned with the port it came with; the probed port
        // was set only in the local copy.
        if (rc == 0)
            return raw;
        // Fails at once, for example when there is no route for IPv6; the other addresses are
        // still tried.
        if (errno != EINPROGRESS)
            continue;
        // waits and which are parallel and shrink together below; sockets is left whole, as it
        // only keeps the descriptors open until the return.
        waits.push_back(pollfd{fd.get(), POLLOUT, 0});
        which.push_back(i);
        sockets.push_back(std::move(fd));
    }
    while (!waits.empty()) {
        const qint64 left = deadline.isForever() ? -1 : deadline.remainingTime();
        if (left == 0)
            return std::nullopt;
        // Forever gives -1, which poll takes as no limit. Otherwise one wait is capped at a
        // minute: with 90 seconds left it polls for 60, finds nothing and polls again for 30.
        // After an interruption the scan below finds no events, and the time left is worked out
        // anew.
        if (::poll(waits.data(), waits.size(), static_cast<int>(std::min<qint64>(left, 60'000))) < 0 &&
            errno != EINTR)
            return std::nullopt;
        for (size_t k = 0; k < waits.size();) {
            if (waits[k].revents == 0) {
                ++k;
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // An event only says that the connect has ended; SO_ERROR says how. If several sockets
            // are ready after one poll, the earliest in the list wins.
            if (::getsockopt(waits[k].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return addresses[which[k]];
            // A failed probe is removed and k stays, since the next entry has moved into its
            // place. Once all have failed the loop ends, without waiting for the deadline.
            waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(k));
            which.erase(which.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    return std::nullopt;
}

} // namespace korvane
