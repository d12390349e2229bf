// One client connection: PRELOGIN -> LOGIN7 -> SQL batches, answered through the codec and
// the engine. Knows its socket only through net:: calls; runs on its own thread.
#pragma once

#include "engine/engine.h"
#include "server/batch_log.h"
#include "server/gssapi_auth.h"
#include "server/integrated_login.h"
#include "server/options.h"
#include "server/socket.h"
#include "server/tls.h"
#include "tds/packet.h"
#include "tds/prelogin.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane::devserver {

// What all sessions share; owned by the Server.
struct SessionServices {
    Engine& engine;
    const std::vector<LoginAccount>& logins;
    BatchLog& batchLog;
    std::ostream* diagnostics;
    std::mutex& diagnosticsMutex;
    std::chrono::milliseconds batchDelay;
    // TLS: null when the server has no certificate (PRELOGIN then answers ENCRYPT_NOT_SUP).
    const tls::Context* tls = nullptr;
    bool forceEncryption = false;
    // A link that goes silent (ServerOptions::stallAfterLogin, silentAfter): the pattern, and
    // whether a session has already carried out the batch that matched it.
    bool stallAfterLogin = false;
    const std::string* silentAfter = nullptr;
    std::atomic<bool>* silentAfterTaken = nullptr;
    // Integrated logins: both null when the server was given no keytab.
    const GssAcceptor* gssAcceptor = nullptr;
    const IntegratedLoginOptions* integrated = nullptr;
};

class Session {
  public:
    // Takes the client's socket; it closes when the session is destroyed.
    Session(net::Fd socket, uint16_t spid, SessionServices& services);
    // The socket's descriptor, for the server to shut it down from another thread.
    int socket() const { return socket_.get(); }
    // Serves the client until it leaves, sends garbage, fails to log in, or the socket is
    // shut down by the server. Never throws.
    void run();

  private:
    enum class State { AwaitingPrelogin, AwaitingLogin, AwaitingSspi, LoggedIn };
    enum class Step { Continue, Close };

    bool nextMessage(tds::Message& out);
    bool readMore();
    void stayForeverSilent();
    bool takesSilentAfter(const std::u16string& text);
    bool attentionArrivedWithin(std::chrono::milliseconds wait);

    Step handle(const tds::Message& message);
    Step onPrelogin(const tds::Message& message);
    Step onLogin7(const tds::Message& message);
    Step onBatch(const tds::Message& message);
    Step onRpc(const tds::Message& message);
    Step onTransactionManager(const tds::Message& message);
    // A request's reset bit: puts the session back to its state after login and queues the
    // ENVCHANGEs that tell the client, which open the request's answer.
    void resetBeforeRequest(const tds::Message& message);
    // The error a request gets instead of running when its ALL_HEADERS names a transaction
    // the session does not have.
    std::optional<ServerMessage> staleDescriptor(uint64_t descriptor) const;
    // A request the session cannot serve but whose framing is sound: the error and a final
    // DONE, and the session goes on.
    Step answerError(const ServerMessage& error);
    // TLS (session_tls.cpp).
    uint8_t startTls(const tds::Prelogin& request); // the ENCRYPTION answer
    Step onTlsHandshake(const tds::Message& message);
    bool loginMayProceed();
    void feedFramer(tds::ByteView fromSocket);
    bool writePackets(const tds::Bytes& packets);
    Step refuseLogin(const ServerMessage& error);
    Step acceptLogin(const std::u16string& loginName, tds::ByteView sspiReply);
    // Integrated logins (session_integrated.cpp).
    Step onIntegratedLogin(tds::ByteView token);
    Step onSspi(const tds::Message& message);
    Step continueIntegratedLogin(tds::ByteView token);

    bool send(const tds::Bytes& payload);
    void note(const std::string& why);

    net::Fd socket_;
    uint16_t spid_;
    SessionServices& services_;
    State state_ = State::AwaitingPrelogin;
    uint32_t tdsVersion_;
    size_t packetSize_ = tds::kDefaultPacketSize;
    tds::Framer framer_;
    std::deque<tds::Message> pending_; // whole messages read ahead (while waiting to answer)
    bool peerGone_ = false;
    bool silent_ = false; // answers nothing more: reads and drops until the client leaves
    SessionState engineSession_;
    bool engineSessionOpen_ = false;
    SessionState atLogin_;              // engineSession_ as the login left it: what a reset restores
    tds::Bytes resetAnswer_;            // the reset's ENVCHANGEs, sent before the request's own tokens
    uint64_t resetRolledBack_ = 0;      // the transaction the current request's reset rolled back
    std::unique_ptr<tls::Channel> tls_; // once PRELOGIN agreed on TLS
    uint32_t askedPacketSize_ = 0;      // from LOGIN7, kept while an integrated login goes on
    std::u16string askedDatabase_;      // LOGIN7's database: the initial catalog
    bool odbcDefaults_ = false;         // LOGIN7 fODBC: the ANSI session defaults
    std::unique_ptr<GssContext> gss_;   // the integrated login under way
    int sspiLegs_ = 0;
};

} // namespace korvane::devserver
