// The few POSIX socket calls the devserver needs, behind names that say what they are for.
#pragma once

#include "tds/bytes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace korvane::devserver::net {

// Owns a file descriptor; closes it once. The only place the devserver closes a descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release();
    void reset();
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A listening TCP socket on a numeric address ("127.0.0.1", "::1", "0.0.0.0").
// Throws std::runtime_error with the system's reason.
Fd listenTcp(const std::string& address, uint16_t port);
// A UDP socket bound to a numeric address; port 0 picks a free one. Throws std::runtime_error.
Fd bindUdp(const std::string& address, uint16_t port);
uint16_t localPort(int fd);

// A socket served by one thread until stop(): the TCP listener and the UDP browser. The thread
// waits for input beside a wake pipe, so stop() never waits for a client.
class Listener {
  public:
    // readable: the socket has input; false when the idle interval passed without any.
    using Handler = std::function<void(int fd, bool readable)>;

    Listener() = default;
    ~Listener() { stop(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Takes the socket and starts the thread; idle < 0 calls the handler only on input.
    // Throws std::runtime_error when the wake pipe cannot be made (the socket is then closed).
    void start(Fd socket, std::chrono::milliseconds idle, Handler handler);
    // Wakes the thread, joins it and closes the socket. Safe to call twice.
    void stop();

  private:
    void loop(std::chrono::milliseconds idle, const Handler& handler) const;

    Fd socket_;
    Fd wakeRead_, wakeWrite_;
    std::thread thread_;
};

// Result of waiting for input.
enum class Ready { Readable, Timeout };
// Waits until fd has input (or EOF/error) or the timeout passes; a negative timeout waits forever.
Ready waitReadable(int fd, std::chrono::milliseconds timeout);

// Reads what is there (at least one byte, blocking). 0 = the peer closed; -1 = error.
long readSome(int fd, uint8_t* buffer, size_t size);
// Writes everything; false when the peer is gone. Never raises SIGPIPE.
bool writeAll(int fd, tds::ByteView bytes);

} // namespace korvane::devserver::net
