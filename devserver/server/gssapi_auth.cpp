// GSSAPI acceptor over MIT Kerberos (gss_acquire_cred_from with a keytab, so no process-wide
// environment is touched and each server can use its own keytab).
#include "server/gssapi_auth.h"

#include "server/integrated_login.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <stdexcept>

namespace korvane::devserver {

namespace {

// GSSAPI's own text for a status: the major (generic) part, then the mechanism's minor one.
std::string statusText(OM_uint32 major, OM_uint32 minor) {
    std::string text;
    auto append = [&](OM_uint32 code, int type) {
        OM_uint32 context = 0;
        do {
            OM_uint32 ignored = 0;
            gss_buffer_desc message{0, nullptr};
            if (gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context, &message) != GSS_S_COMPLETE)
                break;
            if (!text.empty())
                text += ": ";
            text.append(static_cast<const char*>(message.value), message.length);
            gss_release_buffer(&ignored, &message);
        } while (context != 0);
    };
    append(major, GSS_C_GSS_CODE);
    if (minor != 0)
        append(minor, GSS_C_MECH_CODE);
    return text;
}

// The Kerberos mechanism under its standard OID and the one older Windows clients send
// [RFC 4121; MS-KILE 3.1.5.8]; SPNEGO reports the mechanism it negotiated.
bool isKerberos(gss_const_OID mech) {
    static gss_OID_desc microsoftKerberos{9, const_cast<char*>("\x2a\x86\x48\x82\xf7\x12\x01\x02\x02")};
    return mech != GSS_C_NO_OID &&
           (gss_oid_equal(mech, gss_mech_krb5) || gss_oid_equal(mech, &microsoftKerberos));
}

} // namespace

struct GssAcceptor::Credentials {
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
};

GssAcceptor::GssAcceptor(const IntegratedLoginOptions& options)
    : credentials_(std::make_unique<Credentials>()) {
    OM_uint32 minor = 0;
    gss_name_t name = GSS_C_NO_NAME;
    if (!options.servicePrincipal.empty()) {
        gss_buffer_desc text{options.servicePrincipal.size(),
                             const_cast<char*>(options.servicePrincipal.data())};
        const OM_uint32 major = gss_import_name(&minor, &text, GSS_KRB5_NT_PRINCIPAL_NAME, &name);
        if (GSS_ERROR(major))
            throw std::runtime_error("service principal " + options.servicePrincipal + ": " +
                                     statusText(major, minor));
    }
    const std::string keytab = options.keytab.string();
    gss_key_value_element_desc element{"keytab", keytab.c_str()};
    gss_key_value_set_desc store{1, &element};
    const OM_uint32 major =
        gss_acquire_cred_from(&minor, name, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_ACCEPT, &store,
                              &credentials_->cred, nullptr, nullptr);
    if (name != GSS_C_NO_NAME) {
        OM_uint32 ignored = 0;
        gss_release_name(&ignored, &name);
    }
    if (GSS_ERROR(major))
        throw std::runtime_error("keytab " + keytab + ": " + statusText(major, minor));
}

GssAcceptor::~GssAcceptor() {
    OM_uint32 minor = 0;
    if (credentials_->cred != GSS_C_NO_CREDENTIAL)
        gss_release_cred(&minor, &credentials_->cred);
}

struct GssContext::Handle {
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
};

GssContext::GssContext(const GssAcceptor& acceptor)
    : acceptor_(acceptor), handle_(std::make_unique<Handle>()) {}

GssContext::~GssContext() {
    OM_uint32 minor = 0;
    if (handle_->context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &handle_->context, GSS_C_NO_BUFFER);
}

GssContext::Step GssContext::accept(tds::ByteView token) {
    Step step;
    OM_uint32 minor = 0;
    gss_buffer_desc input{token.size(), const_cast<uint8_t*>(token.data())};
    gss_buffer_desc output{0, nullptr};
    gss_name_t client = GSS_C_NO_NAME;
    gss_OID mech = GSS_C_NO_OID;
    const OM_uint32 major =
        gss_accept_sec_context(&minor, &handle_->context, acceptor_.credentials_->cred, &input,
                               GSS_C_NO_CHANNEL_BINDINGS, &client, &mech, &output, nullptr, nullptr, nullptr);
    OM_uint32 ignored = 0;
    if (output.length != 0) {
        const auto* bytes = static_cast<const uint8_t*>(output.value);
        step.reply.assign(bytes, bytes + output.length);
    }
    gss_release_buffer(&ignored, &output);

    if (GSS_ERROR(major)) {
        step.error = statusText(major, minor);
    } else if (major & GSS_S_CONTINUE_NEEDED) {
        step.outcome = Step::Outcome::ContinueNeeded;
    } else if (!isKerberos(mech)) {
        step.error = "the client authenticated with a mechanism other than Kerberos";
    } else {
        gss_buffer_desc display{0, nullptr};
        const OM_uint32 shown = gss_display_name(&minor, client, &display, nullptr);
        if (GSS_ERROR(shown)) {
            step.error = "the client's name cannot be shown: " + statusText(shown, minor);
        } else {
            step.outcome = Step::Outcome::Complete;
            step.clientPrincipal.assign(static_cast<const char*>(display.value), display.length);
        }
        gss_release_buffer(&ignored, &display);
    }
    if (client != GSS_C_NO_NAME)
        gss_release_name(&ignored, &client);
    if (step.outcome == Step::Outcome::Failed)
        step.reply.clear(); // an error token would only tell a stranger why
    return step;
}

} // namespace korvane::devserver
