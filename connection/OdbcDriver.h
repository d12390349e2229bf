// Finds the ODBC driver for SQL Server installed on this machine through the driver
// manager's own list, so no path or file name is built in.
#pragma once

#include "connection/OdbcTranslate.h"

#include <QStringList>
#include <optional>

namespace korvane {

// Picks from the registered driver names: Microsoft's "ODBC Driver 18 for SQL Server", then
// 17, then FreeTDS (any name holding "FreeTDS", case ignored). Pure, for the tests.
std::optional<OdbcDriverInfo> chooseOdbcDriver(const QStringList& registeredNames);

// The names the driver manager lists (SQLDrivers). Loads the driver manager on first use:
// throws DbError when it cannot be loaded.
QStringList registeredOdbcDrivers();

// chooseOdbcDriver(registeredOdbcDrivers()), asked once: the driver found is kept for the
// process's life (a miss is asked again next time). Throws as registeredOdbcDrivers() does.
std::optional<OdbcDriverInfo> findOdbcDriver();

// Keeps the driver library of a connected ODBC handle (SQLHDBC) loaded for the process's
// life, so a later connect does not load it again. Does nothing after its first success or
// where the library cannot be found.
void keepOdbcDriverLoaded(void* connectedDbc);

} // namespace korvane
