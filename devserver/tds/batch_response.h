// Turns the engine's answer to one batch into the TDS token stream the client reads.
#pragma once

#include "bytes.h"
#include "engine/response.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

struct ResponseContext {
    uint32_t tdsVersion = 0;
    std::u16string serverName; // ServerName in ERROR/INFO tokens
};

// Item by item, in order:
//   ServerMessage   -> ERROR (severity > 10) or INFO
//   RowSet          -> COLMETADATA, one ROW per row, DONE(DONE_MORE|DONE_COUNT, row count)
//   ProcFinished    -> RETURNSTATUS, DONEPROC(DONE_MORE, plus DONE_ERROR when it failed)
//   DatabaseChanged -> ENVCHANGE(database), INFO 5701
// then the final DONE (DONE_ERROR when hadError). When the last item is a row set, its DONE
// is the final one (without DONE_MORE), as a real server ends "select ...".
Bytes encodeBatchResponse(const BatchResponse& response, const ResponseContext& context);

} // namespace korvane::devserver::tds
