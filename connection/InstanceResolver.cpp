// SQL Server Resolution Protocol client [MC-SQLR]: one instance request, its reply parsed.
#include "InstanceResolver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

constexpr char kClntUcastInst = 0x04;      // [MC-SQLR 2.2.3]
constexpr char kSvrResp = 0x05;            // [MC-SQLR 2.2.5]
constexpr qsizetype kMaxInstanceName = 32; // bytes, without the NUL [MC-SQLR 2.2.3]
constexpr int kResendMs = 1000;            // UDP may lose either datagram; ask again this often

// The first IPv4 address of the host, else its first address: SQL Server Browser and the
// devserver listen on IPv4 by default.
std::optional<QHostAddress> addressOf(const QString& host) {
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal;
    const QHostInfo info = QHostInfo::fromName(host);
    const QList<QHostAddress> all = info.addresses();
    if (all.isEmpty())
        return std::nullopt;
    const auto v4 = std::find_if(all.begin(), all.end(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    return v4 != all.end() ? *v4 : all.front();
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
    const std::optional<QHostAddress> address = addressOf(host);
    if (!address) {
        out.error = u"Unknown server \"%1\""_s.arg(host);
        return out;
    }

    // A connected UDP socket: replies from elsewhere are dropped by the kernel, and a closed
    // browser port comes back as a refusal (ICMP port unreachable) instead of silence.
    QUdpSocket socket;
    socket.connectToHost(*address, browserPort);
    auto refused = [&] { return socket.error() == QAbstractSocket::ConnectionRefusedError; };
    while (!refused() && !deadline.hasExpired()) {
        socket.write(request);
        const QDeadlineTimer resend(kResendMs);
        while (!refused()) {
            const qint64 left = deadline.isForever()
                                    ? resend.remainingTime()
                                    : std::min(resend.remainingTime(), deadline.remainingTime());
            if (left <= 0)
                break;
            if (!socket.waitForReadyRead(static_cast<int>(left)))
                continue; // timed out or refused: the loop conditions tell which
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram reply = socket.receiveDatagram();
                if (const auto port = portFromBrowserReply(reply.data(), instance)) {
                    out.port = port;
                    return out;
                }
            }
        }
    }
    if (refused()) {
        out.error = u"No SQL Server Browser answers on %1 (UDP port %2), so the port of the instance \"%3\" "
                    u"is unknown"_s.arg(host, QString::number(browserPort), instance);
    } else {
        out.error = u"SQL Server Browser on %1 gave no port for the instance \"%2\" within the connect "
                    u"time-out"_s.arg(host, instance);
    }
    return out;
}

} // namespace korvane
