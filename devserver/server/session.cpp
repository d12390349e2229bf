// The session state machine.
#include "server/session.h"

#include "server/batch_response.h"
#include "server/rpc_call.h"
#include "server/socket.h"
#include "sql/collation.h"
#include "tds/login7.h"
#include "tds/login_response.h"
#include "tds/prelogin.h"
#include "tds/rpc_request.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"
#include "tds/tm_request.h"
#include "tds/token_done.h"
#include "tds/token_envchange.h"
#include "tds/token_sspi.h"
#include "text/utf16.h"
#include "text/utf8.h"

#include <algorithm>
#include <ostream>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::devserver {

namespace {

// Compares every character whatever the first difference, so timing says nothing.
bool samePassword(std::u16string_view a, std::u16string_view b) {
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = i < a.size() ? a[i] : 0;
        const char16_t y = i < b.size() ? b[i] : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

} // namespace

Session::Session(net::Fd socket, uint16_t spid, SessionServices& services)
    : socket_(std::move(socket)), spid_(spid), services_(services), tdsVersion_(tds::kTds74) {}

void Session::run() {
    try {
        tds::Message message;
        while (nextMessage(message)) {
            if (handle(message) == Step::Close)
                break;
            if (silent_) {
                stayForeverSilent();
                break;
            }
        }
    } catch (const tds::MalformedMessage& e) {
        note(std::string("closing: malformed request: ") + e.what());
    } catch (const std::exception& e) {
        note(std::string("closing: ") + e.what());
    }
    if (engineSessionOpen_) {
        try {
            services_.engine.closeSession(engineSession_);
        } catch (const std::exception& e) {
            note(std::string("releasing the session's database failed: ") + e.what());
        }
    }
}

bool Session::readMore() {
    uint8_t buffer[8192];
    const long n = net::readSome(socket_.get(), buffer, sizeof buffer);
    if (n <= 0) {
        if (framer_.midMessage())
            note("closing: the client left in the middle of a request");
        peerGone_ = true;
        return false;
    }
    feedFramer(tds::ByteView(buffer, static_cast<size_t>(n)));
    tds::Message message;
    for (;;) {
        switch (framer_.next(message)) {
        case tds::Framer::Result::Complete:
            pending_.push_back(std::move(message));
            continue;
        case tds::Framer::Result::NeedMore:
            return true;
        case tds::Framer::Result::Malformed:
            note("closing: " + framer_.error());
            peerGone_ = true;
            return false;
        }
    }
}

bool Session::nextMessage(tds::Message& out) {
    while (pending_.empty()) {
        if (peerGone_ || !readMore())
            return false;
    }
    out = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

// A link gone silent: what the client sends is read and dropped, never answered, until it
// closes the link or the server shuts the socket down.
void Session::stayForeverSilent() {
    note("silent from now on, as asked");
    uint8_t buffer[8192];
    while (net::readSome(socket_.get(), buffer, sizeof buffer) > 0) {
    }
    peerGone_ = true;
}

// Whether this batch is the one --silent-after waits for: the first, in any session, whose
// text contains the pattern.
bool Session::takesSilentAfter(const std::u16string& text) {
    if (services_.silentAfter == nullptr || services_.silentAfter->empty() ||
        services_.silentAfterTaken == nullptr)
        return false;
    if (text.find(text::toUtf16(*services_.silentAfter)) == std::u16string::npos)
        return false;
    return !services_.silentAfterTaken->exchange(true);
}

// Waits before answering a batch; an ATTENTION arriving meanwhile ends the wait and is
// taken out of the queue (it is answered by the caller).
bool Session::attentionArrivedWithin(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto attention = std::find_if(pending_.begin(), pending_.end(),
                                            [](const tds::Message& m) { return m.type == tds::kAttention; });
        if (attention != pending_.end()) {
            pending_.erase(attention);
            return true;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || peerGone_)
            return false;
        if (net::waitReadable(socket_.get(), left) == net::Ready::Timeout)
            return false;
        if (!readMore())
            return false;
    }
}

Session::Step Session::handle(const tds::Message& message) {
    if (message.type == tds::kAttention) {
        // The request it cancels was already answered; the acknowledgement stands alone.
        if (state_ != State::LoggedIn)
            return Step::Close;
        services_.batchLog.writeAttention(spid_);
        return send(tds::encodeAttentionAck(tdsVersion_)) ? Step::Continue : Step::Close;
    }
    if (message.ignored())
        return send(tds::encodeIgnoredRequestAnswer(tdsVersion_)) ? Step::Continue : Step::Close;

    switch (state_) {
    case State::AwaitingPrelogin:
        if (message.type == tds::kPrelogin)
            return onPrelogin(message);
        if (message.type == tds::kLogin7)
            return onLogin7(message); // TDS 7.0 clients log in without PRELOGIN
        break;
    case State::AwaitingLogin:
        if (message.type == tds::kPrelogin && tls_ && !tls_->handshakeDone())
            return onTlsHandshake(message);
        if (message.type == tds::kLogin7)
            return onLogin7(message);
        break;
    case State::AwaitingSspi:
        if (message.type == tds::kSspi)
            return onSspi(message);
        break;
    case State::LoggedIn:
        resetRolledBack_ = 0;
        if (message.resetConnection && (message.type == tds::kSqlBatch || message.type == tds::kRpc ||
                                        message.type == tds::kTransactionManager))
            resetBeforeRequest(message);
        if (message.type == tds::kSqlBatch)
            return onBatch(message);
        if (message.type == tds::kRpc)
            return onRpc(message);
        if (message.type == tds::kTransactionManager)
            return onTransactionManager(message);
        if (message.type == tds::kBulkLoad) {
            // Bulk load data without the INSERT BULK that announces it.
            return answerError(makeMessage(tsql::Msg::BulkLoadUnannounced));
        }
        break;
    }
    // Bulk load and TLS/SSPI handshakes are not spoken after login; a login message after
    // login is a client out of step.
    note("closing: request type " + std::to_string(message.type) + " is not supported " +
         (state_ == State::LoggedIn ? "after login (only SQL batches are)" : "during login"));
    return Step::Close;
}

Session::Step Session::onPrelogin(const tds::Message& message) {
    const tds::Prelogin request = tds::decodePrelogin(message.payload);
    tds::PreloginReply reply;
    reply.encryption = startTls(request);
    state_ = State::AwaitingLogin;
    return send(tds::encodePreloginReply(reply)) ? Step::Continue : Step::Close;
}

Session::Step Session::refuseLogin(const ServerMessage& error) {
    send(tds::encodeLoginFailure(messageToken(error, services_.engine.options().serverName), tdsVersion_));
    return Step::Close;
}

Session::Step Session::onLogin7(const tds::Message& message) {
    if (!loginMayProceed())
        return Step::Close;
    const tds::Login7 login = tds::decodeLogin7(message.payload);
    tdsVersion_ = tds::negotiateVersion(login.tdsVersion);
    if (tdsVersion_ == 0) {
        note("closing: TDS version " + std::to_string(login.tdsVersion) + " is older than 7.0");
        return Step::Close;
    }
    askedPacketSize_ = login.packetSize;
    askedDatabase_ = login.database;
    engineSession_.program = login.appName;
    engineSession_.host = login.hostName;
    odbcDefaults_ = (login.optionFlags2 & 0x02) != 0; // fODBC [MS-TDS 2.2.6.4]
    if (login.integratedSecurity())
        return onIntegratedLogin(login.sspi);

    const auto account =
        std::find_if(services_.logins.begin(), services_.logins.end(),
                     [&](const LoginAccount& a) { return tsql::namesEqual(a.name, login.userName); });
    // Unknown login and wrong password look the same to the client.
    if (account == services_.logins.end() || !samePassword(account->password, login.password))
        return refuseLogin(makeMessage(tsql::Msg::LoginFailed, {login.userName}));

    engineSession_.serverRights = account->serverRights;
    return acceptLogin(account->name, {});
}

// The login is known to be good: open its engine session and answer with the success
// sequence, after the last token of an integrated login's handshake when there is one.
Session::Step Session::acceptLogin(const std::u16string& loginName, tds::ByteView sspiReply) {
    const uint32_t asked = askedPacketSize_;
    const size_t packetSize =
        asked >= tds::kMinPacketSize && asked <= tds::kMaxPacketSize ? asked : tds::kDefaultPacketSize;
    engineSession_.login = loginName;
    engineSession_.database = u"master";
    engineSession_.spid = spid_;
    // Another session ending this one (KILL, ROLLBACK IMMEDIATE) closes the link as SQL Server
    // does: the shutdown wakes this session's thread, which then closes the session itself.
    engineSession_.endConnection = [fd = socket_.get()] { ::shutdown(fd, SHUT_RDWR); };
    if (const auto refused = services_.engine.openSession(engineSession_, askedDatabase_, odbcDefaults_)) {
        // The initial catalog does not exist: 4060, then the login fails as any other (18456),
        // in one message, and the connection ends.
        tds::Bytes reply;
        tds::ByteWriter w(reply);
        const std::u16string& serverName = services_.engine.options().serverName;
        tds::encodeMessageToken(w, messageToken(*refused, serverName), tdsVersion_);
        const tds::Bytes rest = tds::encodeLoginFailure(
            messageToken(makeMessage(tsql::Msg::LoginFailed, {loginName}), serverName), tdsVersion_);
        reply.insert(reply.end(), rest.begin(), rest.end());
        send(reply);
        return Step::Close;
    }
    engineSessionOpen_ = true;
    atLogin_ = engineSession_;

    tds::LoginSuccess success;
    success.tdsVersion = tdsVersion_;
    success.packetSize = static_cast<uint32_t>(packetSize);
    success.database = engineSession_.database;
    const std::u16string& serverName = services_.engine.options().serverName;
    success.databaseInfo =
        messageToken(makeMessage(tsql::Msg::DatabaseContextAtLogin, {success.database}), serverName);
    success.languageInfo =
        messageToken(makeMessage(tsql::Msg::LanguageAtLogin, {success.language}), serverName);
    tds::Bytes reply;
    if (!sspiReply.empty()) {
        tds::ByteWriter w(reply);
        tds::encodeSspiToken(w, sspiReply);
    }
    const tds::Bytes tokens = tds::encodeLoginSuccess(success);
    reply.insert(reply.end(), tokens.begin(), tokens.end());
    if (!send(reply))
        return Step::Close;
    packetSize_ = packetSize;
    framer_.setMaxPacketSize(packetSize);
    state_ = State::LoggedIn;
    silent_ = services_.stallAfterLogin;
    return Step::Continue;
}

Session::Step Session::onBatch(const tds::Message& message) {
    const tds::SqlBatch batch = tds::decodeSqlBatch(message.payload, tdsVersion_);
    services_.batchLog.write(spid_, batch.text);

    if (services_.batchDelay.count() > 0 && attentionArrivedWithin(services_.batchDelay)) {
        services_.batchLog.writeAttention(spid_);
        // Cancelled before it ran: the batch does nothing. Finish its (empty) response, then
        // acknowledge the attention in a message of its own, as tedious requires.
        tds::Bytes done;
        tds::ByteWriter w(done);
        tds::encodeDone(w, tds::Done{}, tdsVersion_);
        if (!send(done))
            return Step::Close;
        return send(tds::encodeAttentionAck(tdsVersion_)) ? Step::Continue : Step::Close;
    }
    if (peerGone_)
        return Step::Close;

    if (const auto stale = staleDescriptor(batch.transactionDescriptor))
        return answerError(*stale);
    const bool goSilent = takesSilentAfter(batch.text);
    const BatchResponse response = services_.engine.runBatch(engineSession_, batch.text);
    if (goSilent) {
        silent_ = true; // carried out, never answered
        return Step::Continue;
    }
    const ResponseContext context{tdsVersion_, services_.engine.options().serverName};
    return send(encodeBatchResponse(response, context)) ? Step::Continue : Step::Close;
}

Session::Step Session::answerError(const ServerMessage& error) {
    BatchResponse response;
    response.items.emplace_back(error);
    response.hadError = error.isError();
    const ResponseContext context{tdsVersion_, services_.engine.options().serverName};
    return send(encodeBatchResponse(response, context)) ? Step::Continue : Step::Close;
}

Session::Step Session::onRpc(const tds::Message& message) {
    tds::RpcRequest request;
    try {
        request = tds::decodeRpcRequest(message.payload, tdsVersion_);
    } catch (const tds::UnknownParameterType& e) {
        char type[8];
        std::snprintf(type, sizeof type, "%02X", e.type);
        return answerError(
            makeMessage(tsql::Msg::UnknownRpcParameterType, {e.ordinal, e.name, text::ascii(type)}));
    } catch (const tds::MalformedMessage& e) {
        // The message arrived whole, so the link can go on.
        note(std::string("RPC request not understood: ") + e.what());
        return answerError(makeMessage(tsql::Msg::ProtocolStreamIncorrect));
    }
    if (const auto stale = staleDescriptor(request.transactionDescriptor))
        return answerError(*stale);
    const ResponseContext context{tdsVersion_, services_.engine.options().serverName};
    tds::Bytes reply;
    for (size_t i = 0; i < request.calls.size(); ++i) {
        const ProcedureCall call = toEngineCall(request.calls[i]);
        const CallResponse response = services_.engine.runCall(engineSession_, call);
        const tds::Bytes bytes = encodeCallResponse(response, context, i + 1 < request.calls.size());
        reply.insert(reply.end(), bytes.begin(), bytes.end());
    }
    return send(reply) ? Step::Continue : Step::Close;
}

Session::Step Session::onTransactionManager(const tds::Message& message) {
    tds::TmRequest decoded;
    try {
        decoded = tds::decodeTmRequest(message.payload, tdsVersion_);
    } catch (const tds::MalformedMessage& e) {
        note(std::string("transaction manager request not understood: ") + e.what());
        return answerError(makeMessage(tsql::Msg::ProtocolStreamIncorrect));
    }
    if (const auto stale = staleDescriptor(decoded.transactionDescriptor))
        return answerError(*stale);
    TransactionRequest request;
    request.name = decoded.name;
    request.beginNew = decoded.beginNew;
    request.isolationLevel = decoded.isolationLevel;
    switch (decoded.type) {
    case tds::kTmBeginXact:
        request.kind = TransactionRequest::Kind::Begin;
        break;
    case tds::kTmCommitXact:
        request.kind = TransactionRequest::Kind::Commit;
        break;
    case tds::kTmRollbackXact:
        request.kind = TransactionRequest::Kind::Rollback;
        break;
    case tds::kTmSaveXact:
        request.kind = TransactionRequest::Kind::Save;
        break;
    case tds::kTmGetDtcAddress:
    case tds::kTmPropagateXact:
    case tds::kTmPromoteXact:
        request.kind = TransactionRequest::Kind::Dtc;
        break;
    default:
        request.kind = TransactionRequest::Kind::Unknown;
        break;
    }
    const BatchResponse response = services_.engine.runTransactionRequest(engineSession_, request);
    const ResponseContext context{tdsVersion_, services_.engine.options().serverName};
    return send(encodeBatchResponse(response, context)) ? Step::Continue : Step::Close;
}

namespace {} // namespace

// The reset bit asks for the state of a fresh login before the request runs: SET options,
// language, the open transaction (unless the client asked to keep it), prepared statements
// and the current database. The answer opens with the reset acknowledgement, then the
// ENVCHANGEs of what the reset changed: the rollback of the open transaction (so clients drop
// the descriptor they would otherwise send again; tedious relies on it from TDS 7.2 on) and
// the return to the login's database. Whether SQL Server also sends the database ENVCHANGE
// could not be confirmed; clients that track the current database need it, and no INFO 5701
// goes with it (a guess).
void Session::resetBeforeRequest(const tds::Message& message) {
    ResetScope scope;
    scope.keepTransaction = message.resetSkipsTransaction;
    // The protocol text says a reset leaves the isolation level alone; Microsoft's engineers
    // report that SQL Server 2014 and later reset it for clients of TDS 7.3 and later, which is
    // what is followed here (not confirmed against a server).
    scope.isolationLevel = tdsVersion_ >= tds::kTds73A;
    const SessionReset changed = services_.engine.resetSession(engineSession_, atLogin_, scope);
    tds::ByteWriter w(resetAnswer_);
    tds::encodeEnvChangeResetAck(w);
    if (changed.rolledBack) {
        tds::encodeEnvChangeTransaction(w, tds::kEnvRollbackTransaction, *changed.rolledBack);
        resetRolledBack_ = *changed.rolledBack;
    }
    if (changed.database)
        tds::encodeEnvChange(w, tds::kEnvDatabase, changed.database->newName, changed.database->oldName);
}

// A request that resets the session was written while its transaction was still open, so it
// may name the transaction its own reset has just rolled back; that is not an error.
std::optional<ServerMessage> Session::staleDescriptor(uint64_t descriptor) const {
    if (descriptor != 0 && descriptor == resetRolledBack_)
        return std::nullopt;
    return services_.engine.checkTransactionDescriptor(engineSession_, descriptor);
}

bool Session::send(const tds::Bytes& payload) {
    if (!resetAnswer_.empty()) {
        // The reset's ENVCHANGEs open the first answer after it, whatever the request was.
        tds::Bytes whole = std::move(resetAnswer_);
        resetAnswer_.clear();
        whole.insert(whole.end(), payload.begin(), payload.end());
        return writePackets(tds::splitIntoPackets(tds::kTabularResult, whole, packetSize_, spid_));
    }
    return writePackets(tds::splitIntoPackets(tds::kTabularResult, payload, packetSize_, spid_));
}

void Session::note(const std::string& why) {
    if (!services_.diagnostics)
        return;
    std::lock_guard lock(services_.diagnosticsMutex);
    *services_.diagnostics << "korvane-devserver: session " << spid_ << ": " << why << std::endl;
}

} // namespace korvane::devserver
