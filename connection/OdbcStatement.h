// The connection layer's own ODBC pieces, shared by its readers and not by its users: a
// handle freed with its owner, the connection's private state, the statement a cancel
// reaches, and the calls every statement goes through (check, results, lost link, the
// worker thread's bounded call).
#pragma once

#include "connection/DbError.h"
#include "connection/InstanceResolver.h"
#include "connection/LinkSocket.h"
#include "connection/OdbcApi.h"

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// unixODBC's SQLWCHAR is 16-bit UTF-16, the same units as QString, so text passes without
// conversion.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be a UTF-16 code unit");

namespace korvane {

inline const SQLWCHAR* wide(const QString& s) {
    return reinterpret_cast<const SQLWCHAR*>(s.utf16());
}

inline QString fromWide(const SQLWCHAR* s, qsizetype units) {
    // A plain copy of the code units: QString::fromUtf16 would run them through the UTF-16
    // decoder (byte-order-mark handling), several times the cost, once per cell.
    return QString(reinterpret_cast<const QChar*>(s), units);
}

// Every diagnostic record of a handle, in order.
std::vector<DbDiagnostic> readDiagnostics(SQLSMALLINT type, SQLHANDLE handle, bool askState);

// One ODBC handle, freed with its owner.
class Handle {
  public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            type_ = other.type_;
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }
    void reset() {
        if (handle_ != SQL_NULL_HANDLE)
            odbc().FreeHandle(type_, handle_);
        handle_ = SQL_NULL_HANDLE;
    }

  private:
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

class AdoConnectionPrivate {
  public:
    QString connectionString;
    int timeout = 15;
    int commandTimeout = 30;
    quint16 browserPort = kSqlBrowserPort;
    std::function<void()> afterConnect;
    std::function<void()> afterDisconnect;
    Handle env;
    Handle dbc;
    bool connected = false;
    bool askMessageState = false;
    // The driver's socket, when it could be told among the process's (see LinkSocket.h).
    std::optional<LinkSocket> link;
    // The statement a worker is running, for a cancel from the waiting thread; guarded so
    // that the cancel never reaches a statement already freed.
    std::mutex runningMutex;
    SQLHSTMT running = SQL_NULL_HSTMT;

    void cancelRunning() {
        const std::lock_guard lock(runningMutex);
        if (running != SQL_NULL_HSTMT)
            odbc().Cancel(running);
    }
    void closeLink() const {
        if (link)
            shutDownLink(*link);
    }

    [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle) const {
        throw DbError(readDiagnostics(type, handle, askMessageState));
    }

    // Does nothing when closed; otherwise ends the connection, then runs after-disconnect.
    void close() {
        if (!connected)
            return;
        disconnect();
        if (afterDisconnect)
            afterDisconnect();
    }

    // Ends the ODBC connection; failures (a broken link) change nothing for the caller.
    void disconnect() {
        if (dbc.get() != SQL_NULL_HANDLE)
            odbc().Disconnect(dbc.get());
        dbc.reset();
        env.reset();
        connected = false;
        link.reset();
    }
};

// While it lives, the worker's statement is the one a cancel reaches.
class RunningStatement {
  public:
    RunningStatement(AdoConnectionPrivate& d, SQLHSTMT stmt) : d_(d) {
        const std::lock_guard lock(d_.runningMutex);
        d_.running = stmt;
    }
    ~RunningStatement() {
        const std::lock_guard lock(d_.runningMutex);
        d_.running = SQL_NULL_HSTMT;
    }
    RunningStatement(const RunningStatement&) = delete;
    RunningStatement& operator=(const RunningStatement&) = delete;

  private:
    AdoConnectionPrivate& d_;
};

void refuseNul(const QString& text);
Handle newStatement(AdoConnectionPrivate& d, bool askState);
void check(SQLRETURN rc, const Handle& stmt, bool askState);
bool moveToNextResult(const Handle& stmt, bool askState);
SQLSMALLINT executeToFirstRowSet(const Handle& stmt, const QString& text, bool askState);
void drainResults(const Handle& stmt, bool askState);
[[noreturn]] void rethrowExplainingLostLink(AdoConnectionPrivate& d, bool linkClosedHere = false);
void runStatementCall(AdoConnectionPrivate& d, const std::function<void()>& work, bool& linkClosed);
std::optional<QString> readCell(const Handle& stmt, SQLUSMALLINT column, std::vector<SQLWCHAR>& buffer,
                                bool askState);

} // namespace korvane
