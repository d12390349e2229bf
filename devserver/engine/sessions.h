// The sessions the server has open, as other sessions see them (sys.dm_exec_sessions) and
// end them (KILL, ALTER DATABASE ... WITH ROLLBACK IMMEDIATE). Which database each session
// uses is the catalog's to count; this holds who each session is and how to end it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::devserver {

struct SessionInfo {
    uint16_t spid = 0;
    std::u16string login;
    std::u16string program; // LOGIN7 application name
    std::u16string host;    // LOGIN7 client host name
};

class SessionRegistry {
  public:
    // end: closes the session's link (the server shuts its socket down); the session's own
    // thread then ends it as any session that lost its client. Without one (a session run
    // in-process), ending only marks it.
    void add(SessionInfo info, std::function<void()> end);
    // Forgets the session; true when another session had ended it.
    bool remove(uint16_t spid);
    // Ends a session: false when there is none of that id. The hook, then `after`, run under
    // the registry's lock: the session cannot finish closing meanwhile, so neither its socket
    // nor its id can be reused by a new session before both are done.
    bool end(uint16_t spid, const std::function<void()>& after = {});
    bool ended(uint16_t spid) const;
    bool contains(uint16_t spid) const;
    // The sessions not ended, by id.
    std::vector<SessionInfo> snapshot() const;

  private:
    struct Entry {
        SessionInfo info;
        std::function<void()> end;
        bool ended = false;
    };
    mutable std::mutex mutex_;
    std::map<uint16_t, Entry> sessions_;
};

} // namespace korvane::devserver
