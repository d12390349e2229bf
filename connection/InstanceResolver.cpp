// SQL Server Resolution Protocol client [MC-SQLR]: one instance request, its reply parsed.
#include "connection/InstanceResolver.h"

#include "connection/NameResolution.h"
#include "connection/UniqueFd.h"

#include <QList>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

constexpr char kClntUcastInst = 0x04;      // [MC-SQLR 2.2.3]
constexpr char kSvrResp = 0x05;            // [MC-SQLR 2.2.5]
constexpr qsizetype kMaxInstanceName = 32; // bytes, without the NUL [MC-SQLR 2.2.3]
constexpr int kResendMs = 1000;            // UDP may lose either datagram; ask again this often

// The first IPv4 address of the resolved host, else its first address, with the browser's
// port: SQL Server Browser and the devserver listen on IPv4 by default.
std::optional<QByteArray> browserAddress(const std::vector<QByteArray>& addresses, quint16 port) {
    if (addresses.empty())
        return std::nullopt;
    const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QByteArray& a) {
        return reinterpret_cast<const sockaddr*>(a.constData())->sa_family == AF_INET;
    });
    QByteArray address = v4 != addresses.end() ? *v4 : addresses.front();
    auto* socketAddress = reinterpret_cast<sockaddr*>(address.data());
    if (socketAddress->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(socketAddress)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(socketAddress)->sin6_port = htons(port);
    return address;
}

// What one wait for replies ended with.
enum class Replies { Found, Refused, None };

// RESP_SIZE is a USHORT: no reply is longer than this.
constexpr size_t kMaxReply = 3 + 65535;

// Reads every datagram waiting on the socket into the buffer; Found (with the port) on the
// first that names the instance's port, Refused when the kernel reports the browser's port
// closed.
Replies readReplies(int fd, QStringView instance, std::vector<char>& datagram, std::optional<int>& port) {
    while (true) {
        const ssize_t n = ::recv(fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (n < 0)
            return errno == ECONNREFUSED ? Replies::Refused : Replies::None;
        if (const auto found = portFromBrowserReply(QByteArrayView(datagram.data(), n), instance)) {
            port = found;
            return Replies::Found;
        }
    }
}

} // namespace

QByteArray encodeInstanceRequest(QStringView instance) {
    const QByteArray name = instance.toLocal8Bit();
    if (name.isEmpty() || name.size() > kMaxInstanceName || name.contains('\0'))
        return {};
    QByteArray out;
    out += kClntUcastInst; // CLNT_UCAST_INST
    out += name;           // INSTANCENAME
    out += '\0';
    return out;
}

std::optional<int> portFromBrowserReply(QByteArrayView reply, QStringView instance) {
    // SVR_RESP (1 byte), RESP_SIZE (little-endian USHORT), RESP_DATA [MC-SQLR 2.2.5].
    if (reply.size() < 3 || reply[0] != kSvrResp)
        return std::nullopt;
    const auto size =
        static_cast<qsizetype>(static_cast<uchar>(reply[1]) | (static_cast<uchar>(reply[2]) << 8));
    if (reply.size() - 3 < size)
        return std::nullopt;
    const QString data = QString::fromLocal8Bit(reply.sliced(3, size));

    // Records are "key;value;" pairs ended by an empty key (the ";;" that closes a record).
    const QList<QStringView> tokens = QStringView(data).split(u';');
    bool ours = false;
    std::optional<int> tcp;
    for (qsizetype i = 0; i < tokens.size();) {
        const QStringView key = tokens[i];
        if (key.isEmpty()) {
            if (ours && tcp)
                return tcp;
            ours = false;
            tcp.reset();
            ++i;
            continue;
        }
        const QStringView value = i + 1 < tokens.size() ? tokens[i + 1] : QStringView();
        if (key.compare(u"InstanceName", Qt::CaseInsensitive) == 0) {
            ours = value.compare(instance, Qt::CaseInsensitive) == 0;
        } else if (key.compare(u"tcp", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const int port = value.toInt(&ok);
            if (ok && port >= 1 && port <= 65535 && value.front().isDigit())
                tcp = port;
        }
        i += 2;
    }
    return ours ? tcp : std::nullopt; // a last record without its closing ";;"
}

InstanceLookup lookUpInstancePort(const QString& host, const QString& instance, QDeadlineTimer deadline,
                                  quint16 browserPort) {
    InstanceLookup out;
    const QByteArray request = encodeInstanceRequest(instance);
    if (request.isEmpty()) {
        out.error = u"The instance name \"%1\" cannot be looked up"_s.arg(instance);
        return out;
    }
    const NameLookup name = resolveWithin(host, deadline);
    const std::optional<QByteArray> address = browserAddress(name.addresses, browserPort);
    if (!address) {
        out.error = name.failure.sqlState == kNameTimedOutState ? name.failure.text
                                                                : u"Unknown server \"%1\""_s.arg(host);
        return out;
    }

    // A connected UDP socket: replies from elsewhere are dropped by the kernel, and a closed
    // browser port comes back as a refusal (ICMP port unreachable) instead of silence.
    const auto* socketAddress = reinterpret_cast<const sockaddr*>(address->constData());
    const UniqueFd socket(::socket(socketAddress->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), socketAddress, static_cast<socklen_t>(address->size())) != 0) {
        out.error = u"SQL Server Browser on %1 cannot be reached (%2), so the port of the instance \"%3\" is "
                    u"unknown"_s.arg(host, QString::fromLocal8Bit(std::strerror(errno)), instance);
        return out;
    }
    std::vector<char> datagram(kMaxReply);
    bool refused = false;
    while (!refused && !deadline.hasExpired()) {
        // A refusal of an earlier request may show first here; other failures to send are
        // waited out like a lost datagram.
        if (::send(socket.get(), request.constData(), static_cast<size_t>(request.size()), 0) < 0 &&
            errno == ECONNREFUSED) {
            refused = true;
            break;
        }
        const QDeadlineTimer resend(kResendMs);
        while (!refused) {
            const qint64 left = deadline.isForever()
                                    ? resend.remainingTime()
                                    : std::min(resend.remainingTime(), deadline.remainingTime());
            if (left <= 0)
                break;
            pollfd wait{socket.get(), POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left));
            if (ready <= 0)
                continue; // timed out or interrupted: the time left tells which
            // Readable, or an error pending (the refusal) that the read reports.
            switch (readReplies(socket.get(), instance, datagram, out.port)) {
            case Replies::Found:
                return out;
            case Replies::Refused:
                refused = true;
                break;
            case Replies::None:
                break;
            }
        }
    }
    if (refused) {
        out.error = u"No SQL Server Browser answers on %1 (UDP port %2), so the port of the instance \"%3\" "
                    u"is unknown"_s.arg(host, QString::number(browserPort), instance);
    } else {
        out.error = u"SQL Server Browser on %1 gave no port for the instance \"%2\" within the connect "
                    u"time-out"_s.arg(host, instance);
    }
    return out;
}

} // namespace korvane
