// Command-line parsing for korvane-devserver.
#include "server/options.h"

#include "sql/collation.h"
#include "tds/bytes.h"
#include "text/utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace korvane::devserver {

namespace {

template <typename T> T parseNumber(const std::string& option, const std::string& text, T max) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > max)
        throw UsageError(option + " needs a whole number from 0 to " + std::to_string(max) + ", not '" +
                         text + "'");
    return static_cast<T>(value);
}

LoginAccount parseLogin(const std::string& argument, const EnvironmentLookup& environment) {
    // NAME:VAR or NAME. The variable is the part after the last colon: variable names have
    // no colons, login names might.
    const auto colon = argument.rfind(':');
    LoginAccount account;
    std::string name = argument;
    if (colon != std::string::npos) {
        name = argument.substr(0, colon);
        const std::string variable = argument.substr(colon + 1);
        if (variable.empty())
            throw UsageError("--login " + name + ": no environment variable after ':'");
        const auto value = environment(variable);
        if (!value || value->empty())
            throw UsageError("--login " + name + ": environment variable " + variable +
                             " is not set (give the login without ':VAR' for an empty password)");
        account.password = text::toUtf16(*value);
    }
    if (name.empty())
        throw UsageError("--login needs a login name");
    account.name = text::toUtf16(name);
    return account;
}

} // namespace

