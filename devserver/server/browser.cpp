// SQL Server Resolution Protocol: messages and the UDP listener.
#include "server/browser.h"

#include <sys/socket.h>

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

void Browser::start(const std::string& address, uint16_t port) {
    net::Fd socket = net::bindUdp(address, port);
    port_ = net::localPort(socket.get());
    listener_.start(std::move(socket), std::chrono::milliseconds(-1), [this](int fd, bool readable) {
        if (readable)
            answerOne(fd);
    });
}

void Browser::answerOne(int fd) const {
    uint8_t buffer[2048];
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (n <= 0)
        return;
    if (const auto reply = answer(tds::ByteView(buffer, static_cast<size_t>(n)), instance_))
        ::sendto(fd, reply->data(), reply->size(), 0, reinterpret_cast<const sockaddr*>(&peer), peerLength);
}

void Browser::stop() {
    listener_.stop();
}

} // namespace korvane::devserver::browser
