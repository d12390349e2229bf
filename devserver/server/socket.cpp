// POSIX sockets for the listener and the sessions.
#include "server/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::devserver::net {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

// Binds the first address that takes it; `what` and `portWord` name the purpose in errors.
Fd bindFirst(const std::string& address, uint16_t port, int type, const std::string& what,
             const char* portWord) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error(what + " '" + address + "': " + ::gai_strerror(rc));
    std::string lastError = "no address";
    Fd result;
    for (addrinfo* a = found; a; a = a->ai_next) {
        Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            lastError = std::strerror(errno);
            continue;
        }
        const bool stream = type == SOCK_STREAM;
        if (stream) {
            const int on = 1;
            ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 ||
            (stream && ::listen(fd.get(), SOMAXCONN) != 0)) {
            lastError = std::strerror(errno);
            continue;
        }
        result = std::move(fd);
        break;
    }
    ::freeaddrinfo(found);
    if (!result)
        throw std::runtime_error(what + " " + address + " " + portWord + " " + service + ": " + lastError);
    return result;
}

} // namespace

Fd listenTcp(const std::string& address, uint16_t port) {
    return bindFirst(address, port, SOCK_STREAM, "cannot listen on", "port");
}

Fd bindUdp(const std::string& address, uint16_t port) {
    return bindFirst(address, port, SOCK_DGRAM, "cannot answer browser requests on", "UDP port");
}

uint16_t localPort(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
}

Ready waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
        if (rc > 0)
            return Ready::Readable; // input, EOF or an error: the next read tells which
        if (rc == 0)
            return Ready::Timeout;
        if (errno != EINTR)
            return Ready::Readable; // let the read report the failure
    }
}

long readSome(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -1;
    }
}

bool writeAll(int fd, tds::ByteView bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void Listener::start(Fd socket, std::chrono::milliseconds idle, Handler handler) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    wakeRead_ = Fd(pipeFds[0]);
    wakeWrite_ = Fd(pipeFds[1]);
    socket_ = std::move(socket);
    thread_ = std::thread([this, idle, handler = std::move(handler)] { loop(idle, handler); });
}

void Listener::loop(std::chrono::milliseconds idle, const Handler& handler) const {
    for (;;) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        const int rc = ::poll(fds, 2, idle.count() < 0 ? -1 : static_cast<int>(idle.count()));
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return; // stop() asked
        if (rc < 0)
            continue; // interrupted: poll again
        handler(socket_.get(), rc > 0 && (fds[0].revents & POLLIN));
    }
}

void Listener::stop() {
    if (!thread_.joinable())
        return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite_.get(), &byte, 1);
    thread_.join();
    socket_.reset();
    wakeRead_.reset();
    wakeWrite_.reset();
}

} // namespace korvane::devserver::net
