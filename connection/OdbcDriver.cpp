// The installed SQL Server driver, as the driver manager lists it.
#include "OdbcDriver.h"

#include <sql.h>
#include <sqlext.h>

using namespace Qt::StringLiterals;

namespace korvane {

std::optional<OdbcDriverInfo> chooseOdbcDriver(const QStringList& registeredNames) {
    for (int version : {18, 17}) {
        const QString wanted = u"ODBC Driver %1 for SQL Server"_s.arg(version);
        for (const QString& name : registeredNames) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                return OdbcDriverInfo{OdbcDriverKind::Microsoft, name, version, true};
        }
    }
    for (const QString& name : registeredNames) {
        if (name.contains(u"FreeTDS", Qt::CaseInsensitive)) {
            // FreeTDS 1.3 (Debian 12) does not read "}}" inside braces; see OdbcDriverInfo.
            return OdbcDriverInfo{OdbcDriverKind::FreeTds, name, 0, false};
        }
    }
    return std::nullopt;
}

QStringList registeredOdbcDrivers() {
    QStringList names;
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    // Narrow call on purpose: driver names are ASCII, and the attribute list is not needed.
    SQLCHAR description[512];
    SQLCHAR attributes[2048];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &descriptionLength,
                                    attributes, sizeof attributes, &attributesLength))) {
        names.append(QString::fromLocal8Bit(reinterpret_cast<const char*>(description)));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

std::optional<OdbcDriverInfo> findOdbcDriver() {
    return chooseOdbcDriver(registeredOdbcDrivers());
}

} // namespace korvane
