// Named instances: "host\INSTANCE" becomes a TCP port by asking SQL Server Browser on the host
// over UDP (the SQL Server Resolution Protocol). FreeTDS can ask by itself, but its loop does
// not heed the login time-out (it tries 16 times a second apart), so the connection asks first,
// within what is left of the connect time-out, and hands the driver host and port.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>
#include <QStringView>
#include <optional>

namespace korvane {

// Where SQL Server Browser listens. Only tests point the connection elsewhere.
inline constexpr quint16 kSqlBrowserPort = 1434;

// CLNT_UCAST_INST: 0x04, the instance name in the local multi-byte code page, NUL. Empty when
// the name cannot be sent (empty, longer than 32 bytes, or holding a NUL).
QByteArray encodeInstanceRequest(QStringView instance);

// The TCP port of the instance in an SVR_RESP reply (0x05, little-endian RESP_SIZE, then
// "ServerName;S;InstanceName;I;...;tcp;P;;" records), matching the name without regard to
// case; nullopt when the reply is malformed, names other instances only, or gives no valid
// tcp port (1-65535).
std::optional<int> portFromBrowserReply(QByteArrayView reply, QStringView instance);

struct InstanceLookup {
    std::optional<int> port;
    QString error; // why there is no port (for the user); empty when found
};

// Asks the browser on host (a name, resolved within the deadline, or an address) for the
// instance's port over a UDP socket of the system's, sending the request again each second
// until an answer or the deadline; a host whose browser port is closed fails at once. Blocks
// the calling thread (no event loop needed).
InstanceLookup lookUpInstancePort(const QString& host, const QString& instance, QDeadlineTimer deadline,
                                  quint16 browserPort = kSqlBrowserPort);

} // namespace korvane
