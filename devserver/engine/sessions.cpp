// The registry of open sessions; see sessions.h.
#include "engine/sessions.h"

namespace korvane::devserver {

void SessionRegistry::add(SessionInfo info, std::function<void()> end) {
    std::lock_guard lock(mutex_);
    const uint16_t spid = info.spid;
    // An id already registered has its entry replaced, and the new one starts as not ended.
    sessions_[spid] = Entry{std::move(info), std::move(end), false};
}

bool SessionRegistry::remove(uint16_t spid) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(spid);
    if (it == sessions_.end())
        return false;
    const bool wasEnded = it->second.ended;
    sessions_.erase(it);
    return wasEnded;
}

bool SessionRegistry::end(uint16_t spid, const std::function<void()>& after) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(spid);
    // A session already ended but not yet removed counts as absent, so its hook runs once at most.
    if (it == sessions_.end() || it->second.ended)
        return false;
    it->second.ended = true;
    // Both callbacks run with mutex_ held, and it is not recursive: neither may call back into
    // this registry, or the thread deadlocks.
    if (it->second.end)
        it->second.end();
    if (after)
        after();
    return true;
}

bool SessionRegistry::ended(uint16_t spid) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(spid);
    return it != sessions_.end() && it->second.ended;
}

bool SessionRegistry::contains(uint16_t spid) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(spid);
    // Between end and remove the entry is still in the map; there contains says false while ended
    // says true.
    return it != sessions_.end() && !it->second.ended;
}

std::vector<SessionInfo> SessionRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    // Copies are handed out, so the caller can read them after the lock is released.
    std::vector<SessionInfo> out;
    for (const auto& [spid, entry] : sessions_) {
        if (!entry.ended)
            out.push_back(entry.info);
    }
    return out;
}

} // namespace korvane::devserver
