// Integrated-login options and the allow-list rule.
#include "server/integrated_login.h"

#include "server/usage_error.h"

#include <algorithm>

namespace korvane::devserver {

std::string_view principalRealm(std::string_view principal) {
    const auto at = principal.rfind('@');
    return at == std::string_view::npos ? std::string_view() : principal.substr(at + 1);
}

bool integratedLoginAllowed(std::string_view principal, const std::vector<std::string>& allowed) {
    const std::string_view realm = principalRealm(principal);
    // A principal without a realm, or with an empty name part, is nobody's login.
    if (realm.empty() || principal.size() == realm.size() + 1)
        return false;
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& entry) {
        if (entry.size() > 1 && entry.front() == '@')
            return std::string_view(entry).substr(1) == realm;
        return entry == principal;
    });
}

bool parseIntegratedLoginOption(const std::string& option, const std::function<std::string()>& value,
                                IntegratedLoginOptions& options) {
    if (option == "--keytab") {
        options.keytab = value();
        if (options.keytab.empty())
            throw UsageError("--keytab needs a file");
        return true;
    }
    if (option == "--service-principal") {
        options.servicePrincipal = value();
        if (options.servicePrincipal.empty())
            throw UsageError("--service-principal needs a principal name");
        return true;
    }
    if (option == "--integrated-login") {
        std::string entry = value();
        const std::string_view realm = principalRealm(entry);
        if (realm.empty())
            throw UsageError("--integrated-login needs NAME@REALM or @REALM, not '" + entry + "'");
        if (std::find(options.allowed.begin(), options.allowed.end(), entry) != options.allowed.end())
            throw UsageError("--integrated-login " + entry + " given twice");
        options.allowed.push_back(std::move(entry));
        return true;
    }
    return false;
}

std::string integratedLoginUsage() {
    return "  --keytab FILE      accept integrated (Kerberos) logins with the service keys in FILE\n"
           "  --service-principal NAME\n"
           "                     accept only tickets for NAME (default: any principal in the keytab)\n"
           "  --integrated-login NAME@REALM\n"
           "                     let the Kerberos principal NAME@REALM log in; @REALM lets every\n"
           "                     user of REALM in; may repeat (without it every integrated login\n"
           "                     is refused)\n";
}

} // namespace korvane::devserver
