// The connection layer's shared ODBC calls: diagnostics, a statement's checks and results,
// the lost link's explanation and the worker thread's bounded call (see OdbcStatement.h).
#include "connection/OdbcStatement.h"

#include "connection/ServerCall.h"

#include <QRegularExpression>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// The server's message state in a diagnostic record (Microsoft's drivers). FreeTDS 1.3
// answers this field with the message's severity instead, so it is asked only of
// Microsoft's drivers.
constexpr SQLSMALLINT kDiagSsMsgState = -1150;

// Drops what the driver manager and the drivers put before the message itself:
// "[FreeTDS][SQL Server]", "[unixODBC][Driver Manager]",
// "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]" and the like.
QString withoutDriverPrefixes(const QString& text) {
    static const QRegularExpression prefixes(
        u"^(?:\\[(?:FreeTDS|unixODBC|Driver Manager|Microsoft|ODBC Driver \\d+ for SQL Server|"
        u"ODBC SQL Server Driver|SQL Server Native Client [0-9.]+|SQL Server)\\])+"_s);
    QString out = text;
    out.remove(prefixes);
    return out;
}

} // namespace

// Every diagnostic record of a handle, in order.
std::vector<DbDiagnostic> readDiagnostics(SQLSMALLINT type, SQLHANDLE handle, bool askState) {
    std::vector<DbDiagnostic> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    std::vector<SQLWCHAR> text(1024);
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = odbc().GetDiagRecW(type, handle, i, state, &native, text.data(),
                                          static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(length) + 1);
            rc = odbc().GetDiagRecW(type, handle, i, state, &native, text.data(),
                                    static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        DbDiagnostic d;
        d.sqlState = fromWide(state, 5);
        d.nativeError = static_cast<int>(native);
        d.text = withoutDriverPrefixes(
            fromWide(text.data(), std::min<qsizetype>(length, static_cast<qsizetype>(text.size()) - 1)));
        if (askState) {
            SQLINTEGER msgState = 0;
            if (SQL_SUCCEEDED(odbc().GetDiagFieldW(type, handle, i, kDiagSsMsgState, &msgState,
                                                   SQL_IS_INTEGER, nullptr)))
                d.state = static_cast<int>(msgState);
        }
        records.push_back(std::move(d));
    }
    return records;
}

// Drivers (FreeTDS among them) turn the text into a C string, so a NUL inside a value would
// end the batch there and the server would get only its start: such a text is not sent.
void refuseNul(const QString& text) {
    if (text.contains(QChar(0)))
        throw DbError(u"The statement holds a NUL character and was not sent"_s);
}

// Shared by the query and the command: a statement on the open connection.
Handle newStatement(AdoConnectionPrivate& d, bool askState) {
    auto* dbc = static_cast<SQLHDBC>(d.connected ? d.dbc.get() : nullptr);
    if (!d.connected || dbc == nullptr)
        throw DbError(u"The connection is not open"_s);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(odbc().AllocHandle(SQL_HANDLE_STMT, dbc, &stmt)))
        throw DbError(readDiagnostics(SQL_HANDLE_DBC, dbc, askState));
    Handle handle(SQL_HANDLE_STMT, stmt);
    // The driver cancels a statement that runs past this (it sends the server an attention
    // and fails the call with HYT00), so a stalled server cannot hold the window for ever.
    const auto seconds = static_cast<SQLULEN>(std::max(d.commandTimeout, 0));
    if (!SQL_SUCCEEDED(
            odbc().SetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0)))
        throw DbError(readDiagnostics(SQL_HANDLE_STMT, stmt, askState));
    return handle;
}

namespace {

// SQL_SUCCESS_WITH_INFO normally carries only informational messages (SQLSTATE class 01);
// a record of another class with a server message number is an error the driver softened.
bool holdsServerError(const std::vector<DbDiagnostic>& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const DbDiagnostic& d) { return !isWarning(d) && d.nativeError != 0; });
}

} // namespace

// Throws for SQL_ERROR (and SQL_INVALID_HANDLE); for SQL_SUCCESS_WITH_INFO only when the
// records hold a server error.
void check(SQLRETURN rc, const Handle& stmt, bool askState) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA || rc == SQL_NEED_DATA)
        return;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        std::vector<DbDiagnostic> records = readDiagnostics(stmt.type(), stmt.get(), askState);
        if (holdsServerError(records))
            throw DbError(std::move(records));
        return;
    }
    std::vector<DbDiagnostic> records = readDiagnostics(stmt.type(), stmt.get(), askState);
    if (records.empty() && rc == SQL_INVALID_HANDLE)
        throw DbError(u"Invalid ODBC handle"_s);
    throw DbError(std::move(records));
}

