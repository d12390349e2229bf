// Runs the statements of one batch (or of one parameterized statement) for a session:
// the dispatch by statement, and SET, USE, EXEC, SELECT and the transaction statements,
// each in its own file (statements.cpp, select.cpp, transactions.cpp).
#pragma once

#include "engine/builtins.h"
#include "engine/catalog.h"
#include "engine/conversions.h"
#include "engine/engine.h"
#include "engine/system_procedures.h"
#include "engine/system_views.h"
#include "sql/ast.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::devserver {

// Ends the session's transaction (committed, rolled back, or gone with the session).
void clearTransaction(SessionState& session);

class StatementRunner {
  public:
    // variables: the declared parameters a parameterized statement may use (none in a batch).
    StatementRunner(Catalog& catalog, const EngineOptions& options, SessionState& session,
                    BatchResponse& response, std::atomic<uint64_t>& nextTransaction,
                    Variables* variables = nullptr)
        : catalog_(catalog), options_(options), session_(session), response_(response),
          nextTransaction_(nextTransaction), variables_(variables) {}

    // Returns false when the error aborts the rest of the batch.
    bool execute(const tsql::Statement& s);

    // Adds a message to the response; an error also sets @@ERROR and the batch's error flag.
    void add(ServerMessage m);

    // Transactions, for the statements and the transaction-manager requests alike.
    void beginTransaction(const std::u16string& name);
    void commitTransaction(int line);
    void rollbackTransaction(const std::u16string& name, int line);
    void saveTransaction(const std::u16string& name, int line);

    // Runs a system procedure: its messages, then its ProcFinished when it ran.
    void runProcedure(const SystemProcedure& proc, const std::vector<BoundArg>& args, int line);

  private:
    // statements.cpp
    bool executeOne(const tsql::Statement& s);
    void runSet(const tsql::SetStmt& set, int line);
    void runExec(const tsql::ExecStmt& exec, int line);
    bool runDynamicSql(const tsql::ExecStmt& exec, int line);
    void runUse(const tsql::UseStmt& use, int line);

    // session_control.cpp
    void runAlterDatabase(const tsql::AlterDatabaseStmt& alter, int line);
    void runKill(const tsql::KillStmt& kill, int line);
    // Ends another session: its link is closed and its databases released.
    bool endSession(uint16_t spid);

    // database_files.cpp
    void runDbcc(const tsql::DbccStmt& dbcc, int line);
    void runCreateDatabase(const tsql::CreateDatabaseStmt& create, int line);
    Variable* variable(const std::u16string& name) const;
    std::optional<ServerMessage> assign(Variable& v, const Value& value, const ColumnInfo& from, int line);

    // select.cpp
    bool runSelect(const tsql::SelectStmt& select, int line, RowSet& out);
    ColumnInfo typeOf(const tsql::Expr& e) const;
    Value valueOf(const tsql::Expr& e, const ViewRow* row);
    // A condition's truth: true, false, or unknown (nullopt) where a NULL decides it. An
    // EXISTS whose query fails adds its error and sets conditionFailed_.
    std::optional<bool> truth(const tsql::Expr& e, const ViewRow* row);
    // left against right as SQL Server compares them (<0, 0, >0); nullopt when either is NULL.
    std::optional<int> compare(const tsql::Expr& left, const Value& a, const tsql::Expr& right,
                               const Value& b) const;
    // The result type of a CASE: the type of highest precedence among its results.
    ColumnInfo caseType(const tsql::Expr& e) const;
    // A value of a type the devserver does not hold cannot be returned.
    bool checkSupported(const tsql::Expr& e, int line);
    BuiltinContext builtinContext() const { return {catalog_, options_, session_}; }

    Catalog& catalog_;
    const EngineOptions& options_;
    SessionState& session_;
    BatchResponse& response_;
    std::atomic<uint64_t>& nextTransaction_;
    Variables* variables_;
    size_t errorCount_ = 0;
    tsql::Table tableOf_ = tsql::Table::None;
    int64_t countOf_ = 0;          // the rows the WHERE kept, for count(*)
    bool conditionFailed_ = false; // a query inside a condition failed: the statement stops
    // The last SELECT was refused a permission (229, 300): an error of the statement alone, as
    // SQL Server's permission checks at run time are; the batch goes on.
    bool permissionRefused_ = false;
    int line_ = 1; // the line of the statement running, for the errors of conditions
};

} // namespace korvane::devserver
