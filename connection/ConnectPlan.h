// The connect worked out before any ODBC call: from what a connect is given (the connection
// string, the driver installed, and the answers of the name and instance lookups) to what the
// driver is handed. Pure: the lookups and the clock come in as functions, so every decision of
// the connect is tested without a driver, a resolver or a network.
#pragma once

#include "connection/DbError.h"
#include "connection/InstanceResolver.h"
#include "connection/NameResolution.h"
#include "connection/OdbcTranslate.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace korvane {

struct ConnectInputs {
    QString connectionString;             // the OLE DB form the window composed
    std::optional<OdbcDriverInfo> driver; // the SQL Server driver installed; none when there is none
    // The lookups, each asked at most once and only when the connect needs it; each keeps to
    // the connect time-out by itself.
    std::function<NameLookup(const QString& host)> resolveHost;
    std::function<InstanceLookup(const QString& host, const QString& instance)> lookUpInstance;
    // Of the host's addresses, the one that accepts a connection on the port (firstReachable);
    // asked only when there is more than one to choose from.
    std::function<std::optional<QByteArray>(const std::vector<QByteArray>& addresses, int port)> reachable;
    // What the lookups left of the connect time-out, in milliseconds; nullopt when it has none.
    std::function<std::optional<qint64>()> timeLeftMs;
    // The user's FreeTDS configuration has settings for the host's name (a section of that
    // name, or a CA file to check the certificate against the name): the name is handed to the
    // driver, as without a lookup of ours, at the cost of the driver's own lookup. Asked only
    // for FreeTDS; none: no such settings.
    std::function<bool(const QString& host)> driverConfigConcernsHost;
};

// The numeric text of a socket address as NameLookup::addresses holds it; empty when it is
// not one.
QString numericAddress(const QByteArray& socketAddress);

struct ConnectPlan {
    OdbcDriverInfo driver;
    QString connectionString;        // the driver's keywords (translateToOdbc)
    QString host;                    // the host the name lookup resolved ("127.0.0.1" for ".")
    QString address;                 // its first address, numeric; empty when none was looked up
    std::optional<int> instancePort; // SQL Server Browser's port for the named instance (FreeTDS)
    int loginTimeoutSeconds = 0;     // what is left of the time-out, rounded up; 0: no limit
    bool askMessageState = false;    // the driver's records carry the server's message state
    bool integratedLogin = false;    // Windows authentication (Kerberos): no user name given
};

// The plan, or DbError for a connect that cannot be made: no driver, a host the resolver does
// not know or does not answer for in time (its failure record), a named instance SQL Server
// Browser gives no port for (08001, as the drivers report a server they cannot reach), or a
// connection string the driver cannot be given.
ConnectPlan planConnect(const ConnectInputs& inputs);

// Whole seconds for the driver's login time-out from the milliseconds left, rounded up and
// at least 1 (ODBC takes seconds, and 0 would mean no limit); 0 for nullopt (no time-out).
int loginTimeoutSeconds(std::optional<qint64> msLeft);

// The records of a failed connect, with a record added where the driver's own leave the cause
// unsaid: FreeTDS reports only "Adaptive Server connection failed" (20002) when Kerberos fails
// on this side, before a login is sent (no ticket, or no service principal for the server).
std::vector<DbDiagnostic> explainConnectFailure(std::vector<DbDiagnostic> records, const ConnectPlan& plan);

} // namespace korvane
