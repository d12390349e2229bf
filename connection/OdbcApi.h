// The ODBC driver manager's functions, loaded when the first connect needs them. Linking the
// driver manager would load it (and what it links) at every start of the program, before the
// user has asked for any server; the window does not need it until Connect.
#pragma once

#include <sql.h>
#include <sqlext.h>

namespace korvane {

// The driver manager's functions the data layer calls, by the name without "SQL" (the wide
// "W" forms where text passes; SQLDrivers and SQLGetInfo narrow, for ASCII names).
struct OdbcApi {
    decltype(&::SQLAllocHandle) AllocHandle = nullptr;
    decltype(&::SQLBindCol) BindCol = nullptr;
    decltype(&::SQLCancel) Cancel = nullptr;
    decltype(&::SQLDescribeColW) DescribeColW = nullptr;
    decltype(&::SQLDisconnect) Disconnect = nullptr;
    decltype(&::SQLDriverConnectW) DriverConnectW = nullptr;
    decltype(&::SQLDrivers) Drivers = nullptr;
    decltype(&::SQLExecDirectW) ExecDirectW = nullptr;
    decltype(&::SQLFetch) Fetch = nullptr;
    decltype(&::SQLFreeHandle) FreeHandle = nullptr;
    decltype(&::SQLFreeStmt) FreeStmt = nullptr;
    decltype(&::SQLGetConnectAttr) GetConnectAttr = nullptr;
    decltype(&::SQLGetData) GetData = nullptr;
    decltype(&::SQLGetDiagFieldW) GetDiagFieldW = nullptr;
    decltype(&::SQLGetDiagRecW) GetDiagRecW = nullptr;
    decltype(&::SQLGetInfo) GetInfo = nullptr;
    decltype(&::SQLMoreResults) MoreResults = nullptr;
    decltype(&::SQLNumResultCols) NumResultCols = nullptr;
    decltype(&::SQLSetConnectAttrW) SetConnectAttrW = nullptr;
    decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
    decltype(&::SQLSetStmtAttrW) SetStmtAttrW = nullptr;
};

// The driver manager (platform::odbcDriverManagerFileName()), loaded on the first call and kept
// for the process's life. Throws DbError when it cannot be loaded or lacks a function; the next
// call tries again.
const OdbcApi& odbc();

// Loads the functions from the library of that file name; throws DbError as odbc() does. For
// odbc() and for the tests of a missing driver manager.
OdbcApi loadOdbcApi(const char* libraryFileName);

} // namespace korvane
