// The remote procedure calls: sp_executesql and the prepared statements (sp_prepare,
// sp_prepexec, sp_execute, sp_unprepare), sp_reset_connection, and the system procedures
// called by name.
#pragma once

#include "engine/catalog.h"
#include "engine/engine.h"

#include <atomic>
#include <cstdint>

namespace korvane::devserver {

// Runs one call for the session into `out`. Never throws for client input.
void runProcedureCall(Catalog& catalog, const EngineOptions& options, SessionState& session,
                      std::atomic<uint64_t>& nextTransaction, const ProcedureCall& call, CallResponse& out);

// Puts the session back to atLogin as Engine::resetSession describes; the reset bit and
// sp_reset_connection share it.
SessionReset resetSessionState(Catalog& catalog, SessionState& session, const SessionState& atLogin,
                               ResetScope scope);

} // namespace korvane::devserver
