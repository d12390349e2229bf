// The server side of an integrated (Kerberos) login, through the system's GSSAPI library:
// the service credentials from a keytab, shared by all sessions, and one security context
// per login that takes the client's tokens (LOGIN7's SSPI field, then SSPI messages) and
// says who the client is once it is complete.
#pragma once

#include "tds/bytes.h"

#include <memory>
#include <string>

namespace korvane::devserver {

struct IntegratedLoginOptions;

class GssAcceptor {
  public:
    // Reads the service keys now, so a missing or unusable keytab stops the server at start.
    // Throws std::runtime_error with GSSAPI's own words.
    explicit GssAcceptor(const IntegratedLoginOptions& options);
    ~GssAcceptor();
    GssAcceptor(const GssAcceptor&) = delete;
    GssAcceptor& operator=(const GssAcceptor&) = delete;

  private:
    friend class GssContext;
    struct Credentials;
    std::unique_ptr<Credentials> credentials_;
};

class GssContext {
  public:
    explicit GssContext(const GssAcceptor& acceptor);
    ~GssContext();
    GssContext(const GssContext&) = delete;
    GssContext& operator=(const GssContext&) = delete;

    struct Step {
        enum class Outcome { Complete, ContinueNeeded, Failed };
        Outcome outcome = Outcome::Failed;
        tds::Bytes reply;            // the token for the client (may be empty when Complete)
        std::string clientPrincipal; // Complete: "name@REALM"
        std::string error;           // Failed: why, for the server's diagnostics only
    };
    // Takes the client's next token. Never throws for a bad token: that is a Failed step.
    Step accept(tds::ByteView token);

  private:
    struct Handle;
    const GssAcceptor& acceptor_;
    std::unique_ptr<Handle> handle_;
};

} // namespace korvane::devserver
