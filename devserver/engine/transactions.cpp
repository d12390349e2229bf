// BEGIN, COMMIT, ROLLBACK and SAVE TRANSACTION, as statements and as transaction-manager requests.
#include "engine/statements.h"
#include "sql/collation.h"

#include <algorithm>

namespace korvane::devserver {

using tsql::Msg;

void StatementRunner::beginTransaction(const std::u16string& name) {
    if (session_.tranCount == 0) {
        session_.transactionDescriptor = (static_cast<uint64_t>(session_.spid) << 32) | nextTransaction_++;
        session_.transactionName = name;
        session_.savepoints.clear();
        response_.items.emplace_back(
            TransactionChanged{TransactionChanged::Kind::Begin, session_.transactionDescriptor});
    }
    ++session_.tranCount;
    session_.lastRowCount = 0;
}

void StatementRunner::commitTransaction(int line) {
    if (session_.tranCount == 0) {
        add(makeMessage(Msg::CommitWithoutBegin, {}, line));
        return;
    }
    if (--session_.tranCount == 0) {
        response_.items.emplace_back(
            TransactionChanged{TransactionChanged::Kind::Commit, session_.transactionDescriptor});
        clearTransaction(session_);
    }
    session_.lastRowCount = 0;
}

void StatementRunner::rollbackTransaction(const std::u16string& name, int line) {
    if (session_.tranCount == 0) {
        add(makeMessage(Msg::RollbackWithoutBegin, {}, line));
        return;
    }
    if (!name.empty() && !tsql::namesEqual(name, session_.transactionName)) {
        const auto saved = std::find_if(session_.savepoints.begin(), session_.savepoints.end(),
                                        [&](const std::u16string& p) { return tsql::namesEqual(p, name); });
        if (saved == session_.savepoints.end()) {
            add(makeMessage(Msg::NoSuchSavepoint, {name}, line));
            return;
        }
        // Back to a savepoint: the transaction goes on (nothing here has data to undo).
        session_.savepoints.erase(saved + 1, session_.savepoints.end());
        return;
    }
    response_.items.emplace_back(
        TransactionChanged{TransactionChanged::Kind::Rollback, session_.transactionDescriptor});
    clearTransaction(session_);
    session_.lastRowCount = 0;
}

void StatementRunner::saveTransaction(const std::u16string& name, int line) {
    if (session_.tranCount == 0) {
        add(makeMessage(Msg::SaveWithoutTransaction, {}, line));
        return;
    }
    session_.savepoints.push_back(name);
}

void clearTransaction(SessionState& session) {
    session.tranCount = 0;
    session.transactionDescriptor = 0;
    session.transactionName.clear();
    session.savepoints.clear();
}

} // namespace korvane::devserver
