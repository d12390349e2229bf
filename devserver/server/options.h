// The devserver's settings and its command line. Parsing is pure (the environment comes in
// as a function) so tests can state every rule; it throws UsageError with a readable text.
#pragma once

#include "engine/catalog.h"
#include "engine/engine.h"
#include "server/integrated_login.h"
#include "server/usage_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace korvane::devserver {

// A SQL login this server accepts. The password comes from the environment or is empty when
// the login was given without one; it is never written anywhere.
struct LoginAccount {
    std::u16string name;
    std::u16string password;
    // A sysadmin, as every login here is unless --no-server-rights names it: the server's
    // files may be asked about (dm_os_ functions, xp_ procedures).
    bool serverRights = true;
    // It may create (so attach) databases, as a sysadmin may, unless --no-create-database
    // names it; detaching stays allowed either way.
    bool createDatabases = true;
    // It may read the database list (sysdatabases, sys.databases) unless --no-list-databases
    // names it: a login whose list query is refused after a good login.
    bool listDatabases = true;
};

struct ServerOptions {
    std::string listenAddress = "127.0.0.1"; // numeric IPv4 or IPv6 address
    uint16_t port = 1433;                    // 0: the system picks a free port (see Server::port())
    std::filesystem::path dataDir = "devserver-data";
    std::vector<LoginAccount> logins;
    // Where batches are logged (one line each, see formatBatchLogLine); none when null.
    std::ostream* batchLog = nullptr;
    // Where a session says why it dropped a client (garbage, protocol errors); none when null.
    std::ostream* diagnostics = nullptr;
    // Wait this long before answering each SQL batch (an ATTENTION cuts the wait short).
    std::chrono::milliseconds batchDelay{0};
    // A link that goes silent, for clients' time-outs: every session answers its login and
    // then nothing more (stallAfterLogin); or the first batch whose text contains this
    // pattern is carried out, unanswered, and its session answers nothing more (empty: none).
    bool stallAfterLogin = false;
    std::string silentAfter;
    EngineOptions engine;
    // TLS (PEM files): with both, PRELOGIN offers encryption (the login only, unless the client
    // asks for more); without them the answer stays ENCRYPT_NOT_SUP.
    std::filesystem::path tlsCertificate;
    std::filesystem::path tlsKey;
    bool forceEncryption = false; // every session wholly in TLS; needs the certificate
    // SQL Server Browser on UDP, answered only when an instance name is given.
    std::string instanceName;
    uint16_t browserPort = 1434; // 0: the system picks a free port (see Server::browserPort())
    IntegratedLoginOptions integrated;
    // --windows-drive D=DIR: D:\... paths are accepted, mapped under DIR.
    std::vector<WindowsDrive> windowsDrives;
};

struct CommandLine {
    enum class Mode { Serve, CreateFiles, Help, Version };
    Mode mode = Mode::Serve;
    ServerOptions options;           // Serve
    bool logBatches = false;         // Serve: log batches to stdout
    std::u16string createName;       // CreateFiles
    std::filesystem::path createDir; // CreateFiles
    int createDataFiles = 1;         // CreateFiles: --data-files
    int createLogFiles = 1;          // CreateFiles: --log-files
};

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// args excludes the program name.
CommandLine parseCommandLine(const std::vector<std::string>& args, const EnvironmentLookup& environment);

std::string usageText();

} // namespace korvane::devserver
