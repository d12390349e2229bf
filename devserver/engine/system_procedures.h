// The system procedures EXEC and a remote procedure call can run (sp_attach_db,
// sp_attach_single_file_db, sp_detach_db, and the xp_ procedures about the server's files)
// as a table: name, parameters, and a runner over
// the catalog. Binding the arguments, the parameter errors and the transaction rule are
// shared; a new procedure is a new entry.
#pragma once

#include "engine/catalog.h"
#include "engine/engine.h"
#include "engine/values.h"
#include "sql/ast.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver {

struct ProcParam {
    std::u16string name; // lower case: "@dbname"
    bool required = false;
    bool path = false; // nvarchar(260): a longer value is cut, as the parameter's conversion does
};

struct SystemProcedure {
    std::u16string name; // lower case
    std::vector<ProcParam> params;
    // The statement the procedure runs that a user transaction refuses (226), for the message;
    // empty when it may run inside one.
    std::u16string_view refusedInTransaction;
    // Runs with one value per parameter (NULL when not supplied).
    std::function<ProcOutcome(Catalog&, const SystemProcedure&, const std::vector<Value>&)> run;
    // Only a login with the server's rights (sysadmin) may run it: the xp_ procedures.
    bool needsServerRights = false;
    // It creates a database (the attaches): refused to a login that may not (262).
    bool createsDatabase = false;
};

// An argument as EXEC or a remote procedure call gives it.
struct BoundArg {
    std::u16string name; // "@dbname" or empty (positional)
    bool isDefault = false;
    Value value;
};

// What running a procedure produced: its messages in order, then its end (RETURNSTATUS);
// no end when the arguments did not bind and the procedure never ran.
struct ProcedureRun {
    std::vector<ServerMessage> messages;
    std::vector<RowSet> results;
    std::optional<ProcFinished> finished;
};

// Whether a qualified name may name a system object: sp_x, dbo.sp_x, sys.sp_x,
// <db>.dbo.sp_x, <db>..sp_x, with <db> an existing database.
bool systemQualifierOk(const tsql::ObjectName& name, const Catalog& catalog);

// The procedure a name resolves to, or nullptr.
const SystemProcedure* resolveProcedure(const tsql::ObjectName& name, const Catalog& catalog);

// Binds the arguments (positional first, then @name = value) and runs the procedure.
ProcedureRun runSystemProcedure(const SystemProcedure& proc, const std::vector<BoundArg>& args, int line,
                                Catalog& catalog, const SessionState& session);

} // namespace korvane::devserver
