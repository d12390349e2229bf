// The session state machine.
#include "session.h"

#include "collation.h"
#include "socket.h"
#include "tds/batch_response.h"
#include "tds/login7.h"
#include "tds/login_response.h"
#include "tds/prelogin.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"
#include "tds/token_done.h"
#include "tds/token_sspi.h"

#include <algorithm>
#include <ostream>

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

Session::Session(int fd, uint16_t spid, SessionServices& services)
    : fd_(fd), spid_(spid), services_(services), tdsVersion_(tds::kTds74) {}

void Session::run() {
    try {
        tds::Message message;
        while (nextMessage(message)) {
            if (handle(message) == Step::Close)
                break;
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
    const long n = net::readSome(fd_, buffer, sizeof buffer);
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
        if (net::waitReadable(fd_, left) == net::Ready::Timeout)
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
        if (message.type == tds::kSqlBatch)
            return onBatch(message);
        break;
    }
    // RPC (e.g. tedious' execSql, ODBC with bound parameters), transaction-manager requests
    // (ODBC with autocommit off), bulk load and TLS/SSPI handshakes are not spoken here.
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

Session::Step Session::refuseLogin(int32_t number, std::u16string text) {
    tds::MessageToken error;
    error.number = number;
    error.state = 1; // clients always see state 1, so the reason stays hidden
    error.severity = 14;
    error.text = std::move(text);
    error.serverName = services_.engine.options().serverName;
    error.line = 1;
    send(tds::encodeLoginFailure(error, tdsVersion_));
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
    if (login.integratedSecurity())
        return onIntegratedLogin(login.sspi);

    const auto account =
        std::find_if(services_.logins.begin(), services_.logins.end(),
                     [&](const LoginAccount& a) { return tsql::namesEqual(a.name, login.userName); });
    // Unknown login and wrong password look the same to the client.
    if (account == services_.logins.end() || !samePassword(account->password, login.password))
        return refuseLogin(18456, u"Login failed for user '" + login.userName + u"'.");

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
    services_.engine.openSession(engineSession_);
    engineSessionOpen_ = true;

    tds::LoginSuccess success;
    success.tdsVersion = tdsVersion_;
    success.packetSize = static_cast<uint32_t>(packetSize);
    success.database = engineSession_.database;
    success.serverName = services_.engine.options().serverName;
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
    return Step::Continue;
}

Session::Step Session::onBatch(const tds::Message& message) {
    const tds::SqlBatch batch = tds::decodeSqlBatch(message.payload, tdsVersion_);
    services_.batchLog.write(spid_, batch.text);

    if (services_.batchDelay.count() > 0 && attentionArrivedWithin(services_.batchDelay)) {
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

    const BatchResponse response = services_.engine.runBatch(engineSession_, batch.text);
    const tds::ResponseContext context{tdsVersion_, services_.engine.options().serverName};
    return send(tds::encodeBatchResponse(response, context)) ? Step::Continue : Step::Close;
}

bool Session::send(const tds::Bytes& payload) {
    return writePackets(tds::splitIntoPackets(tds::kTabularResult, payload, packetSize_, spid_));
}

void Session::note(const std::string& why) {
    if (!services_.diagnostics)
        return;
    std::lock_guard lock(services_.diagnosticsMutex);
    *services_.diagnostics << "korvane-devserver: session " << spid_ << ": " << why << std::endl;
}

} // namespace korvane::devserver
