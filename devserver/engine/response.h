// What a batch produces, item by item in the order the client must see it. The engine
// knows nothing of TDS; the session turns each item into tokens (see the comments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane::devserver {

// ERROR (severity > 10) or INFO (severity <= 10) token.
struct ServerMessage {
    int32_t number = 0;
    uint8_t state = 1;
    uint8_t severity = 16;
    std::u16string text;
    std::u16string procName; // e.g. u"sp_detach_db", empty for batch-level errors
    int32_t line = 1;

    bool isError() const { return severity > 10; }
};

// One nvarchar column: COLMETADATA with type 0xE7, max length maxChars*2 bytes,
// collation SQL_Latin1_General_CP1_CI_AS.
struct ColumnInfo {
    std::u16string name; // as written in the select list
    uint16_t maxChars = 128;
    bool nullable = false;
};

// COLMETADATA, one ROW per row, then DONE with DONE_MORE|DONE_COUNT and the row count.
struct RowSet {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<std::optional<std::u16string>>> rows; // nullopt = NULL
};

// An executed stored procedure finished: RETURNSTATUS then DONEPROC (DONE_MORE, and
// DONE_ERROR when the procedure raised an error).
struct ProcFinished {
    int32_t returnStatus = 0;
    bool error = false;
};

// `use` changed the session's database: ENVCHANGE type 1 then INFO 5701.
struct DatabaseChanged {
    std::u16string newName;
    std::u16string oldName;
};

using ResponseItem = std::variant<ServerMessage, RowSet, ProcFinished, DatabaseChanged>;

// The whole answer to one batch; the session closes it with a final DONE that carries
// DONE_ERROR when hadError is set.
struct BatchResponse {
    std::vector<ResponseItem> items;
    bool hadError = false;
};

} // namespace korvane::devserver
