// Integrated (Kerberos) logins: which client principals may log in, and the command-line
// options that configure them. Pure; the GSSAPI handshake itself is in gssapi_auth.h.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver {

struct IntegratedLoginOptions {
    // The service keys integrated logins are accepted with; empty: every integrated login is
    // refused as from an untrusted domain (18452).
    std::filesystem::path keytab;
    // Accept only tickets for this service principal; empty: for any principal in the keytab.
    std::string servicePrincipal;
    // Who may log in once authenticated: a whole principal ("alice@EXAMPLE.TEST", compared
    // exactly, as Kerberos names are case-sensitive) or "@REALM" for every user of that realm.
    std::vector<std::string> allowed;

    bool enabled() const { return !keytab.empty(); }
};

// The realm of "name@REALM" (after the last '@'); empty when there is none.
std::string_view principalRealm(std::string_view principal);

// Whether an authenticated client principal is one of the allowed logins.
bool integratedLoginAllowed(std::string_view principal, const std::vector<std::string>& allowed);

// The command-line hook: takes --keytab, --service-principal and --integrated-login (value()
// yields the option's value) and returns true; returns false for any other option. Throws
// UsageError for a bad value.
bool parseIntegratedLoginOption(const std::string& option, const std::function<std::string()>& value,
                                IntegratedLoginOptions& options);

// Their lines of the --help text.
std::string integratedLoginUsage();

} // namespace korvane::devserver
