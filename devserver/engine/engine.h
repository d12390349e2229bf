// The SQL side of the devserver: runs one batch of the T-SQL subset for one session
// against the shared catalog. No sockets, no TDS: tested on strings alone.
#pragma once

#include "engine/response.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver {

class Catalog;

// A statement prepared with sp_prepare / sp_prepexec, run again by sp_execute.
struct PreparedStatement {
    std::u16string declarations; // "@P1 int, @P2 nvarchar(10)"
    std::u16string statement;
};

// @@OPTIONS bits of the SET options [SQL Server docs, @@OPTIONS].
enum SessionOption : uint32_t {
    kOptImplicitTransactions = 2,
    kOptCursorCloseOnCommit = 4,
    kOptAnsiWarnings = 8,
    kOptAnsiPadding = 16,
    kOptAnsiNulls = 32,
    kOptArithAbort = 64,
    kOptArithIgnore = 128,
    kOptQuotedIdentifier = 256,
    kOptNoCount = 512,
    kOptAnsiNullDfltOn = 1024,
    kOptAnsiNullDfltOff = 2048,
    kOptConcatNullYieldsNull = 4096,
    kOptNumericRoundAbort = 8192,
    kOptXactAbort = 16384,
};

// Per-session state the engine reads and changes.
struct SessionState {
    std::u16string login;    // the login name the session authenticated as
    std::u16string database; // current database; starts as u"master" (set by acquire in openSession)
    uint16_t spid = 0;
    std::u16string program; // the client's application name (LOGIN7), for sys.dm_exec_sessions
    std::u16string host;    // the client's host name (LOGIN7)
    // Closes the client's link when another session ends this one (KILL, ROLLBACK
    // IMMEDIATE); the server shuts the socket down. Empty for sessions run in-process.
    std::function<void()> endConnection;
    // The login is a sysadmin (every login is, unless the server was told otherwise): it may
    // ask about the server's files (VIEW SERVER STATE, the xp_ procedures).
    bool serverRights = true;

    // SET options, as later statements see them (@@OPTIONS, @@TEXTSIZE ...).
    uint32_t options = 0;
    int32_t textSize = 4096;
    int32_t lockTimeout = -1;
    uint8_t dateFirst = 7;
    int64_t rowCountLimit = 0; // SET ROWCOUNT; 0 = no limit
    std::u16string language = u"us_english";
    std::u16string dateFormat = u"mdy";
    std::u16string isolationLevel = u"read committed";
    std::u16string deadlockPriority = u"normal";

    // What the previous statement left behind.
    int32_t lastError = 0;    // @@ERROR
    int64_t lastRowCount = 0; // @@ROWCOUNT

    // The session's transaction: @@TRANCOUNT and the descriptor clients echo in ALL_HEADERS.
    int32_t tranCount = 0;
    uint64_t transactionDescriptor = 0;
    std::u16string transactionName;
    std::vector<std::u16string> savepoints;

    std::map<int32_t, PreparedStatement> prepared;
    int32_t nextHandle = 1;

    // The session as openSession left it: what sp_reset_connection puts back (the reset bit's
    // caller passes its own copy to resetSession).
    std::shared_ptr<const SessionState> atLogin;
};

// A value as a procedure call passes it: its canonical text (values.h), or NULL, or a type
// the devserver cannot convert (typeName says which, for the error).
struct CallValue {
    std::optional<std::u16string> text;
    bool integer = false;     // came as tinyint/smallint/int/bigint/bit
    bool national = true;     // character data came as nchar/nvarchar/ntext
    bool unsupported = false; // sql_variant, xml, UDT (typeName)
    std::u16string typeName;
    // The type it was sent as; without one, int when integer, else nvarchar or varchar.
    std::optional<ColumnInfo> sqlType;
};

struct CallArgument {
    std::u16string name;    // "@x" or empty (positional)
    bool output = false;    // passed by reference: its value comes back as RETURNVALUE
    bool isDefault = false; // the client asked for the parameter's default
    CallValue value;
};

// A remote procedure call: a name ("sp_executesql", "dbo.sp_detach_db") and its arguments.
struct ProcedureCall {
    std::u16string name;
    std::vector<CallArgument> args;
};

// A transaction-manager request.
struct TransactionRequest {
    enum class Kind { Begin, Commit, Rollback, Save, Dtc, Unknown };
    Kind kind = Kind::Begin;
    std::u16string name;
    bool beginNew = false; // commit/rollback, then begin a new transaction
    uint8_t isolationLevel = 0;
};

// What resetting a session changed that its client is told about (ENVCHANGEs after the
// reset acknowledgement).
struct SessionReset {
    std::optional<uint64_t> rolledBack;      // descriptor of the transaction the reset rolled back
    std::optional<DatabaseChanged> database; // back to the database the login started in
};

// How much of the session a reset puts back.
struct ResetScope {
    bool keepTransaction = false; // the client asked to keep its transaction across the reset
    bool isolationLevel = true;   // the isolation level returns to its login value too
};

struct EngineOptions {
    std::u16string serverName = u"KORVANE-DEV"; // ServerName in ERROR/INFO tokens, @@SERVERNAME
    std::u16string version;                     // text of @@version; default chosen by the engine
};

class Engine {
  public:
    // The catalog must outlive the engine. Thread-safe: many sessions call runBatch at once.
    Engine(Catalog& catalog, EngineOptions options);

    // Marks the session as using its starting database: the one the login asked for (the
    // LOGIN7 database field; empty: master). Returns the 4060 error when that database does not
    // exist; the login is then refused. fromOdbc: the client asked for ODBC's session defaults
    // (LOGIN7 fODBC), which turn on the ANSI options.
    std::optional<ServerMessage>
    openSession(SessionState& session, std::u16string_view requestedDatabase = {}, bool fromOdbc = false);
    // Puts a pooled session back into its state right after login, as a client asks with the
    // reset bit of a request: SET options, language, @@ERROR/@@ROWCOUNT, prepared statements
    // and the database return to atLogin's (the state openSession left); an open transaction is
    // rolled back unless scope keeps it. The login, spid and handle counter stay.
    SessionReset resetSession(SessionState& session, const SessionState& atLogin, ResetScope scope);
    // Releases whatever database the session was using (for the "in use" rule of detach)
    // and forgets the session. Safe to call for a session another one has ended.
    void closeSession(SessionState& session);

    // Runs a whole batch. Never throws for anything a client can send: syntax errors,
    // unknown objects and failed procedures come back as ServerMessage items.
    BatchResponse runBatch(SessionState& session, std::u16string_view sql);

    // One remote procedure call (sp_executesql, sp_prepare, sp_execute, sp_prepexec,
    // sp_unprepare and the attach/detach procedures). Never throws for client input.
    CallResponse runCall(SessionState& session, const ProcedureCall& call);

    // A transaction-manager request: begin, commit, rollback, save; DTC requests are refused.
    BatchResponse runTransactionRequest(SessionState& session, const TransactionRequest& request);

    // A request carried the transaction descriptor `descriptor` in ALL_HEADERS: nothing when
    // it is 0 or names the session's transaction, otherwise the error the request gets instead of
    // running (3971).
    std::optional<ServerMessage> checkTransactionDescriptor(const SessionState& session,
                                                            uint64_t descriptor) const;

    const EngineOptions& options() const { return options_; }

  private:
    Catalog& catalog_;
    EngineOptions options_;
    std::atomic<uint64_t> nextTransaction_{1};
};

} // namespace korvane::devserver
