// The dispatch of a batch's statements, and SET, USE and EXEC.
#include "engine/statements.h"

#include "sql/lexer.h"

#include <algorithm>
#include <map>

namespace korvane::devserver {

using tsql::Expr;
using tsql::Msg;
using tsql::toLowerAscii;

// Runs one statement and keeps lastError in step: a statement that added no error resets it to 0,
// one that did leaves what add stored. False tells the caller to stop running the statements that
// follow.
bool StatementRunner::execute(const tsql::Statement& s) {
    const size_t errorsBefore = errorCount_;
    const bool go = executeOne(s);
    if (errorCount_ == errorsBefore) {
        session_.lastError = 0;
    }
    return go;
}

// An error must pass through here to be counted: execute compares errorCount_ before and after a
// statement, and one placed straight into the response would have its lastError reset to 0. Other
// messages are only queued, in order with the row sets.
void StatementRunner::add(ServerMessage m) {
    if (m.isError()) {
        response_.hadError = true;
        session_.lastError = m.number;
        ++errorCount_;
    }
    response_.items.emplace_back(std::move(m));
}

// Tries the statement kinds in turn. The result says whether the batch goes on, not whether the
// statement succeeded: a failed EXEC, USE or SET adds its error and still returns true.
bool StatementRunner::executeOne(const tsql::Statement& s) {
    if (const auto* select = std::get_if<tsql::SelectStmt>(&s.node)) {
        RowSet rows;
        // Cleared first, since an earlier statement may have left it set.
        conditionFailed_ = false;
        if (!runSelect(*select, s.line, rows)) {
            // A SELECT that fails ends the batch, unless permissionRefused_ is set: then the next
            // statement still runs.
            return permissionRefused_;
        }
        // Counted before the rows are moved into the response. NOCOUNT changes only the row set's
        // countRows; lastRowCount is kept either way.
        session_.lastRowCount = static_cast<int64_t>(rows.rows.size());
        rows.countRows = (session_.options & kOptNoCount) == 0;
        response_.items.emplace_back(std::move(rows));
        return true;
    }
    if (const auto* ifStmt = std::get_if<tsql::IfStmt>(&s.node)) {
        // Unknown (a comparison with NULL) takes the ELSE, as false does.
        line_ = s.line;
        conditionFailed_ = false;
        const bool holds = truth(ifStmt->condition, nullptr) == true;
        // A condition that could not be evaluated must not fall through to the ELSE, so this is
        // tested before holds is used.
        if (conditionFailed_) {
            return false;
        }
        if (holds) {
            // The branch goes through executeOne because the execute around the IF already handles
            // lastError for it.
            return executeOne(*ifStmt->then);
        }
        return ifStmt->otherwise ? executeOne(*ifStmt->otherwise) : true;
    }
    if (const auto* block = std::get_if<tsql::BlockStmt>(&s.node)) {
        for (const tsql::Statement& inner : block->statements) {
            // Inner statements go through execute, so each sets lastError for itself: when the
            // first fails and the second succeeds, the block ends with 0. The outer execute sees a
            // grown errorCount_ and leaves that value alone.
            if (!execute(inner)) {
                return false;
            }
        }
        return true;
    }
    if (const auto* exec = std::get_if<tsql::ExecStmt>(&s.node)) {
        runExec(*exec, s.line);
        return true;
    }
    if (const auto* use = std::get_if<tsql::UseStmt>(&s.node)) {
        runUse(*use, s.line);
        // Set after runUse, so a USE that fails resets the count as well.
        session_.lastRowCount = 0;
        return true;
    }
    if (const auto* set = std::get_if<tsql::SetStmt>(&s.node)) {
        runSet(*set, s.line);
        return true;
    }
    if (const auto* alter = std::get_if<tsql::AlterDatabaseStmt>(&s.node)) {
        runAlterDatabase(*alter, s.line);
        return true;
    }
    if (const auto* kill = std::get_if<tsql::KillStmt>(&s.node)) {
        runKill(*kill, s.line);
        return true;
    }
    if (const auto* dbcc = std::get_if<tsql::DbccStmt>(&s.node)) {
        runDbcc(*dbcc, s.line);
        return true;
    }
    if (const auto* create = std::get_if<tsql::CreateDatabaseStmt>(&s.node)) {
        runCreateDatabase(*create, s.line);
        return true;
    }
    if (const auto* tx = std::get_if<tsql::TransactionStmt>(&s.node)) {
        using K = tsql::TransactionStmt::Kind;
        switch (tx->kind) {
        case K::Begin:
            beginTransaction(tx->name);
            break;
        case K::Commit:
            // COMMIT passes no name on; SQL Server ignores one there too.
            commitTransaction(s.line);
            break;
        case K::Rollback:
            rollbackTransaction(tx->name, s.line);
            break;
        case K::Save:
            saveTransaction(tx->name, s.line);
            break;
        }
        return true;
    }
    return true;
}

// Handles two forms: SET of a variable, which returns early, and SET of one or more options that
// share a single value. An option that fails returns at once, so those before it in the list stay
// applied and those after it are skipped.
void StatementRunner::runSet(const tsql::SetStmt& set, int line) {
    session_.lastRowCount = 0;
    if (!set.variable.empty()) {
        Variable* v = variable(set.variable);
        if (v == nullptr || !set.assigned) {
            return;
        }
        // The source type is taken from the expression, because assign needs it beside the value
        // to choose the conversion.
        const ColumnInfo from = typeOf(*set.assigned);
        auto value = valueOf(*set.assigned, nullptr);
        if (auto error = assign(*v, value, from, line)) {
            add(std::move(*error));
        }
        return;
    }
    // The lowered copy serves for comparing and storing keywords; messages quote set.value as the
    // client wrote it.
    const std::u16string value = toLowerAscii(set.value);
    const bool on = value == u"on";
    // Anything other than "on" clears the bits. The argument may be a mask of several, as
    // ansi_defaults passes.
    auto flag = [&](uint32_t bit) {
        if (on) {
            session_.options |= bit;
        } else {
            session_.options &= ~bit;
        }
    };
    // Options are looked up as they arrive, without lowering, so the parser has to deliver them in
    // lower case like these keys.
    static const std::map<std::u16string, uint32_t> kFlags = {
        {u"implicit_transactions", kOptImplicitTransactions},
        {u"cursor_close_on_commit", kOptCursorCloseOnCommit},
        {u"ansi_warnings", kOptAnsiWarnings},
        {u"ansi_padding", kOptAnsiPadding},
        {u"ansi_nulls", kOptAnsiNulls},
        {u"arithabort", kOptArithAbort},
        {u"arithignore", kOptArithIgnore},
        {u"quoted_identifier", kOptQuotedIdentifier},
        {u"nocount", kOptNoCount},
        {u"ansi_null_dflt_on", kOptAnsiNullDfltOn},
        {u"ansi_null_dflt_off", kOptAnsiNullDfltOff},
        {u"concat_null_yields_null", kOptConcatNullYieldsNull},
        {u"numeric_roundabort", kOptNumericRoundAbort},
        {u"xact_abort", kOptXactAbort},
    };
    // SET ANSI_NULLS, QUOTED_IDENTIFIER ON comes through here twice with the same value. An option
    // that no branch knows is passed over without a message.
    for (const std::u16string& option : set.options) {
        if (auto it = kFlags.find(option); it != kFlags.end()) {
            flag(it->second);
        } else if (option == u"ansi_defaults") {
            flag(kOptAnsiNulls | kOptAnsiNullDfltOn | kOptAnsiPadding | kOptAnsiWarnings |
                 kOptCursorCloseOnCommit | kOptImplicitTransactions | kOptQuotedIdentifier);
        } else if (option == u"textsize") {
            // Text that is not a number also gives 4096, and a number too large for the field is
            // capped: 5000000000 is stored as 2147483647.
            const auto n = parseInteger(set.value);
            // SET TEXTSIZE 0 (or less) goes back to the default of 4096 bytes.
            session_.textSize = n && *n > 0 ? static_cast<int32_t>(std::min<int64_t>(*n, INT32_MAX)) : 4096;
        } else if (option == u"lock_timeout") {
            // Text that is not a number gives -1, which in SQL Server means waiting without a
            // limit.
            session_.lockTimeout = static_cast<int32_t>(parseInteger(set.value).value_or(-1));
        } else if (option == u"datefirst") {
            const auto n = parseInteger(set.value);
            // The range is checked before the cast to uint8_t, which would turn 257 into a
            // valid-looking 1.
            if (!n || *n < 1 || *n > 7) {
                add(makeMessage(Msg::DateFirstOutOfRange, {}, line));
                return;
            }
            session_.dateFirst = static_cast<uint8_t>(*n);
        } else if (option == u"dateformat") {
            session_.dateFormat = value;
        } else if (option == u"rowcount") {
            // Negative or unreadable values become 0, which in SQL Server means no limit.
            session_.rowCountLimit = std::max<int64_t>(0, parseInteger(set.value).value_or(0));
        } else if (option == u"deadlock_priority") {
            session_.deadlockPriority = value;
        } else if (option == u"transaction") {
            // TRANSACTION ISOLATION LEVEL <words after LEVEL>
            std::u16string level;
            // For the words "isolation level read committed" this stores "read committed". Without
            // "level" the loop starts at the end and the text is empty; the test keeps it from
            // stepping past the end.
            const auto at = std::find(set.words.begin(), set.words.end(), u"level");
            for (auto w = at == set.words.end() ? at : at + 1; w != set.words.end(); ++w) {
                level += (level.empty() ? u"" : u" ") + *w;
            }
            session_.isolationLevel = level;
        } else if (option == u"language") {
            // The only language this server has; SQL Server's own names for it.
            if (value != u"us_english" && value != u"english") {
                add(makeMessage(Msg::LanguageNotSupported, {set.value}, line));
                return;
            }
            session_.language = u"us_english";
            add(makeMessage(Msg::LanguageChanged, {session_.language}, line));
        }
    }
}

// Null means the batch has no variables or none of this name. The pointer leads into the map
// itself, so writing through it changes the variable; keys have to be in lower case to be found.
Variable* StatementRunner::variable(const std::u16string& name) const {
    if (variables_ == nullptr) {
        return nullptr;
    }
    auto it = variables_->find(toLowerAscii(name));
    return it == variables_->end() ? nullptr : &it->second;
}

std::optional<ServerMessage> StatementRunner::assign(Variable& v, const Value& value, const ColumnInfo& from,
                                                     int line) {
    // Converting into a temporary leaves the variable's old value in place when the conversion
    // fails.
    Value converted;
    auto error = convert(v, value, typeName(from), isNumericType(from.type), line, converted);
    if (!error) {
        v.value = std::move(converted);
    }
    return error;
}

void StatementRunner::runExec(const tsql::ExecStmt& exec, int line) {
    // Tried before the lookup, so that a single-statement sp_executesql never reaches
    // resolveProcedure.
    if (runDynamicSql(exec, line))
        return;
    const SystemProcedure* proc = resolveProcedure(exec.procedure, catalog_);
    // The name is settled before any argument is evaluated, so an unknown procedure gives just
    // this error.
    if (proc == nullptr) {
        add(makeMessage(Msg::ProcedureNotFound, {exec.procedure.written()}, line));
        return;
    }
    std::vector<BoundArg> args;
    for (const tsql::ExecArg& arg : exec.args) {
        BoundArg b;
        b.name = arg.name;
        // DEFAULT and NULL both skip evaluation; isDefault is what lets the procedure tell them
        // apart.
        b.isDefault = arg.value.kind == Expr::Kind::Default;
        if (!b.isDefault && arg.value.kind != Expr::Kind::Null) {
            // The EXEC is given up before the procedure starts, so it never runs with part of its
            // arguments.
            if (!checkSupported(arg.value, line))
                return;
            b.value = valueOf(arg.value, nullptr);
        }
        args.push_back(std::move(b));
    }
    runProcedure(*proc, args, line);
}

// EXEC sp_executesql N'...' inside a batch, with the statement alone: the text compiles and
// runs as a batch of its own within this one, so a statement the server cannot compile (a
// function an older server lacks) fails only that EXEC and the batch goes on, as SQL Server's
// dynamic SQL does. Clients use it to ask a question that may not compile beside others that
// must still answer. With parameters the call comes as a remote procedure call (rpc_runner);
// here that form is not taken and reads as an unknown procedure.
bool StatementRunner::runDynamicSql(const tsql::ExecStmt& exec, int line) {
    // False means the call is not taken here and runExec goes on to look the procedure up. Past
    // this test each path returns true, errors included, so that the call is not then tried as a
    // procedure.
    if (toLowerAscii(exec.procedure.object()) != u"sp_executesql" || exec.args.size() != 1 ||
        exec.args[0].value.kind == Expr::Kind::Default || exec.args[0].value.kind == Expr::Kind::Null)
        return false;
    if (!checkSupported(exec.args[0].value, line))
        return true;
    const Value text = valueOf(exec.args[0].value, nullptr);
    if (!text)
        return true; // a NULL statement runs nothing
    const tsql::ParseResult parsed = tsql::parseBatch(*text);
    // A single parse error keeps the whole text from running; all the errors found are reported.
    if (!parsed.ok()) {
        for (const tsql::SqlError& e : parsed.errors) {
            add(makeMessage(e));
        }
        return true;
    }
    for (const tsql::Statement& statement : parsed.batch.statements) {
        // A stop inside the text ends only the text: true is returned all the same, and the outer
        // batch goes on.
        if (!execute(statement))
            break;
    }
    return true;
}

// Messages go out first, then the result sets, then the finishing item. After several sets
// lastRowCount holds the last one's count: sets of 3 and 5 rows leave 5. With no sets it is not
// touched.
void StatementRunner::runProcedure(const SystemProcedure& proc, const std::vector<BoundArg>& args, int line) {
    ProcedureRun run = runSystemProcedure(proc, args, line, catalog_, session_);
    for (ServerMessage& m : run.messages) {
        add(std::move(m));
    }
    for (RowSet& rows : run.results) {
        rows.countRows = (session_.options & kOptNoCount) == 0;
        session_.lastRowCount = static_cast<int64_t>(rows.rows.size());
        response_.items.emplace_back(std::move(rows));
    }
    if (run.finished) {
        response_.items.emplace_back(*run.finished);
    }
}

void StatementRunner::runUse(const tsql::UseStmt& use, int line) {
    bool singleUser = false;
    // The new database is acquired before the old one is released, so a USE that fails leaves the
    // session where it was, still holding its database.
    const std::optional<std::u16string> name = catalog_.acquire(use.database, session_.spid, &singleUser);
    if (!name) {
        // acquire returns no name for either failure; singleUser tells a database held in
        // single-user mode from one that does not exist.
        add(makeMessage(singleUser ? Msg::SingleUserInUse : Msg::DatabaseDoesNotExist, {use.database}, line));
        return;
    }
    // Copied, because session_.database is overwritten before the change notice needs the old
    // name.
    const std::u16string old = session_.database;
    catalog_.release(old, session_.spid);
    session_.database = *name;
    // The client is told the name the catalog returned, not the spelling used in the statement.
    response_.items.emplace_back(DatabaseChanged{*name, old});
}

} // namespace korvane::devserver
