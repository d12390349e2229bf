// Turns the engine's answers into the TDS token stream the client reads: the one place where
// engine results meet the codec.
#pragma once

#include "engine/response.h"
#include "tds/bytes.h"
#include "tds/token_message.h"
#include "tds/token_typed.h"

#include <cstdint>
#include <string>

namespace korvane::devserver {

struct ResponseContext {
    uint32_t tdsVersion = 0;
    std::u16string serverName; // ServerName in ERROR/INFO tokens
};

tds::TypedColumn wireColumn(const ColumnInfo& column);

// A message as its ERROR or INFO token, with the server's name.
tds::MessageToken messageToken(const ServerMessage& message, const std::u16string& serverName);

// Item by item, in order:
//   ServerMessage      -> ERROR (severity > 10) or INFO
//   RowSet             -> COLMETADATA, one ROW per row, DONE(DONE_MORE|DONE_COUNT, row count)
//   ProcFinished       -> RETURNSTATUS, DONEPROC(DONE_MORE, plus DONE_ERROR when it failed)
//   DatabaseChanged    -> ENVCHANGE(database), INFO 5701
//   TransactionChanged -> ENVCHANGE(begin / commit / rollback transaction)
// then the final DONE (DONE_ERROR when hadError). When the last item is a row set, its DONE
// is the final one (without DONE_MORE), as a real server ends "select ...".
tds::Bytes encodeBatchResponse(const BatchResponse& response, const ResponseContext& context);

// One remote procedure call: the body's items as above except that row sets end with
// DONEINPROC and no DONE closes the body; then RETURNSTATUS (when the procedure ran), the
// RETURNVALUEs and DONEPROC, with DONE_MORE when another call of the same request follows
// and DONE_ERROR when the call raised an error.
tds::Bytes encodeCallResponse(const CallResponse& response, const ResponseContext& context, bool moreFollow);

} // namespace korvane::devserver
