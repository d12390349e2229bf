// The few POSIX socket calls the devserver needs, behind names that say what they are for.
#pragma once

#include "tds/bytes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::devserver::net {

// Owns a file descriptor; closes it once.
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
uint16_t localPort(int fd);

// Result of waiting for input.
enum class Ready { Readable, Timeout };
// Waits until fd has input (or EOF/error) or the timeout passes; a negative timeout waits forever.
Ready waitReadable(int fd, std::chrono::milliseconds timeout);

// Reads what is there (at least one byte, blocking). 0 = the peer closed; -1 = error.
long readSome(int fd, uint8_t* buffer, size_t size);
// Writes everything; false when the peer is gone. Never raises SIGPIPE.
bool writeAll(int fd, tds::ByteView bytes);

} // namespace korvane::devserver::net
