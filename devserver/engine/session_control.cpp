// The statements that act on other sessions: ALTER DATABASE ... SET SINGLE_USER (ending every
// other session in the database) and SET MULTI_USER, and KILL.
#include "engine/statements.h"

namespace korvane::devserver {

using tsql::Msg;

bool StatementRunner::endSession(uint16_t spid) {
    // The session's databases are free at once, before its thread notices the closed link:
    // the statement that ended it (a detach next, say) must not find it still in use.
    return catalog_.sessions().end(spid, [&] { catalog_.releaseAll(spid); });
}

void StatementRunner::runAlterDatabase(const tsql::AlterDatabaseStmt& alter, int line) {
    using R = Catalog::UserAccessChange::Result;
    session_.lastRowCount = 0;
    const bool single = alter.option == u"SINGLE_USER";
    const bool rollback = alter.termination == tsql::AlterDatabaseStmt::Termination::RollbackImmediate;
    // ALTER DATABASE cannot run inside a user transaction (226, as for sp_detach_db).
    if (session_.tranCount > 0) {
        add(makeMessage(Msg::NotInUserTransaction, {u"ALTER DATABASE"}, line));
        return;
    }
    const Catalog::UserAccessChange change =
        single ? catalog_.setSingleUser(alter.database, session_.spid, rollback)
               : catalog_.setMultiUser(alter.database);
    switch (change.result) {
    case R::NoSuchDatabase:
        add(makeMessage(Msg::AlterDatabaseDenied, {alter.database}, line));
        add(makeMessage(Msg::AlterDatabaseFailed, {}, line));
        return;
    case R::SystemDatabase:
        add(makeMessage(Msg::OptionNotForDatabase, {alter.option, change.name}, line));
        add(makeMessage(Msg::AlterDatabaseFailed, {}, line));
        return;
    case R::InUseElsewhere:
        add(makeMessage(Msg::DatabaseStateInUse, {change.name}, line));
        add(makeMessage(Msg::AlterDatabaseFailed, {}, line));
        return;
    case R::Done:
        break;
    }
    // ROLLBACK IMMEDIATE: every other session in the database has its transaction rolled back
    // and is ended; SQL Server closes their connections, and so does this server.
    bool endedAny = false;
    for (uint16_t other : change.others) {
        endedAny = endSession(other) || endedAny;
    }
    if (endedAny) {
        add(makeMessage(Msg::NonqualifiedRolledBack, {}, line));
    }
}

void StatementRunner::runKill(const tsql::KillStmt& kill, int line) {
    session_.lastRowCount = 0;
    const std::optional<int64_t> spid = parseInteger(valueOf(kill.spid, nullptr).value_or(u""));
    if (!spid || *spid < 1 || *spid > 32767) {
        add(makeMessage(Msg::KillNotActive, {valueOf(kill.spid, nullptr).value_or(u"")}, line));
        return;
    }
    if (*spid == session_.spid) {
        add(makeMessage(Msg::KillOwnProcess, {}, line));
        return;
    }
    // Ids below 51 are the server's own tasks on SQL Server.
    if (*spid < 51) {
        add(makeMessage(Msg::KillSystemProcess, {}, line));
        return;
    }
    if (!endSession(static_cast<uint16_t>(*spid))) {
        add(makeMessage(Msg::KillNotActive, {*spid}, line));
    }
}

} // namespace korvane::devserver
