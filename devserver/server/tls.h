// TLS for a session [MS-TDS 2.2.6.5, 3.3.5.1 (PRELOGIN), 2.2.1.4 (TLS inside PRELOGIN)].
//
// The server's answer to the client's ENCRYPTION option decides one of three transports:
//   plain       ENCRYPT_NOT_SUP: nothing is encrypted (what the server does without a certificate)
//   login only  ENCRYPT_OFF: after the handshake only the first TDS packet of the login
//               travels in TLS records; everything after it is plain again
//   full        ENCRYPT_ON / ENCRYPT_REQ: every byte after the handshake travels in TLS records
// The handshake itself is carried as the payload of PRELOGIN (0x12) packets in both directions,
// one reply message per client message, as the clients expect.
//
// OpenSSL works here over memory BIOs: the session still reads and writes its socket itself and
// hands this class the bytes, so no socket ever belongs to OpenSSL.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace korvane::devserver::tls {

class TlsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The server's certificate and key, loaded once and shared by every session. TLS 1.2 only: the
// TDS 7.x clients carry the handshake in PRELOGIN packets one flight at a time, and a TLS 1.3
// server's post-handshake messages (session tickets) would arrive where a client of the
// login-only mode reads plain TDS.
class Context {
  public:
    // Reads PEM files; throws TlsError naming the file and OpenSSL's reason.
    Context(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SSL_CTX* get() const { return ctx_; }

  private:
    SSL_CTX* ctx_ = nullptr;
};

// How the session's bytes travel once PRELOGIN is answered.
enum class Mode {
    Plain,     // no TLS at all
    LoginOnly, // TLS for the first packet of LOGIN7, then plain
    Full,      // TLS for the rest of the session
};

// What the server answers to the client's ENCRYPTION option [MS-TDS 2.2.6.5, the table of
// client/server settings]: without a certificate always ENCRYPT_NOT_SUP; with one, ENCRYPT_ON
// when the client asks for it, ENCRYPT_REQ when the server forces encryption, ENCRYPT_OFF
// (login only) when the client is willing, else ENCRYPT_NOT_SUP. A missing option counts as
// ENCRYPT_NOT_SUP.
uint8_t answerEncryption(std::optional<uint8_t> client, bool haveCertificate, bool forceEncryption);
// The transport that follows from the server's answer.
Mode modeFor(uint8_t serverAnswer);

// The length of the complete TLS records at the start of bytes (5-byte header: content type,
// version, big-endian length [RFC 5246 6.2.1]); 0 when even the first is incomplete.
// firstOnly: stop after the first complete record.
size_t completeRecords(tds::ByteView bytes, bool firstOnly = false);

// One session's TLS: handshake first, then the record layer in the chosen mode.
class Channel {
  public:
    Channel(const Context& context, Mode mode);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    Mode mode() const { return mode_; }

    // Takes the payload of one PRELOGIN message carrying handshake records and returns what
    // goes back in one PRELOGIN message (may be empty only when the handshake failed, which
    // throws). Throws TlsError when the handshake fails.
    tds::Bytes handshake(tds::ByteView fromClient);
    bool handshakeDone() const { return handshakeDone_; }

    // Bytes read from the socket after the handshake -> bytes for the TDS framer. In login-only
    // mode the first TDS packet is taken out of TLS records and the bytes after it pass as they
    // are; in full mode everything is decrypted (a partial record waits for more). Throws
    // TlsError on a bad record.
    tds::Bytes incoming(tds::ByteView fromSocket);

    // Whether what the server writes goes through TLS (full mode after the handshake).
    bool encryptsOutgoing() const { return handshakeDone_ && mode_ == Mode::Full; }
    // Plain TDS packets -> TLS records (full mode); throws TlsError.
    tds::Bytes outgoing(tds::ByteView plain);

    // Whether the first TDS packet after the handshake came in TLS (login-only mode) or the
    // session is in full mode. The login must not be accepted unless this is true.
    bool loginProtected() const { return handshakeDone_ && (mode_ == Mode::Full || loginPacketDecrypted_); }

  private:
    tds::Bytes drainWritten();
    tds::Bytes decryptRecords(tds::ByteView records);

    Mode mode_;
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;  // what the client sent, for OpenSSL to read (owned by ssl_)
    BIO* out_ = nullptr; // what OpenSSL wrote, for the client (owned by ssl_)
    bool handshakeDone_ = false;
    bool loginPacketDecrypted_ = false; // login-only mode: the first packet is out; plain now
    tds::Bytes rawPending_;             // socket bytes not yet a complete record
    tds::Bytes loginPlain_;             // login-only mode: decrypted bytes of the first packet so far
};

} // namespace korvane::devserver::tls
