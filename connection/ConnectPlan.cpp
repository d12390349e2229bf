// The connect's plan: driver, lookups and keywords in the order the connect needs them.
#include "connection/ConnectPlan.h"

#include "connection/ConnectionString.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace korvane {

ConnectPlan planConnect(const ConnectInputs& inputs) {
    if (!inputs.driver) {
        throw DbError(u"No ODBC driver for SQL Server is installed (looked for Microsoft's ODBC Driver 18 "
                      u"or 17 for SQL Server, and FreeTDS)"_s);
    }
    ConnectPlan plan;
    plan.driver = *inputs.driver;
    const ParsedConnectionString parsed = parseConnectionString(inputs.connectionString);
    // A string that does not parse, or names no server that parses, is refused by the
    // translation below with the reason; there is nothing to look up for it.
    const DataSourceParse server = parsed.ok() ? dataSourceOf(parsed) : DataSourceParse{{}, parsed.error};
    if (server.error.isEmpty()) {
        // The resolver's own waits (5 s a name server, twice) do not heed the login time-out:
        // the name is resolved within the time-out first, so a name server that does not
        // answer fails the connect in time. FreeTDS is handed the address found in place of the
        // name, so it does not ask the resolver again: a slow name server would cost the
        // connect its wait a second time. Where the name itself matters to FreeTDS (Kerberos,
        // the user's freetds.conf settings for it) the name is handed on instead.
        const NameLookup name = inputs.resolveHost(server.address.host);
        if (!name.ok())
            throw DbError(std::vector{name.failure});
        plan.host = server.address.host;
        // FreeTDS's own browser lookup ignores the login time-out (16 tries a second apart),
        // so the port is asked for here and FreeTDS gets host and port. Microsoft's driver
        // asks within its login time-out by itself.
        if (plan.driver.kind == OdbcDriverKind::FreeTds && !server.address.instance.isEmpty() &&
            !server.address.port) {
            const InstanceLookup found = inputs.lookUpInstance(server.address.host, server.address.instance);
            if (!found.port)
                throw DbError(std::vector{DbDiagnostic{u"08001"_s, 0, 0, found.error}});
            plan.instancePort = found.port;
        }
        // Of several addresses, the one the server answers on (FreeTDS, given its own
        // lookup, would try them in turn; handed one address, it tries only that).
        const std::optional<int> port = server.address.port                 ? server.address.port
                                        : server.address.instance.isEmpty() ? std::optional<int>(kDefaultPort)
                                                                            : plan.instancePort;
        if (plan.driver.kind == OdbcDriverKind::FreeTds && port && !name.addresses.empty()) {
            std::optional<QByteArray> chosen = name.addresses.front();
            if (name.addresses.size() > 1)
                chosen = inputs.reachable ? inputs.reachable(name.addresses, *port) : std::nullopt;
            if (chosen)
                plan.address = numericAddress(*chosen);
        }
    }
    const bool nameNeeded = plan.driver.kind == OdbcDriverKind::FreeTds && inputs.driverConfigConcernsHost &&
                            inputs.driverConfigConcernsHost(server.address.host);
    const OdbcTranslation translated =
        translateToOdbc(parsed, plan.driver, plan.instancePort, nameNeeded ? QString() : plan.address);
    if (!translated.ok())
        throw DbError(translated.error);
    plan.connectionString = translated.connectionString;
    plan.loginTimeoutSeconds = loginTimeoutSeconds(inputs.timeLeftMs ? inputs.timeLeftMs() : std::nullopt);
    plan.askMessageState = plan.driver.kind == OdbcDriverKind::Microsoft;
    plan.integratedLogin = plan.connectionString.contains(u"Trusted_Connection=Yes"_s, Qt::CaseInsensitive);
    return plan;
}

QString numericAddress(const QByteArray& socketAddress) {
    sockaddr_storage address{};
    if (socketAddress.size() < static_cast<qsizetype>(sizeof(sa_family_t)) ||
        socketAddress.size() > static_cast<qsizetype>(sizeof address))
        return {};
    std::memcpy(&address, socketAddress.constData(), static_cast<size_t>(socketAddress.size()));
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address.ss_family == AF_INET && socketAddress.size() >= static_cast<qsizetype>(sizeof(sockaddr_in)))
        raw = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    else if (address.ss_family == AF_INET6 &&
             socketAddress.size() >= static_cast<qsizetype>(sizeof(sockaddr_in6)))
        raw = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    if (raw == nullptr || ::inet_ntop(address.ss_family, raw, text, sizeof text) == nullptr)
        return {};
    return QString::fromLatin1(text);
}

int loginTimeoutSeconds(std::optional<qint64> msLeft) {
    if (!msLeft)
        return 0;
    return static_cast<int>(std::max<qint64>((*msLeft + 999) / 1000, 1));
}

std::vector<DbDiagnostic> explainConnectFailure(std::vector<DbDiagnostic> records, const ConnectPlan& plan) {
    const bool serverSpoke = std::any_of(records.begin(), records.end(), [](const DbDiagnostic& r) {
        return r.nativeError != 0 && r.nativeError < 20000; // FreeTDS's own numbers start at 20000
    });
    const bool connectionFailed = std::any_of(records.begin(), records.end(),
                                              [](const DbDiagnostic& r) { return r.nativeError == 20002; });
    if (plan.integratedLogin && !serverSpoke && connectionFailed) {
        records.push_back({u"28000"_s, 0, 0,
                           u"Windows authentication (Kerberos) failed on this machine before the login was "
                           u"sent"_s});
    }
    return records;
}

} // namespace korvane