// Moves to the batch's next result; false when there is none. Throws as check() does.
bool moveToNextResult(const Handle& stmt, bool askState) {
    const SQLRETURN rc = odbc().MoreResults(static_cast<SQLHSTMT>(stmt.get()));
    if (rc == SQL_NO_DATA)
        return false;
    check(rc, stmt, askState);
    return true;
}

// Runs the text and moves to its first result that has columns, which is the snapshot (a
// batch may start with statements that return none); returns its column count, 0 when none.
SQLSMALLINT executeToFirstRowSet(const Handle& stmt, const QString& text, bool askState) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    check(odbc().ExecDirectW(h, const_cast<SQLWCHAR*>(wide(text)), SQL_NTS), stmt, askState);
    SQLSMALLINT columnCount = 0;
    check(odbc().NumResultCols(h, &columnCount), stmt, askState);
    while (columnCount == 0 && moveToNextResult(stmt, askState))
        check(odbc().NumResultCols(h, &columnCount), stmt, askState);
    return columnCount;
}

// Passes over every result left in the batch (rows dropped unread), so that an error in any
// statement of it reaches the caller.
void drainResults(const Handle& stmt, bool askState) {
    while (moveToNextResult(stmt, askState)) {
    }
}

// FreeTDS reports the first call on a link the server has dropped as HY000 "Unknown error"
// with no message number; the user should learn that the connection is gone. Called from a
// catch block: rethrows the exception in flight, explained when the driver says the link is
// dead. A dead link is closed here (its after-disconnect handler runs), so the window goes
// to the disconnected state instead of offering actions that can only fail the same way.
[[noreturn]] void rethrowExplainingLostLink(AdoConnectionPrivate& d, bool linkClosedHere) {
    try {
        throw;
    } catch (const DbError& e) {
        auto* dbc = static_cast<SQLHDBC>(d.connected ? d.dbc.get() : nullptr);
        SQLUINTEGER dead = SQL_CD_FALSE;
        // A link this side shut down (the server answered neither the call nor its cancel)
        // is as lost as one the server dropped.
        const bool driverSaysDead =
            linkClosedHere ||
            (dbc != nullptr &&
             SQL_SUCCEEDED(odbc().GetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
             dead == SQL_CD_TRUE);
        if (!driverSaysDead && !e.linkLost())
            throw;
        // The user's message says what happened whatever the driver's words for it; the
        // driver's records stay in the details.
        const QString message = u"The connection to the server was lost"_s;
        std::vector<DbDiagnostic> records = e.records();
        if (!e.linkLost())
            records.insert(records.begin(), DbDiagnostic{kLinkLostState.toString(), 0, 0, message});
        DbError lost(message, std::move(records));
        d.close();
        throw lost;
    }
}

// Runs one statement's ODBC calls on a worker thread, bounded by the command time-out: the
// waiter cancels the running statement then, and shuts the link down when the cancel is not
// answered either (linkClosed then says so).
void runStatementCall(AdoConnectionPrivate& d, const std::function<void()>& work, bool& linkClosed) {
    ServerCall::Control control;
    control.cancel = [&d] { d.cancelRunning(); };
    control.closeLink = [&d] { d.closeLink(); };
    control.bound = std::chrono::seconds(std::max(d.commandTimeout, 0));
    runServerCall(work, std::move(control), [&](const ServerCall& call) { linkClosed = call.linkClosed(); });
}

// One cell of the current row as UTF-16 text, read through a reusable buffer; a long value
// comes in pieces (SQLGetData continues where the last call stopped). NULL reads as nullopt.
std::optional<QString> readCell(const Handle& stmt, SQLUSMALLINT column, std::vector<SQLWCHAR>& buffer,
                                bool askState) {
    auto* h = static_cast<SQLHSTMT>(stmt.get());
    const auto bufferBytes = static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR));
    const auto bufferUnits = static_cast<qsizetype>(buffer.size()) - 1;
    std::optional<QString> cell;
    while (true) {
        SQLLEN indicator = 0;
        const SQLRETURN g = odbc().GetData(h, column, SQL_C_WCHAR, buffer.data(), bufferBytes, &indicator);
        if (g == SQL_NO_DATA)
            return cell;
        if (g == SQL_ERROR || g == SQL_INVALID_HANDLE)
            check(g, stmt, askState);
        if (indicator == SQL_NULL_DATA)
            return cell;
        if (!cell)
            cell.emplace();
        const bool truncated = indicator == SQL_NO_TOTAL || indicator >= bufferBytes;
        if (!truncated) {
            cell->append(fromWide(buffer.data(), static_cast<qsizetype>(indicator / sizeof(SQLWCHAR))));
            return cell;
        }
        cell->append(fromWide(buffer.data(), bufferUnits));
    }
}

} // namespace korvane
