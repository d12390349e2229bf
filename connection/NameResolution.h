// Resolving a server's host name within the connect time-out. The system resolver waits for a
// name server by its own rules (glibc: 5 seconds a try, twice per server), which no ODBC
// driver bounds by its login time-out; the connection asks here first, within what is left
// of the time-out.
#pragma once

#include "connection/DbError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <optional>
#include <vector>

namespace korvane {

struct NameLookup {
    DbDiagnostic failure; // sqlState empty when the name resolved (or needed no resolver)
    // The host's addresses in the resolver's order, each a socket address (sockaddr_in or
    // sockaddr_in6, port 0) as the socket calls take it; empty for an empty host.
    std::vector<QByteArray> addresses;
    bool ok() const { return failure.sqlState.isEmpty(); }
};

// The SQLSTATEs of the two failures: the resolver did not answer in time (the connect
// time-out, as the driver reports its own), or it answered that the name is unknown.
inline constexpr QStringView kNameTimedOutState = u"HYT00";
inline constexpr QStringView kNameUnknownState = u"08001";

// Resolves host unless the deadline passes first; an address literal is read without asking
// the resolver, an empty host needs nothing. The lookup goes on in a thread of its own when
// the deadline passes, and its answer is then dropped. Blocks the calling thread.
NameLookup resolveWithin(const QString& host, QDeadlineTimer deadline);

// Of a host's addresses (as NameLookup holds them), the first to accept a TCP connection on
// port before the deadline: all are tried at once, as a host with an unreachable IPv6 address
// must not cost the connect its time-out. The probe connections are closed at once. Nullopt
// when none accepts in time.
std::optional<QByteArray> firstReachable(const std::vector<QByteArray>& addresses, int port,
                                         QDeadlineTimer deadline);

} // namespace korvane