std::string usageText() {
    return "Usage:\n"
           "  korvane-devserver [options]        serve TDS (a stand-in for SQL Server)\n"
           "  korvane-devserver create-files NAME DIR\n"
           "                                     write NAME.mdf and NAME_log.ldf into DIR\n"
           "      [--data-files N] [--log-files M]\n"
           "                                     also NAME_2.ndf .. NAME_N.ndf and\n"
           "                                     NAME_log_2.ldf .. NAME_log_M.ldf\n"
           "\n"
           "Options:\n"
           "  --listen ADDR      address to listen on (default 127.0.0.1)\n"
           "  --port N           TCP port (default 1433; 0 picks a free port)\n"
           "  --data-dir DIR     where the catalog and system databases live, created if missing\n"
           "                     (default ./devserver-data)\n"
           "  --login NAME:VAR   accept SQL login NAME with the password held in environment\n"
           "                     variable VAR (refused when VAR is unset); may repeat\n"
           "  --login NAME       accept SQL login NAME with an empty password\n"
           "  --log-batches      print each SQL batch received on stdout, one line each:\n"
           "                       batch <spid>: <the batch text as a JSON string>\n"
           "  --delay-ms N       wait N milliseconds before answering each batch\n"
           "  --stall-after-login\n"
           "                     answer each login, then nothing more on that link\n"
           "  --silent-after PATTERN\n"
           "                     carry out the first batch whose text contains PATTERN, then\n"
           "                     answer nothing more on that link (neither that batch)\n" +
           integratedLoginUsage() +
           "  --tls-cert FILE    PEM certificate (chain) for TLS; with --tls-key the login travels\n"
           "                     encrypted (and the whole session when the client asks for it)\n"
           "  --tls-key FILE     PEM private key of that certificate\n"
           "  --force-encryption every session wholly in TLS; clients that cannot are turned away\n"
           "  --instance NAME    answer SQL Server Browser requests for instance NAME (UDP)\n"
           "  --browser-port N   UDP port for those requests (default 1434; 0 picks a free port)\n"
           "  --no-server-rights NAME\n"
           "                     login NAME (given with --login) is no sysadmin: it may not ask\n"
           "                     about the server's files (dm_os_ functions, xp_ procedures)\n"
           "  --no-create-database NAME\n"
           "                     login NAME (given with --login) may not create databases, so\n"
           "                     not attach them (error 262); it may still detach; may repeat\n"
           "  --no-list-databases NAME\n"
           "                     login NAME (given with --login) may not read the database list\n"
           "                     (sysdatabases, sys.databases: error 229); may repeat\n"
           "  --windows-drive D=DIR\n"
           "                     accept paths on drive D (D:\\..., any case) as SQL Server on\n"
           "                     Windows does, mapped under DIR; they are reported as D:\\...;\n"
           "                     may repeat for other letters\n"
           "  --version          print the version and exit\n"
           "  --help             show this text\n"
           "\n"
           "The first line on stdout says where the server listens, e.g.\n"
           "  korvane-devserver listening on 127.0.0.1:1433\n"
           "Passwords are never taken on the command line and never logged.\n";
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const EnvironmentLookup& environment) {
    CommandLine cl;
    if (!args.empty() && args[0] == "create-files") {
        if (args.size() < 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0)
            throw UsageError("create-files needs exactly NAME and DIR");
        cl.mode = CommandLine::Mode::CreateFiles;
        cl.createName = text::toUtf16(args[1]);
        cl.createDir = args[2];
        if (cl.createName.empty())
            throw UsageError("create-files needs a database name");
        // A database has at most 32767 files; one data file and one log at least.
        for (size_t i = 3; i < args.size(); ++i) {
            std::string option = args[i];
            std::optional<std::string> inlineValue;
            if (const auto eq = option.find('='); eq != std::string::npos) {
                inlineValue = option.substr(eq + 1);
                option.resize(eq);
            }
            if (option != "--data-files" && option != "--log-files")
                throw UsageError(
                    "create-files needs exactly NAME and DIR, then --data-files N or --log-files M");
            if (!inlineValue && i + 1 >= args.size())
                throw UsageError(option + " needs a value");
            const std::string text = inlineValue ? *inlineValue : args[++i];
            const int n = parseNumber<uint16_t>(option, text, 32766);
            if (n < 1) {
                std::string message = option;
                message.append(" needs a whole number from 1 to 32766, not '").append(text).append("'");
                throw UsageError(message);
            }
            (option == "--data-files" ? cl.createDataFiles : cl.createLogFiles) = n;
        }
        if (cl.createDataFiles + cl.createLogFiles > 32767)
            throw UsageError("a database has at most 32767 files");
        return cl;
    }
    bool browserPortGiven = false;
    std::vector<std::u16string> noServerRights;
    std::vector<std::u16string> noCreateDatabase;
    std::vector<std::u16string> noListDatabases;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = option.substr(eq + 1);
            option.resize(eq);
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                throw UsageError(option + " needs a value");
            return args[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                throw UsageError(option + " takes no value");
        };
        if (option == "--help" || option == "-h") {
            noValue();
            cl.mode = CommandLine::Mode::Help;
        } else if (option == "--version") {
            noValue();
            cl.mode = CommandLine::Mode::Version;
        } else if (option == "--listen") {
            cl.options.listenAddress = value();
            if (cl.options.listenAddress.empty())
                throw UsageError("--listen needs an address");
        } else if (option == "--port") {
            cl.options.port = parseNumber<uint16_t>(option, value(), 65535);
        } else if (option == "--data-dir") {
            cl.options.dataDir = value();
            if (cl.options.dataDir.empty())
                throw UsageError("--data-dir needs a directory");
        } else if (option == "--login") {
            LoginAccount account = parseLogin(value(), environment);
            for (const auto& existing : cl.options.logins)
                if (tsql::namesEqual(existing.name, account.name))
                    throw UsageError("--login " + text::toUtf8(account.name) + " given twice");
            cl.options.logins.push_back(std::move(account));
        } else if (option == "--log-batches") {
            noValue();
            cl.logBatches = true;
        } else if (option == "--delay-ms") {
            cl.options.batchDelay =
                std::chrono::milliseconds(parseNumber<uint32_t>(option, value(), 3'600'000));
        } else if (option == "--stall-after-login") {
            noValue();
            cl.options.stallAfterLogin = true;
        } else if (option == "--silent-after") {
            cl.options.silentAfter = value();
            if (cl.options.silentAfter.empty())
                throw UsageError("--silent-after needs a pattern");
        } else if (parseIntegratedLoginOption(option, value, cl.options.integrated)) {
        } else if (option == "--tls-cert") {
            cl.options.tlsCertificate = value();
        } else if (option == "--tls-key") {
            cl.options.tlsKey = value();
        } else if (option == "--force-encryption") {
            noValue();
            cl.options.forceEncryption = true;
        } else if (option == "--instance") {
            cl.options.instanceName = value();
            if (cl.options.instanceName.empty() || cl.options.instanceName.size() > 32 ||
                cl.options.instanceName.find_first_of(";\\") != std::string::npos)
                throw UsageError("--instance needs a name of 1 to 32 bytes without ';' or '\\'");
        } else if (option == "--no-server-rights") {
            noServerRights.push_back(text::toUtf16(value()));
        } else if (option == "--no-create-database") {
            noCreateDatabase.push_back(text::toUtf16(value()));
        } else if (option == "--no-list-databases") {
            noListDatabases.push_back(text::toUtf16(value()));
        } else if (option == "--windows-drive") {
            const std::string v = value();
            const auto eq = v.find('=');
            if (eq != 1 || !std::isalpha(static_cast<unsigned char>(v[0])) || v.size() < 3)
                throw UsageError("--windows-drive needs a drive letter and a folder: D=DIR");
            const char16_t letter = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(v[0])));
            for (const WindowsDrive& d : cl.options.windowsDrives)
                if (d.letter == letter)
                    throw UsageError("--windows-drive " + std::string(1, static_cast<char>(letter)) +
                                     " given twice");
            cl.options.windowsDrives.push_back({letter, v.substr(2)});
        } else if (option == "--browser-port") {
            cl.options.browserPort = parseNumber<uint16_t>(option, value(), 65535);
            browserPortGiven = true;
        } else {
            throw UsageError("unknown option '" + args[i] + "'");
        }
    }
    // The --login a per-login option names (any case, as the server compares login names).
    const auto loginNamed = [&](const std::u16string& name, const std::string& option) -> LoginAccount& {
        const auto account =
            std::find_if(cl.options.logins.begin(), cl.options.logins.end(),
                         [&](const LoginAccount& a) { return tsql::namesEqual(a.name, name); });
        if (account == cl.options.logins.end())
            throw UsageError(option + " " + text::toUtf8(name) + ": no such --login");
        return *account;
    };
    for (const std::u16string& name : noServerRights)
        loginNamed(name, "--no-server-rights").serverRights = false;
    for (const std::u16string& name : noCreateDatabase)
        loginNamed(name, "--no-create-database").createDatabases = false;
    for (const std::u16string& name : noListDatabases)
        loginNamed(name, "--no-list-databases").listDatabases = false;
    if (cl.options.tlsCertificate.empty() != cl.options.tlsKey.empty())
        throw UsageError("--tls-cert and --tls-key go together");
    if (cl.options.forceEncryption && cl.options.tlsCertificate.empty())
        throw UsageError("--force-encryption needs --tls-cert and --tls-key");
    if (browserPortGiven && cl.options.instanceName.empty())
        throw UsageError("--browser-port needs --instance");
    return cl;
}

} // namespace korvane::devserver
