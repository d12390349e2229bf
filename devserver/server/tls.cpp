// TLS over memory BIOs for the session.
#include "server/tls.h"

#include "tds/prelogin.h"

#include <algorithm>
#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>

namespace korvane::devserver::tls {

namespace {

constexpr size_t kRecordHeader = 5; // ContentType, ProtocolVersion, uint16 length [RFC 5246 6.2.1]
constexpr size_t kTdsHeader = 8;    // [MS-TDS 2.2.3.1]

// OpenSSL's queued reasons, oldest first, joined; the queue is left empty so the next failure
// on this thread does not repeat them.
std::string openSslReasons() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text.empty() ? std::string("no reason given") : text;
}

[[noreturn]] void fail(const std::string& what) {
    throw TlsError(what + ": " + openSslReasons());
}

} // namespace

Context::Context(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_)
        fail("cannot create a TLS context");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    // No session tickets or renegotiation: nothing may follow the handshake that the client
    // does not expect, and every connection shakes hands afresh.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
    if (SSL_CTX_use_certificate_chain_file(ctx_, certificate.c_str()) != 1) {
        SSL_CTX_free(ctx_);
        fail("cannot use the certificate " + certificate.string());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx_);
        fail("cannot use the private key " + key.string());
    }
    if (SSL_CTX_check_private_key(ctx_) != 1) {
        SSL_CTX_free(ctx_);
        fail("the private key " + key.string() + " does not belong to the certificate " +
             certificate.string());
    }
}

Context::~Context() {
    SSL_CTX_free(ctx_);
}

uint8_t answerEncryption(std::optional<uint8_t> client, bool haveCertificate, bool forceEncryption) {
    if (!haveCertificate)
        return tds::kEncryptNotSup;
    if (client == tds::kEncryptOn || client == tds::kEncryptReq)
        return tds::kEncryptOn;
    if (forceEncryption)
        return tds::kEncryptReq; // the client then encrypts everything or gives up
    if (client == tds::kEncryptOff)
        return tds::kEncryptOff; // login only, as SQL Server does by default
    return tds::kEncryptNotSup;
}

Mode modeFor(uint8_t serverAnswer) {
    switch (serverAnswer) {
    case tds::kEncryptOff:
        return Mode::LoginOnly;
    case tds::kEncryptOn:
    case tds::kEncryptReq:
        return Mode::Full;
    default:
        return Mode::Plain;
    }
}

size_t completeRecords(tds::ByteView bytes, bool firstOnly) {
    size_t at = 0;
    while (bytes.size() - at >= kRecordHeader) {
        const size_t length = (static_cast<size_t>(bytes[at + 3]) << 8) | bytes[at + 4];
        if (bytes.size() - at - kRecordHeader < length)
            break;
        at += kRecordHeader + length;
        if (firstOnly)
            break;
    }
    return at;
}

Channel::Channel(const Context& context, Mode mode) : mode_(mode) {
    ERR_clear_error();
    ssl_ = SSL_new(context.get());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        BIO_free(in_);
        BIO_free(out_);
        SSL_free(ssl_);
        fail("cannot start a TLS session");
    }
    // An empty input BIO means "wait for more", never end of stream.
    BIO_set_mem_eof_return(in_, -1);
    BIO_set_mem_eof_return(out_, -1);
    SSL_set_bio(ssl_, in_, out_); // ssl_ owns both from here
    SSL_set_accept_state(ssl_);
}

Channel::~Channel() {
    SSL_free(ssl_);
}

