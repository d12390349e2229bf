// The engine's facade: sessions (open, reset, close), batches, calls and transaction-manager
// requests, each handed to the room that runs it.
#include "engine/engine.h"

#include "engine/catalog.h"
#include "engine/rpc_runner.h"
#include "engine/server_facts.h"
#include "engine/statements.h"
#include "sql/collation.h"
#include "sql/parser.h"
#include "text/utf16.h"
#include "text/utf8.h"

#include <cstdio>
#include <stdexcept>

namespace korvane::devserver {

using tsql::Msg;

Engine::Engine(Catalog& catalog, EngineOptions options) : catalog_(catalog), options_(std::move(options)) {
    if (options_.version.empty()) {
        options_.version = kDefaultVersion;
    }
}

std::optional<ServerMessage> Engine::openSession(SessionState& session, std::u16string_view requestedDatabase,
                                                 bool fromOdbc) {
    // ODBC and OLE DB clients get the ANSI options and the unlimited text size at login;
    // DB-Library-style clients start with them off and 4096 (SQL Server's documented defaults).
    if (fromOdbc) {
        session.options = kOptAnsiWarnings | kOptAnsiPadding | kOptAnsiNulls | kOptQuotedIdentifier |
                          kOptAnsiNullDfltOn | kOptConcatNullYieldsNull;
        session.textSize = 2147483647;
    }
    std::optional<std::u16string> name;
    if (!requestedDatabase.empty()) {
        bool singleUser = false;
        name = catalog_.acquire(requestedDatabase, session.spid, &singleUser);
        if (!name) {
            // A single-user database another session holds refuses the login as USE would
            // (924); the login then fails as for a missing database.
            return singleUser ? makeMessage(Msg::SingleUserInUse, {requestedDatabase}, 1)
                              : makeMessage(Msg::LoginDatabaseUnavailable, {requestedDatabase}, 1);
        }
    } else {
        if (!session.database.empty()) {
            name = catalog_.acquire(session.database, session.spid);
        }
        if (!name) {
            name = catalog_.acquire(u"master", session.spid);
        }
    }
    session.database = name.value_or(u"master");
    catalog_.sessions().add({session.spid, session.login, session.program, session.host},
                            session.endConnection);
    session.atLogin.reset();
    session.atLogin = std::make_shared<const SessionState>(session);
    return std::nullopt;
}

SessionReset Engine::resetSession(SessionState& session, const SessionState& atLogin, ResetScope scope) {
    return resetSessionState(catalog_, session, atLogin, scope);
}

SessionReset resetSessionState(Catalog& catalog, SessionState& session, const SessionState& atLogin,
                               ResetScope scope) {
    SessionReset changed;
    session.options = atLogin.options;
    session.textSize = atLogin.textSize;
    session.lockTimeout = atLogin.lockTimeout;
    session.dateFirst = atLogin.dateFirst;
    session.rowCountLimit = atLogin.rowCountLimit;
    session.language = atLogin.language;
    session.dateFormat = atLogin.dateFormat;
    session.deadlockPriority = atLogin.deadlockPriority;
    if (scope.isolationLevel)
        session.isolationLevel = atLogin.isolationLevel;
    session.lastError = 0;
    session.lastRowCount = 0;

    if (!scope.keepTransaction && session.tranCount > 0) {
        changed.rolledBack = session.transactionDescriptor;
        clearTransaction(session);
    }

    // A reset behaves as a logout and a new login, so the handles of the old "connection" are
    // gone (a guess: what SQL Server does with prepared handles is not documented). The handle
    // counter goes on, so a handle the client kept names nothing rather than a new statement.
    session.prepared.clear();

    if (!tsql::namesEqual(session.database, atLogin.database)) {
        // The login's database may have been detached since; the session then stays where it
        // is, as a USE of a missing database would leave it.
        if (const std::optional<std::u16string> name = catalog.acquire(atLogin.database, session.spid)) {
            const std::u16string old = session.database;
            catalog.release(old, session.spid);
            session.database = *name;
            changed.database = DatabaseChanged{*name, old};
        }
    }
    return changed;
}

void Engine::closeSession(SessionState& session) {
    // An open transaction ends with the session (rolled back).
    clearTransaction(session);
    catalog_.release(session.database, session.spid);
    // A session another one ended lost its databases then; one whose thread was still running
    // a USE may have taken another since.
    if (catalog_.sessions().remove(session.spid))
        catalog_.releaseAll(session.spid);
}

BatchResponse Engine::runBatch(SessionState& session, std::u16string_view sql) {
    BatchResponse response;
    StatementRunner run(catalog_, options_, session, response, nextTransaction_);
    try {
        tsql::ParseResult parsed = tsql::parseBatch(sql);
        if (!parsed.ok()) {
            for (const tsql::SqlError& e : parsed.errors) {
                run.add(makeMessage(e));
            }
            return response;
        }
        for (const tsql::Statement& statement : parsed.batch.statements) {
            if (!run.execute(statement)) {
                break;
            }
        }
    } catch (const std::exception& e) {
        // Only a fault of the server itself (a file system failure the rules do not cover)
        // gets here; the client still gets an error rather than a dropped connection.
        run.add(makeMessage(Msg::InternalError, {text::toUtf16(e.what())}, 1));
    }
    return response;
}

CallResponse Engine::runCall(SessionState& session, const ProcedureCall& call) {
    CallResponse response;
    try {
        runProcedureCall(catalog_, options_, session, nextTransaction_, call, response);
    } catch (const std::exception& e) {
        response.body.hadError = true;
        response.body.items.emplace_back(makeMessage(Msg::InternalError, {text::toUtf16(e.what())}, 1));
    }
    return response;
}

BatchResponse Engine::runTransactionRequest(SessionState& session, const TransactionRequest& request) {
    BatchResponse response;
    StatementRunner run(catalog_, options_, session, response, nextTransaction_);
    static const char16_t* const kIsolation[] = {
        u"", u"read uncommitted", u"read committed", u"repeatable read", u"serializable", u"snapshot"};
    auto isolation = [&] {
        if (request.isolationLevel >= 1 && request.isolationLevel <= 5) {
            session.isolationLevel = kIsolation[request.isolationLevel];
        }
    };
    using K = TransactionRequest::Kind;
    switch (request.kind) {
    case K::Begin:
        isolation();
        run.beginTransaction(request.name);
        break;
    case K::Commit:
    case K::Rollback:
        // The requests are the protocol's form of COMMIT and ROLLBACK (drivers at TDS 7.1 send
        // "IF @@TRANCOUNT > 0 COMMIT TRAN" and "... ROLLBACK" batches in their place), so they
        // count as those statements do: a commit inside a BEGIN TRAN the batch added only
        // decrements @@TRANCOUNT (the outermost commits), a rollback ends the whole transaction
        // unless it names a savepoint.
        if (request.kind == K::Commit) {
            run.commitTransaction(1);
        } else {
            run.rollbackTransaction(request.name, 1);
        }
        if (request.beginNew && !response.hadError) {
            isolation();
            run.beginTransaction(request.name);
        }
        break;
    case K::Save:
        run.saveTransaction(request.name, 1);
        break;
    case K::Dtc:
        // No MS DTC beside this server (see the table entry).
        run.add(makeMessage(Msg::DtcUnavailable, {options_.serverName}, 1));
        break;
    case K::Unknown:
        run.add(makeMessage(Msg::ProtocolStreamIncorrect, {}, 1));
        break;
    }
    return response;
}

std::optional<ServerMessage> Engine::checkTransactionDescriptor(const SessionState& session,
                                                                uint64_t descriptor) const {
    if (descriptor == 0 || descriptor == session.transactionDescriptor) {
        return std::nullopt;
    }
    // The transaction the client names has ended (rolled back, or never existed here).
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(descriptor));
    return makeMessage(Msg::TransactionNotResumable, {text::ascii(hex)}, 1);
}

} // namespace korvane::devserver
