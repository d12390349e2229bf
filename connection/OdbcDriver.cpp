// The installed SQL Server driver, as the driver manager lists it.
#include "connection/OdbcDriver.h"

#include "connection/OdbcApi.h"
#include "connection/PlatformLibraries.h"

#include <QMutex>
#include <QMutexLocker>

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
    if (!SQL_SUCCEEDED(odbc().AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return names;
    odbc().SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

    // Narrow call on purpose: driver names are ASCII, and the attribute list is not needed.
    SQLCHAR description[512];
    SQLCHAR attributes[2048];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(odbc().Drivers(env, direction, description, sizeof description, &descriptionLength,
                                        attributes, sizeof attributes, &attributesLength))) {
        names.append(QString::fromLocal8Bit(reinterpret_cast<const char*>(description)));
        direction = SQL_FETCH_NEXT;
    }
    odbc().FreeHandle(SQL_HANDLE_ENV, env);
    return names;
}

std::optional<OdbcDriverInfo> findOdbcDriver() {
    // Asking the driver manager reads odbcinst.ini every time; the installed drivers do not
    // change under a running program often enough to pay that on every Connect. A miss is
    // not kept, so a driver installed after a failed Connect is found on the next one.
    static QMutex mutex;
    static std::optional<OdbcDriverInfo> found;
    const QMutexLocker lock(&mutex);
    if (!found)
        found = chooseOdbcDriver(registeredOdbcDrivers());
    return found;
}

void keepOdbcDriverLoaded(void* connectedDbc) {
    // The driver manager unloads the driver when its last connection ends and loads it again
    // (mapping, relocating, looking up every entry point) on the next connect: about half
    // of a small list's Connect. One more reference on the already loaded library, taken
    // once and never dropped, keeps it mapped; nothing else about the connection changes.
    static QMutex mutex;
    static bool kept = false;
    const QMutexLocker lock(&mutex);
    if (kept)
        return;
    SQLCHAR name[512] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            odbc().GetInfo(static_cast<SQLHDBC>(connectedDbc), SQL_DRIVER_NAME, name, sizeof name, &length)))
        return;
    kept = platform::keepLibraryLoaded(reinterpret_cast<const char*>(name));
}

} // namespace korvane
