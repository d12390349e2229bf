// The session's side of TLS: the PRELOGIN answer, the handshake carried in PRELOGIN packets,
// and the byte paths in and out once the handshake is done (see tls.h).
#include "server/session.h"
#include "server/socket.h"
#include "tds/prelogin.h"

namespace korvane::devserver {

uint8_t Session::startTls(const tds::Prelogin& request) {
    const uint8_t answer =
        tls::answerEncryption(request.encryption, services_.tls != nullptr, services_.forceEncryption);
    if (const tls::Mode mode = tls::modeFor(answer); mode != tls::Mode::Plain)
        tls_ = std::make_unique<tls::Channel>(*services_.tls, mode);
    return answer;
}

Session::Step Session::onTlsHandshake(const tds::Message& message) {
    // Each PRELOGIN message of the client gets exactly one PRELOGIN message back, carrying the
    // server's handshake records [MS-TDS 2.2.6.5]; tedious waits for one per message it sends.
    const tds::Bytes reply = tls_->handshake(message.payload);
    return net::writeAll(socket_.get(), tds::splitIntoPackets(tds::kPrelogin, reply, packetSize_, spid_))
               ? Step::Continue
               : Step::Close;
}

bool Session::loginMayProceed() {
    // Once the PRELOGIN answer called for TLS (or the server forces it), a login that did not
    // come through TLS is not read: its password would have crossed the wire in the clear.
    const bool agreed = tls_ != nullptr || services_.forceEncryption;
    if (agreed && !(tls_ && tls_->loginProtected())) {
        note("closing: the login came without the TLS that the PRELOGIN answer called for");
        return false;
    }
    return true;
}

void Session::feedFramer(tds::ByteView fromSocket) {
    if (tls_)
        framer_.feed(tls_->incoming(fromSocket));
    else
        framer_.feed(fromSocket);
}

bool Session::writePackets(const tds::Bytes& packets) {
    if (tls_ && tls_->encryptsOutgoing())
        return net::writeAll(socket_.get(), tls_->outgoing(packets));
    return net::writeAll(socket_.get(), packets);
}

} // namespace korvane::devserver
