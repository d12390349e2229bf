// Integrated (Kerberos) logins in a session: the client's GSSAPI token arrives in LOGIN7's
// SSPI field; if the mechanism needs more legs the server answers with an SSPI token and the
// client goes on with SSPI messages (type 0x11) [MS-TDS 3.2.5.1, 3.3.5.1]. Once the context is
// complete the client principal is the login, if it is one of the allowed ones.
#include "server/session.h"
#include "tds/bytes.h"
#include "tds/token_sspi.h"
#include "text/utf8.h"

namespace korvane::devserver {

namespace {

// Kerberos needs one leg, SPNEGO two; a client that keeps going is not finishing a login.
constexpr int kMaxSspiLegs = 4;

} // namespace

Session::Step Session::onIntegratedLogin(tds::ByteView token) {
    if (!services_.gssAcceptor || !services_.integrated) {
        note("integrated login refused: the server has no keytab (--keytab)");
        return refuseLogin(makeMessage(tsql::Msg::UntrustedDomain));
    }
    gss_ = std::make_unique<GssContext>(*services_.gssAcceptor);
    sspiLegs_ = 0;
    return continueIntegratedLogin(token);
}

Session::Step Session::onSspi(const tds::Message& message) {
    return continueIntegratedLogin(message.payload);
}

Session::Step Session::continueIntegratedLogin(tds::ByteView token) {
    if (++sspiLegs_ > kMaxSspiLegs) {
        note("integrated login refused: the handshake did not finish in " + std::to_string(kMaxSspiLegs) +
             " legs");
        gss_.reset();
        return refuseLogin(makeMessage(tsql::Msg::UntrustedDomain));
    }
    GssContext::Step step = gss_->accept(token);
    switch (step.outcome) {
    case GssContext::Step::Outcome::Failed:
        note("integrated login refused: " + step.error);
        gss_.reset();
        return refuseLogin(makeMessage(tsql::Msg::UntrustedDomain));
    case GssContext::Step::Outcome::ContinueNeeded: {
        state_ = State::AwaitingSspi;
        tds::Bytes reply;
        tds::ByteWriter w(reply);
        tds::encodeSspiToken(w, step.reply);
        return send(reply) ? Step::Continue : Step::Close;
    }
    case GssContext::Step::Outcome::Complete:
        break;
    }
    gss_.reset();
    const std::u16string loginName = text::toUtf16(step.clientPrincipal);
    // Authenticated is not yet allowed in: like a Windows user without a login, 18456.
    if (!integratedLoginAllowed(step.clientPrincipal, services_.integrated->allowed)) {
        note("integrated login refused: " + step.clientPrincipal +
             " is not an allowed login (--integrated-login)");
        return refuseLogin(makeMessage(tsql::Msg::LoginFailed, {loginName}));
    }
    return acceptLogin(loginName, step.reply);
}

} // namespace korvane::devserver
