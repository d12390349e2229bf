// The delaying relay: one thread, poll over the listener and both sockets of each connection,
// a queue per direction whose chunks leave when their hold is over.
#include "DelayRelay.h"

#include "Figures.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::bench {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Both ends write at once: a delayed chunk must not wait again for an acknowledgement.
void prepare(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

struct Chunk {
    long long due;
    std::string bytes;
    size_t sent = 0;
};

// Side 0 is the client, side 1 the server; direction d carries what side d wrote to side 1-d.
struct Link {
    std::array<int, 2> fd{-1, -1};
    std::array<std::deque<Chunk>, 2> queue;
    std::array<bool, 2> ended{false, false};    // side d closed its writing end
    std::array<bool, 2> passedOn{false, false}; // ...and that end was passed on, queue empty
    bool clientSpokeLast = false;
    bool broken = false;

    ~Link() {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    bool done() const { return broken || (passedOn[0] && passedOn[1]); }

    // Sends what is due in direction d; false when the socket is full.
    bool flush(int d, long long now) {
        std::deque<Chunk>& q = queue[static_cast<size_t>(d)];
        while (!q.empty() && q.front().due <= now) {
            Chunk& c = q.front();
            const ssize_t n = send(fd[static_cast<size_t>(1 - d)], c.bytes.data() + c.sent,
                                   c.bytes.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return false;
                if (errno != EINTR)
                    broken = true;
                return !broken;
            }
            c.sent += static_cast<size_t>(n);
            if (c.sent == c.bytes.size())
                q.pop_front();
        }
        if (q.empty() && ended[static_cast<size_t>(d)] && !passedOn[static_cast<size_t>(d)]) {
            shutdown(fd[static_cast<size_t>(1 - d)], SHUT_WR);
            passedOn[static_cast<size_t>(d)] = true;
        }
        return true;
    }
};

} // namespace

DelayRelay::DelayRelay(uint16_t targetPort, int oneWayMs)
    : targetPort_(targetPort), holdNs_(static_cast<long long>(oneWayMs) * 1'000'000) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = loopback(0);
    socklen_t size = sizeof any;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&any), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("the delaying relay cannot listen on the loopback");
    port_ = ntohs(any.sin_port);
    thread_ = std::thread([this] { serve(); });
}

DelayRelay::~DelayRelay() {
    const char stop = 0;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        close(fd);
}

int DelayRelay::roundTripsBetween(long long fromNs, long long toNs) const {
    return static_cast<int>(requestTypesBetween(fromNs, toNs).size());
}

std::vector<uint8_t> DelayRelay::requestTypesBetween(long long fromNs, long long toNs) const {
    const std::lock_guard lock(mutex_);
    std::vector<uint8_t> types;
    for (const Start& s : starts_)
        if (s.at >= fromNs && s.at <= toNs)
            types.push_back(s.type);
    return types;
}

void DelayRelay::serve() {
    std::vector<std::unique_ptr<Link>> links;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // What to wait for: new connections, input on every open side, room where a due chunk
        // did not fit, and the next chunk's due time.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        long long next = -1;
        const long long now = nowNanos();
        for (const auto& link : links)
            for (size_t s = 0; s < 2; ++s) {
                short events = link->ended[s] ? 0 : POLLIN;
                const std::deque<Chunk>& toSide = link->queue[1 - s];
                if (!toSide.empty()) {
                    if (toSide.front().due <= now)
                        events |= POLLOUT;
                    else if (next < 0 || toSide.front().due < next)
                        next = toSide.front().due;
                }
                // A side with nothing to wait for is left out (a negative descriptor): a
                // closed socket reports its hang-up whatever is asked, and would spin the loop.
                fds.push_back({events ? link->fd[s] : -1, events, 0});
            }
        const int timeoutMs =
            next < 0 ? -1 : static_cast<int>(std::max(0LL, next - now + 999'999) / 1'000'000);
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto link = std::make_unique<Link>();
                link->fd[0] = client;
                link->fd[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = loopback(targetPort_);
                if (link->fd[1] >= 0 &&
                    connect(link->fd[1], reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
                    prepare(link->fd[0]);
                    prepare(link->fd[1]);
                    links.push_back(std::move(link));
                } // else the client's connection closes: the server is not there
            }
        }
        // Input, queued with its hold; then whatever is due, sent.
        size_t i = 2;
        for (const auto& link : links) {
            for (size_t s = 0; s < 2; ++s, ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || link->ended[s])
                    continue;
                const ssize_t n = recv(link->fd[s], buffer.data(), buffer.size(), 0);
                const long long at = nowNanos();
                if (n > 0) {
                    if (s == 0 && !link->clientSpokeLast) {
                        const std::lock_guard lock(mutex_);
                        starts_.push_back({at, static_cast<uint8_t>(buffer[0])});
                    }
                    link->clientSpokeLast = s == 0;
                    link->queue[s].push_back(
                        {at + holdNs_, std::string(buffer.data(), static_cast<size_t>(n))});
                } else if (n == 0) {
                    link->ended[s] = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    link->broken = true;
                }
            }
        }
        const long long sendTime = nowNanos();
        for (const auto& link : links)
            for (int d = 0; d < 2 && !link->broken; ++d)
                link->flush(d, sendTime);
        std::erase_if(links, [](const std::unique_ptr<Link>& link) { return link->done(); });
    }
}

} // namespace korvane::bench
