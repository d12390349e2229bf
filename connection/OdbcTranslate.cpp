// OLE DB keywords -> ODBC keywords for FreeTDS's or Microsoft's driver.
#include "connection/OdbcTranslate.h"

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

bool isLocalName(QStringView host) {
    return host.isEmpty() || host == u"." || host.compare(u"(local)", Qt::CaseInsensitive) == 0;
}

// The last value given under any of the keyword's spellings (OLE DB: the last one counts).
std::optional<QString> lastOf(const ParsedConnectionString& parsed,
                              std::initializer_list<QStringView> names) {
    for (qsizetype i = parsed.pairs.size(); i-- > 0;) {
        for (QStringView name : names) {
            if (QStringView(parsed.pairs[i].first).compare(name, Qt::CaseInsensitive) == 0)
                return parsed.pairs[i].second;
        }
    }
    return std::nullopt;
}

bool isIntegrated(const std::optional<QString>& value) {
    if (!value)
        return false;
    const QString v = value->trimmed();
    return v.compare(u"SSPI", Qt::CaseInsensitive) == 0 || v.compare(u"true", Qt::CaseInsensitive) == 0 ||
           v.compare(u"yes", Qt::CaseInsensitive) == 0;
}

bool hasOuterBlank(const QString& v) {
    return !v.isEmpty() && (v.front().isSpace() || v.back().isSpace());
}

} // namespace

DataSourceParse parseDataSource(QStringView dataSource) {
    DataSourceParse out;
    // White space around the name or its parts is never part of a host name; the OLE DB
    // parser dropped it from an unquoted value, and a value quoted for its spaces keeps it.
    QStringView rest = dataSource.trimmed();
    bool sharedMemory = false;
    if (rest.startsWith(u"tcp:", Qt::CaseInsensitive)) {
        rest = rest.sliced(4);
    } else if (rest.startsWith(u"lpc:", Qt::CaseInsensitive)) {
        // Shared memory only reaches the local machine; TCP to the local host stands in.
        rest = rest.sliced(4);
        sharedMemory = true;
    } else if (rest.startsWith(u"np:", Qt::CaseInsensitive)) {
        out.error = u"Named pipes are not supported; use the server name or host,port"_s;
        return out;
    }

    const qsizetype comma = rest.lastIndexOf(u',');
    if (comma >= 0) {
        const QStringView portText = rest.sliced(comma + 1).trimmed();
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535 || !portText.front().isDigit()) {
            out.error = u"Invalid port \"%1\" in the server name"_s.arg(portText);
            return out;
        }
        out.address.port = port;
        rest = rest.first(comma);
    }

    const qsizetype slash = rest.indexOf(u'\\');
    QStringView host = rest.trimmed();
    if (slash >= 0) {
        out.address.instance = rest.sliced(slash + 1).trimmed().toString();
        host = rest.first(slash).trimmed();
    }
    if (sharedMemory || isLocalName(host)) {
        out.address.local = true;
        out.address.host = kLocalHost.toString();
    } else {
        out.address.host = host.toString();
    }
    return out;
}

std::optional<QString> odbcValue(const QString& value, const OdbcDriverInfo& driver) {
    const bool hasSemicolon = value.contains(u';');
    const bool opensBrace = value.startsWith(u'{');
    const bool hasClose = value.contains(u'}');
    if (driver.bracesDoubled) {
        if (!hasSemicolon && !opensBrace && !hasClose && !value.contains(u'=') && !hasOuterBlank(value))
            return value;
        QString out = u"{"_s;
        for (QChar c : value) {
            out += c;
            if (c == u'}')
                out += c;
        }
        out += u'}';
        return out;
    }
    // FreeTDS 1.3: a plain value runs to the next ';' and is taken byte for byte; a braced
    // one runs to the first "};", with no escape for '}'.
    if (!hasSemicolon && !opensBrace && !hasOuterBlank(value))
        return value;
    if (value.contains(u"};"))
        return std::nullopt;
    return u"{"_s + value + u'}';
}

DataSourceParse dataSourceOf(const ParsedConnectionString& oleDb) {
    return parseDataSource(lastOf(oleDb, {u"Data Source", u"Server", u"Address", u"Addr", u"Network Address"})
                               .value_or(QString()));
}