tds::Bytes Channel::drainWritten() {
    tds::Bytes out(static_cast<size_t>(BIO_ctrl_pending(out_)));
    if (!out.empty()) {
        const int n = BIO_read(out_, out.data(), static_cast<int>(out.size()));
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return out;
}

tds::Bytes Channel::handshake(tds::ByteView fromClient) {
    if (handshakeDone_)
        throw TlsError("a handshake message arrived after the handshake was complete");
    if (fromClient.size() > INT_MAX ||
        BIO_write(in_, fromClient.data(), static_cast<int>(fromClient.size())) !=
            static_cast<int>(fromClient.size()))
        fail("cannot take the client's handshake bytes");
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        handshakeDone_ = true;
    } else {
        const int error = SSL_get_error(ssl_, rc);
        if (error != SSL_ERROR_WANT_READ) {
            // What OpenSSL wrote (an alert) is dropped: the session closes the connection.
            fail("TLS handshake failed");
        }
    }
    tds::Bytes reply = drainWritten();
    if (handshakeDone_ && BIO_ctrl_pending(in_) > 0) {
        // Records after the client's Finished in the same PRELOGIN message: not spoken here.
        throw TlsError("the client sent data inside the handshake's last message");
    }
    return reply;
}

tds::Bytes Channel::decryptRecords(tds::ByteView records) {
    tds::Bytes plain;
    if (records.empty())
        return plain;
    if (records.size() > INT_MAX ||
        BIO_write(in_, records.data(), static_cast<int>(records.size())) != static_cast<int>(records.size()))
        fail("cannot take the client's TLS records");
    uint8_t buffer[16384];
    for (;;) {
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0) {
            plain.insert(plain.end(), buffer, buffer + n);
            continue;
        }
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_ZERO_RETURN)
            return plain; // all taken; or the client said close_notify and its FIN follows
        fail("cannot decrypt the client's TLS record");
    }
}

tds::Bytes Channel::incoming(tds::ByteView fromSocket) {
    if (!handshakeDone_ || mode_ == Mode::Plain || (mode_ == Mode::LoginOnly && loginPacketDecrypted_))
        return tds::Bytes(fromSocket.begin(), fromSocket.end());

    rawPending_.insert(rawPending_.end(), fromSocket.begin(), fromSocket.end());
    if (mode_ == Mode::Full) {
        const size_t whole = completeRecords(rawPending_);
        tds::Bytes plain = decryptRecords(tds::ByteView(rawPending_.data(), whole));
        rawPending_.erase(rawPending_.begin(), rawPending_.begin() + static_cast<std::ptrdiff_t>(whole));
        return plain;
    }

    // Login only [MS-TDS 2.2.6.5]: records one at a time until the first TDS packet is whole;
    // the client writes what follows without TLS, possibly in the same read.
    for (;;) {
        const size_t one = completeRecords(rawPending_, true);
        if (one == 0)
            return {};
        const tds::Bytes plain = decryptRecords(tds::ByteView(rawPending_.data(), one));
        rawPending_.erase(rawPending_.begin(), rawPending_.begin() + static_cast<std::ptrdiff_t>(one));
        loginPlain_.insert(loginPlain_.end(), plain.begin(), plain.end());
        if (loginPlain_.size() < kTdsHeader)
            continue;
        // Packet length, big-endian at offset 2 [MS-TDS 2.2.3.1.3]; a nonsense length is left
        // for the framer to reject.
        const size_t length = (static_cast<size_t>(loginPlain_[2]) << 8) | loginPlain_[3];
        if (loginPlain_.size() < length)
            continue;
        loginPacketDecrypted_ = true;
        tds::Bytes out = std::move(loginPlain_);
        out.insert(out.end(), rawPending_.begin(), rawPending_.end());
        loginPlain_.clear();
        rawPending_.clear();
        return out;
    }
}

tds::Bytes Channel::outgoing(tds::ByteView plain) {
    size_t done = 0;
    while (done < plain.size()) {
        const size_t chunk = std::min<size_t>(plain.size() - done, INT_MAX);
        const int n = SSL_write(ssl_, plain.data() + done, static_cast<int>(chunk));
        if (n <= 0)
            fail("cannot encrypt the reply");
        done += static_cast<size_t>(n);
    }
    return drainWritten();
}

} // namespace korvane::devserver::tls
