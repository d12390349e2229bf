// Turns the OLE DB keywords the window composes into the keyword string of the ODBC driver
// found on this machine (FreeTDS's or Microsoft's). Pure: no driver manager involved.
#pragma once

#include "connection/ConnectionString.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace korvane {

enum class OdbcDriverKind { FreeTds, Microsoft };

// A driver as the driver manager lists it.
struct OdbcDriverInfo {
    OdbcDriverKind kind = OdbcDriverKind::FreeTds;
    QString name;    // the registered name, e.g. "FreeTDS", "ODBC Driver 18 for SQL Server"
    int version = 0; // Microsoft's driver: 17 or 18; 0 when not known
    // Whether "}}" inside a braced value stands for '}'. Microsoft's drivers and FreeTDS from
    // 1.4 read it so; FreeTDS 1.3 (Debian 12) ends a braced value at the first "};" and
    // keeps every other '}' as written.
    bool bracesDoubled = false;
};

// The host name the local-server spellings "." and "(local)" stand for. 127.0.0.1 rather than
// "localhost": on many systems "localhost" resolves to ::1 first, where the devserver (and a
// default SQL Server on Linux) does not listen, and the IPv4 literal needs no resolver.
inline constexpr QStringView kLocalHost = u"127.0.0.1";
inline constexpr int kDefaultPort = 1433;

// The server part of "Data Source": [tcp:]host[\instance][,port].
struct ServerAddress {
    QString host;
    QString instance;        // empty for the default instance
    std::optional<int> port; // only when written
    bool local = false;      // written as ".", "(local)" (any case), "lpc:" or empty
};

struct DataSourceParse {
    ServerAddress address;
    QString error; // empty when it parsed
};
DataSourceParse parseDataSource(QStringView dataSource);
// The server the keywords name (the last of Data Source, Server, Address and their spellings).
DataSourceParse dataSourceOf(const ParsedConnectionString& oleDb);

struct OdbcTranslation {
    QString connectionString;
    QString error; // empty on success; the reason the string cannot be expressed otherwise
    bool ok() const { return error.isEmpty(); }
};

// Writes value as driver reads it back exactly: as is when plain, else in braces (with '}'
// doubled for drivers that read "}}"). nullopt when this driver cannot take the value.
std::optional<QString> odbcValue(const QString& value, const OdbcDriverInfo& driver);

// Data Source / Server / Address  -> Server (and Port for FreeTDS; tcp:host,port for Microsoft)
// User ID / UID, Password / PWD   -> UID, PWD
// Integrated Security=SSPI|true   -> Trusted_Connection=Yes (no UID/PWD; Kerberos)
// Initial Catalog / Database      -> Database
// FreeTDS always gets TDS_Version=7.4 (its "auto" retries a 5.0 login after a time-out and
// can then hang), ClientCharset=UTF-8 and Encryption=request: the login travels in TLS whenever
// the server offers it, and the whole session when the server requires it. FreeTDS checks the
// server's certificate only when freetds.conf names a CA file ("ca file"); otherwise the TLS
// hides the password from a listener but not from a man in the middle, as the OLE DB provider's
// login encryption with the server's self-made certificate did. Microsoft's driver gets
// Encrypt=Optional (18) or Encrypt=no (17), which is what the OLE DB provider did: encrypt
// only when the server asks; its certificate checks stay the driver's own (no
// TrustServerCertificate is added).
// instancePort: the port SQL Server Browser gave for the named instance (see
// InstanceResolver.h); FreeTDS then gets host and port instead of asking the browser itself.
// resolvedAddress: the numeric address the connect already resolved the host to (empty: none);
// FreeTDS then gets it in place of the name, so it connects there without asking the resolver
// again; an integrated login keeps the name, which Kerberos goes by.
OdbcTranslation translateToOdbc(const ParsedConnectionString& oleDb, const OdbcDriverInfo& driver,
                                std::optional<int> instancePort = std::nullopt,
                                const QString& resolvedAddress = {});

// Convenience: parse, then translate.
OdbcTranslation translateToOdbc(QStringView oleDbConnectionString, const OdbcDriverInfo& driver);

} // namespace korvane