OdbcTranslation translateToOdbc(const ParsedConnectionString& oleDb, const OdbcDriverInfo& driver,
                                std::optional<int> instancePort, const QString& resolvedAddress) {
    OdbcTranslation out;
    if (!oleDb.ok()) {
        out.error = oleDb.error;
        return out;
    }
    // Drivers read keyword strings as C strings: a NUL would end a value early and pass on
    // only its start (a user name cut to another login's name, a password to its prefix).
    for (const auto& [keyword, value] : oleDb.pairs) {
        if (keyword.contains(QChar(0)) || value.contains(QChar(0))) {
            out.error = u"The connection string holds a NUL character, which no ODBC driver can take"_s;
            return out;
        }
    }

    const DataSourceParse server = dataSourceOf(oleDb);
    if (!server.error.isEmpty()) {
        out.error = server.error;
        return out;
    }
    const ServerAddress& a = server.address;

    QString text;
    bool failed = false;
    auto add = [&](QStringView keyword, const QString& value) {
        const std::optional<QString> v = odbcValue(value, driver);
        if (!v) {
            if (!failed)
                out.error =
                    u"The value of %1 cannot be passed to the ODBC driver %2"_s.arg(keyword, driver.name);
            failed = true;
            return;
        }
        text += keyword + u'=' + *v + u';';
    };

    // Registered driver names hold spaces but never braces; braces are the usual spelling.
    text += u"Driver={"_s + driver.name + u"};"_s;
    if (driver.kind == OdbcDriverKind::FreeTds) {
        if (!a.instance.isEmpty() && !a.port && !instancePort) {
            // FreeTDS asks the SQL Server Browser on the host for the instance's port.
            add(u"Server", a.host + u'\\' + a.instance);
        } else {
            // FreeTDS looks the Server name up whenever it is given one (an Address beside it
            // notwithstanding), and wants one; so the address found is given as the server,
            // and it reads that without asking the resolver. Kerberos needs the name (the
            // service principal is made from it): an integrated login keeps it, and FreeTDS's
            // second lookup with it. The certificate's name is checked only where freetds.conf
            // names a "ca file"; there the plan hands no address (ConnectPlan), as it does for
            // a host freetds.conf has a section for.
            const bool integrated =
                isIntegrated(lastOf(oleDb, {u"Integrated Security", u"Trusted_Connection"}));
            add(u"Server", !resolvedAddress.isEmpty() && !integrated ? resolvedAddress : a.host);
            // FreeTDS has no default port when the server is named by Server=.
            const int port = a.port                 ? *a.port
                             : a.instance.isEmpty() ? kDefaultPort
                                                    : instancePort.value_or(0);
            add(u"Port", QString::number(port));
        }
        add(u"TDS_Version", u"7.4"_s);
        add(u"ClientCharset", u"UTF-8"_s);
        add(u"Encryption", u"request"_s);
    } else {
        if (!a.instance.isEmpty() && !a.port)
            add(u"Server", a.host + u'\\' + a.instance);
        else
            add(u"Server", u"tcp:"_s + a.host + u',' + QString::number(a.port.value_or(kDefaultPort)));
        add(u"Encrypt", driver.version == 17 ? u"no"_s : u"Optional"_s);
    }

    if (isIntegrated(lastOf(oleDb, {u"Integrated Security", u"Trusted_Connection"}))) {
        add(u"Trusted_Connection", u"Yes"_s);
    } else {
        if (const auto user = lastOf(oleDb, {u"User ID", u"UID", u"User"}))
            add(u"UID", *user);
        if (const auto password = lastOf(oleDb, {u"Password", u"PWD"}))
            add(u"PWD", *password);
    }
    if (const auto database = lastOf(oleDb, {u"Initial Catalog", u"Database"});
        database && !database->isEmpty())
        add(u"Database", *database);

    if (!failed)
        out.connectionString = text;
    return out;
}

OdbcTranslation translateToOdbc(QStringView oleDbConnectionString, const OdbcDriverInfo& driver) {
    return translateToOdbc(parseConnectionString(oleDbConnectionString), driver);
}

} // namespace korvane
