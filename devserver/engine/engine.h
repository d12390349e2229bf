// The SQL side of the devserver: runs one batch of the T-SQL subset for one session
// against the shared catalog. No sockets, no TDS: tested on strings alone.
#pragma once

#include "response.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::devserver {

class Catalog;

// Per-session state the engine reads and changes.
struct SessionState {
    std::u16string login;    // the login name the session authenticated as
    std::u16string database; // current database; starts as u"master" (set by acquire in openSession)
    uint16_t spid = 0;
};

struct EngineOptions {
    std::u16string serverName = u"KORVANE-DEV"; // ServerName in ERROR/INFO tokens, @@SERVERNAME
    std::u16string version;                     // text of @@version; default chosen by the engine
};

class Engine {
  public:
    // The catalog must outlive the engine. Thread-safe: many sessions call runBatch at once.
    Engine(Catalog& catalog, EngineOptions options);

    // Marks the session as using its starting database (master).
    void openSession(SessionState& session);
    // Releases whatever database the session was using (for the "in use" rule of detach).
    void closeSession(SessionState& session);

    // Runs a whole batch. Never throws for anything a client can send: syntax errors,
    // unknown objects and failed procedures come back as ServerMessage items.
    BatchResponse runBatch(SessionState& session, std::u16string_view sql);

    const EngineOptions& options() const { return options_; }

  private:
    Catalog& catalog_;
    EngineOptions options_;
};

// Writes a matching data/log pair NAME.mdf and NAME_log.ldf into dir in the devserver's
// own file format (for demos and tests). Throws std::runtime_error on failure.
void createFilePair(const std::u16string& databaseName, const std::filesystem::path& dir);

} // namespace korvane::devserver
