// A loopback TCP relay that holds every chunk for a fixed time in each direction, order kept,
// and records when each round trip began: the bench's stand-in for a server far away.
//
// The kernel's own delay queue (tc qdisc netem in a private network namespace) would be the
// natural tool, but the kernels the bench runs on may lack the netem module ("Specified qdisc
// kind is unknown"), and it needs root. The relay delays what the applications write, not
// what TCP sends: acknowledgements and the kernel's segmenting are not delayed, and both of
// its sockets send at once (no Nagle wait). For the request-and-answer traffic of TDS the
// waiting is the same: one client request, delayed, then one answer, delayed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::bench {

class DelayRelay {
  public:
    // Listens on 127.0.0.1 (a port of the kernel's choice); each connection accepted is
    // joined to 127.0.0.1:targetPort. oneWayMs: the hold in each direction.
    DelayRelay(uint16_t targetPort, int oneWayMs);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    uint16_t port() const { return port_; }

    // Round trips that began in [fromNs, toNs] (the steady clock, as bench::nowNanos): a
    // round trip begins when a client writes after the server last wrote on that connection
    // (or first, on a new connection): its request, then the server's answer. TDS clients
    // wait for the answer before the next request, so this counts requests sent as a
    // client waits for them, the login's steps included.
    int roundTripsBetween(long long fromNs, long long toNs) const;

    // The same round trips' requests by kind: the TDS packet type each began with (0x01 SQL
    // batch, 0x03 remote procedure call, 0x10 login, 0x12 pre-login, ...), in order.
    std::vector<uint8_t> requestTypesBetween(long long fromNs, long long toNs) const;

  private:
    void serve();

    uint16_t targetPort_;
    long long holdNs_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // written to on destruction, so the loop ends
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    struct Start {
        long long at;
        uint8_t type; // the first byte of the request: its TDS packet type
    };
    std::vector<Start> starts_; // when each round trip began, and with what
    std::thread thread_;
};

} // namespace korvane::bench
