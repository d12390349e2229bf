// SQL Server Resolution Protocol: messages and the UDP listener.
#include "browser.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::devserver::browser {

namespace {

// Instance names compare without regard to case, as SQL Server Browser and the clients do;
// names are ASCII in practice (letters, digits, '_', '$', '#').
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<Request> decodeRequest(tds::ByteView datagram) {
    if (datagram.empty())
        return std::nullopt;
    Request request;
    request.type = datagram[0];
    switch (request.type) {
    case kClntBcastEx:
    case kClntUcastEx:
        // A single byte [MC-SQLR 2.2.1, 2.2.2]; clients send nothing after it.
        return request;
    case kClntUcastInst: {
        // 0x04, INSTANCENAME (MBCS, at most 32 bytes), NUL [MC-SQLR 2.2.3].
        const tds::ByteView rest = datagram.subspan(1);
        size_t nul = 0;
        while (nul < rest.size() && rest[nul] != 0)
            ++nul;
        if (nul == rest.size() || nul == 0 || nul > kMaxInstanceName)
            return std::nullopt;
        request.instance.assign(reinterpret_cast<const char*>(rest.data()), nul);
        return request;
    }
    default:
        return std::nullopt;
    }
}

std::string instanceRecord(const Instance& instance) {
    return "ServerName;" + instance.serverName + ";InstanceName;" + instance.instanceName +
           ";IsClustered;No;Version;" + instance.version + ";tcp;" + std::to_string(instance.tcpPort) + ";;";
}

tds::Bytes encodeResponse(std::string_view data) {
    tds::Bytes out;
    tds::ByteWriter w(out);
    w.u8(kSvrResp);                              // SVR_RESP [MC-SQLR 2.2.5]
    w.u16le(static_cast<uint16_t>(data.size())); // RESP_SIZE
    w.bytes(tds::ByteView(reinterpret_cast<const uint8_t*>(data.data()), data.size())); // RESP_DATA
    return out;
}

std::optional<tds::Bytes> answer(tds::ByteView datagram, const Instance& instance) {
    const std::optional<Request> request = decodeRequest(datagram);
    if (!request)
        return std::nullopt;
    if (request->type == kClntUcastInst && !sameName(request->instance, instance.instanceName))
        return std::nullopt; // not ours: SQL Server Browser says nothing either
    const std::string record = instanceRecord(instance);
    if (record.size() > kMaxInstanceResponse)
        return std::nullopt;
    return encodeResponse(record);
}

Browser::~Browser() {
    stop();
}

void Browser::start(const std::string& address, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw std::runtime_error("cannot answer browser requests on '" + address +
                                 "': " + ::gai_strerror(rc));
    std::string lastError = "no address";
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
            lastError = std::strerror(errno);
            ::close(fd);
            continue;
        }
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0)
        throw std::runtime_error("cannot answer browser requests on " + address + " UDP port " + service +
                                 ": " + lastError);

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    thread_ = std::thread(&Browser::loop, this);
}

void Browser::loop() {
    uint8_t buffer[2048];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return; // stop() asked
        if (rc <= 0 || !(fds[0].revents & POLLIN))
            continue;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (n <= 0)
            continue;
        if (const auto reply = answer(tds::ByteView(buffer, static_cast<size_t>(n)), instance_))
            ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                     peerLength);
    }
}

void Browser::stop() {
    if (!thread_.joinable())
        return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    thread_.join();
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    fd_ = wakeRead_ = wakeWrite_ = -1;
}

} // namespace korvane::devserver::browser
