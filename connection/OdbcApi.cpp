// Loading the ODBC driver manager on first use.
#include "connection/OdbcApi.h"

#include "connection/DbError.h"
#include "connection/PlatformLibraries.h"

#include <string>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Opens the driver manager's shared library at run time and fills a table of function pointers
// that ODBC calls go through. Callers use odbc(), which loads the table on its first call and
// hands out the same one afterwards. Each function is looked up by name, and a library or function
// that is not found ends the load with a DbError saying which.
template <typename Function>
void resolve(void* library, const char* libraryFileName, const char* name, Function& into) {
    into = reinterpret_cast<Function>(platform::librarySymbol(library, name));
    if (into == nullptr) {
        throw DbError(u"The ODBC driver manager (%1) has no function %2"_s.arg(
            QString::fromLocal8Bit(libraryFileName), QString::fromLatin1(name)));
    }
}

} // namespace

OdbcApi loadOdbcApi(const char* libraryFileName) {
    std::string error;
    // error receives the loader's reason, which is shown to the user below.
    void* library = platform::openLibrary(libraryFileName, error);
    if (library == nullptr) {
        throw DbError(u"The ODBC driver manager (%1) could not be loaded: %2"_s.arg(
            QString::fromLocal8Bit(libraryFileName), QString::fromLocal8Bit(error)));
    }
    // Handed out only once every lookup has succeeded, so a caller never sees a table with null
    // entries.
    OdbcApi api;
    // The pointer type is deduced from the member, so nothing checks that name and member belong
    // together: a wrong pair would compile and then call a function through the wrong signature.
    resolve(library, libraryFileName, "SQLAllocHandle", api.AllocHandle);
    resolve(library, libraryFileName, "SQLBindCol", api.BindCol);
    resolve(library, libraryFileName, "SQLCancel", api.Cancel);
    resolve(library, libraryFileName, "SQLDescribeColW", api.DescribeColW);
    resolve(library, libraryFileName, "SQLDisconnect", api.Disconnect);
    resolve(library, libraryFileName, "SQLDriverConnectW", api.DriverConnectW);
    // Names ending in W are the wide-character forms. SQLDrivers, SQLGetInfo and SQLGetConnectAttr
    // are taken in their narrow forms, so text passed through them is not UTF-16.
    resolve(library, libraryFileName, "SQLDrivers", api.Drivers);
    resolve(library, libraryFileName, "SQLExecDirectW", api.ExecDirectW);
    resolve(library, libraryFileName, "SQLFetch", api.Fetch);
    resolve(library, libraryFileName, "SQLFreeHandle", api.FreeHandle);
    resolve(library, libraryFileName, "SQLFreeStmt", api.FreeStmt);
    resolve(library, libraryFileName, "SQLGetConnectAttr", api.GetConnectAttr);
    resolve(library, libraryFileName, "SQLGetData", api.GetData);
    resolve(library, libraryFileName, "SQLGetDiagFieldW", api.GetDiagFieldW);
    resolve(library, libraryFileName, "SQLGetDiagRecW", api.GetDiagRecW);
    resolve(library, libraryFileName, "SQLGetInfo", api.GetInfo);
    resolve(library, libraryFileName, "SQLMoreResults", api.MoreResults);
    resolve(library, libraryFileName, "SQLNumResultCols", api.NumResultCols);
    resolve(library, libraryFileName, "SQLSetConnectAttrW", api.SetConnectAttrW);
    resolve(library, libraryFileName, "SQLSetEnvAttr", api.SetEnvAttr);
    resolve(library, libraryFileName, "SQLSetStmtAttrW", api.SetStmtAttrW);
    // The library stays open: the drivers the manager loads, and the handles given out, live
    // as long as the process.
    return api;
}

const OdbcApi& odbc() {
    // Initialised once, by the first caller (thread-safe); a throw leaves it for the next call.
    static const OdbcApi api = loadOdbcApi(platform::odbcDriverManagerFileName());
    return api;
}

} // namespace korvane
