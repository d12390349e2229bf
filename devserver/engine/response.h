// What a batch produces, item by item in the order the client must see it. The engine
// knows nothing of TDS; the session turns each item into tokens (see the comments).
#pragma once

#include "sql/messages.h"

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

// The one way the devserver builds a message: its entry in the message table (sql/messages.h)
// and the arguments for its text, then the batch line and the procedure that raised it (empty
// for the batch itself).
inline ServerMessage makeMessage(tsql::Msg id, tsql::MessageArgs args = {}, int32_t line = 1,
                                 std::u16string procName = {}) {
    const tsql::MessageDef& def = tsql::messageDef(id);
    ServerMessage m;
    m.number = def.number;
    m.severity = def.severity;
    m.state = def.state;
    m.text = tsql::formatMessage(def.text, args);
    m.line = line;
    m.procName = std::move(procName);
    return m;
}

// An error the parser found, built from the same table, as the batch's message.
inline ServerMessage makeMessage(const tsql::SqlError& e) {
    ServerMessage m;
    m.number = e.number;
    m.severity = e.severity;
    m.state = e.state;
    m.text = e.text;
    m.line = e.line;
    return m;
}

// The SQL Server types a result column or an output parameter can carry. Values travel as
// their canonical text (decimal digits for the integers, 0/1 for bit, "YYYY-MM-DD
// hh:mm:ss.mmm" for datetime); the type decides the wire form.
enum class SqlType : uint8_t {
    NVarChar, // nvarchar(maxChars) or nvarchar(max); sysname is nvarchar(128) NOT NULL
    VarChar,  // varchar(maxChars) or varchar(max), code page 1252
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Bit,
    DateTime,
    Numeric, // numeric(precision, scale); precision 0 is numeric(38,0) (@@IDENTITY)
    Variant, // sql_variant holding a value of variantBase (SERVERPROPERTY, DATABASEPROPERTYEX)
    // The types a parameter may have besides, in the canonical text of tds/typed_values.h
    // ("0x" and hex digits for the binary ones).
    Decimal, // decimal(precision, scale)
    Real,
    Float,
    Money,
    SmallMoney,
    SmallDateTime,
    Date,
    Time,           // time(scale)
    DateTime2,      // datetime2(scale)
    DateTimeOffset, // datetimeoffset(scale)
    UniqueIdentifier,
    VarBinary, // varbinary(maxChars bytes) or varbinary(max)
    Binary,    // binary(maxChars bytes)
};

// One result column. The first three fields alone describe an nvarchar column.
struct ColumnInfo {
    std::u16string name; // as written in the select list
    uint16_t maxChars = 128;
    bool nullable = false;
    SqlType type = SqlType::NVarChar;
    bool max = false;                        // nvarchar(max) / varchar(max) / varbinary(max)
    SqlType variantBase = SqlType::NVarChar; // for Variant: the type of its values
    uint8_t precision = 0;                   // Decimal, Numeric
    uint8_t scale = 0; // Decimal, Numeric; fraction digits of Time, DateTime2, DateTimeOffset
};

// COLMETADATA, one ROW per row, then DONE with DONE_MORE|DONE_COUNT and the row count.
struct RowSet {
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<std::optional<std::u16string>>> rows; // nullopt = NULL
    bool countRows = true; // DONE_COUNT with the row count; off under SET NOCOUNT ON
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

// BEGIN / COMMIT / ROLLBACK changed the session's transaction: ENVCHANGE type 8, 9 or 10
// with the transaction's descriptor.
struct TransactionChanged {
    enum class Kind : uint8_t { Begin = 8, Commit = 9, Rollback = 10 };
    Kind kind = Kind::Begin;
    uint64_t descriptor = 0;
};

using ResponseItem = std::variant<ServerMessage, RowSet, ProcFinished, DatabaseChanged, TransactionChanged>;

// The whole answer to one batch; the session closes it with a final DONE that carries
// DONE_ERROR when hadError is set.
struct BatchResponse {
    std::vector<ResponseItem> items;
    bool hadError = false;
};

// An output parameter's value after a remote procedure call: RETURNVALUE.
struct ReturnValue {
    uint16_t ordinal = 0; // the parameter's position in the call
    std::u16string name;  // "@handle" as the client named it (may be empty)
    ColumnInfo type;      // its type; name unused
    std::optional<std::u16string> value;
};

// The answer to one remote procedure call. Inside a procedure each row set ends with
// DONEINPROC; the call ends with RETURNSTATUS (when the procedure ran), its RETURNVALUEs and
// DONEPROC.
struct CallResponse {
    BatchResponse body;
    std::optional<int32_t> returnStatus;
    std::vector<ReturnValue> returnValues;
};

} // namespace korvane::devserver
