// Engine answers -> tokens [MS-TDS 2.2.7].
#include "server/batch_response.h"

#include "tds/token_done.h"
#include "tds/token_envchange.h"
#include "tds/token_message.h"
#include "tds/token_returnstatus.h"

#include <type_traits>

namespace korvane::devserver {

namespace {

using namespace tds;

WireType wireType(SqlType t) {
    switch (t) {
    case SqlType::NVarChar:
        return WireType::NVarChar;
    case SqlType::VarChar:
        return WireType::VarChar;
    case SqlType::TinyInt:
        return WireType::TinyInt;
    case SqlType::SmallInt:
        return WireType::SmallInt;
    case SqlType::Int:
        return WireType::Int;
    case SqlType::BigInt:
        return WireType::BigInt;
    case SqlType::Bit:
        return WireType::Bit;
    case SqlType::DateTime:
        return WireType::DateTime;
    case SqlType::Numeric:
        return WireType::Numeric;
    case SqlType::Variant:
        return WireType::Variant;
    case SqlType::Decimal:
        return WireType::Decimal;
    case SqlType::Real:
        return WireType::Real;
    case SqlType::Float:
        return WireType::Float;
    case SqlType::Money:
        return WireType::Money;
    case SqlType::SmallMoney:
        return WireType::SmallMoney;
    case SqlType::SmallDateTime:
        return WireType::SmallDateTime;
    case SqlType::Date:
        return WireType::Date;
    case SqlType::Time:
        return WireType::Time;
    case SqlType::DateTime2:
        return WireType::DateTime2;
    case SqlType::DateTimeOffset:
        return WireType::DateTimeOffset;
    case SqlType::UniqueIdentifier:
        return WireType::Guid;
    case SqlType::VarBinary:
        return WireType::VarBinary;
    case SqlType::Binary:
        return WireType::Binary;
    }
    return WireType::NVarChar;
}

// Writes every item; returns true when the last item was a row set whose DONE was written
// with finalStatus (and so closes the response).
bool encodeItems(ByteWriter& w, const BatchResponse& response, const ResponseContext& context, bool inProc,
                 uint16_t finalStatus) {
    const uint32_t version = context.tdsVersion;
    bool finalDoneWritten = false;
    for (size_t i = 0; i < response.items.size(); ++i) {
        const bool last = i + 1 == response.items.size();
        std::visit(
            [&](const auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, ServerMessage>) {
                    encodeMessageToken(w, messageToken(item, context.serverName), version);
                } else if constexpr (std::is_same_v<T, RowSet>) {
                    const uint16_t count = item.countRows ? kDoneCount : 0;
                    if (!item.columns.empty()) {
                        std::vector<TypedColumn> columns;
                        for (const auto& c : item.columns) {
                            columns.push_back(wireColumn(c));
                        }
                        encodeTypedColMetadata(w, columns, version);
                        for (const auto& row : item.rows) {
                            encodeTypedRow(w, columns, row, version);
                        }
                    }
                    if (inProc) {
                        encodeDone(w,
                                   Done{kTokenDoneInProc, static_cast<uint16_t>(kDoneMore | count),
                                        kCurCmdSelect, item.rows.size()},
                                   version);
                        return;
                    }
                    const uint16_t status = last ? static_cast<uint16_t>(finalStatus | count)
                                                 : static_cast<uint16_t>(kDoneMore | count);
                    encodeDone(w, Done{kTokenDone, status, kCurCmdSelect, item.rows.size()}, version);
                    finalDoneWritten = last;
                } else if constexpr (std::is_same_v<T, ProcFinished>) {
                    encodeReturnStatus(w, item.returnStatus);
                    const uint16_t status = static_cast<uint16_t>(kDoneMore | (item.error ? kDoneError : 0));
                    encodeDone(w, Done{inProc ? kTokenDoneInProc : kTokenDoneProc, status, kCurCmdExecute, 0},
                               version);
                } else if constexpr (std::is_same_v<T, DatabaseChanged>) {
                    encodeEnvChange(w, kEnvDatabase, item.newName, item.oldName);
                    encodeMessageToken(
                        w,
                        messageToken(makeMessage(tsql::Msg::DatabaseContextChanged, {item.newName}),
                                     context.serverName),
                        version);
                } else if constexpr (std::is_same_v<T, TransactionChanged>) {
                    encodeEnvChangeTransaction(w, static_cast<EnvChangeType>(item.kind), item.descriptor);
                }
            },
            response.items[i]);
    }
    return finalDoneWritten;
}

} // namespace

MessageToken messageToken(const ServerMessage& m, const std::u16string& serverName) {
    MessageToken t;
    t.error = m.isError();
    t.number = m.number;
    t.state = m.state;
    t.severity = m.severity;
    t.text = m.text;
    t.serverName = serverName;
    t.procName = m.procName;
    t.line = m.line;
    return t;
}

TypedColumn wireColumn(const ColumnInfo& c) {
    TypedColumn t;
    t.name = c.name;
    t.type = wireType(c.type);
    t.maxChars = c.maxChars;
    t.nullable = c.nullable;
    t.max = c.max;
    t.variantBase = wireType(c.variantBase);
    t.precision = c.precision;
    t.scale = c.scale;
    return t;
}

Bytes encodeBatchResponse(const BatchResponse& response, const ResponseContext& context) {
    Bytes out;
    ByteWriter w(out);
    const uint16_t finalStatus = response.hadError ? kDoneError : kDoneFinal;
    if (!encodeItems(w, response, context, false, finalStatus))
        encodeDone(w, Done{kTokenDone, finalStatus, kCurCmdNone, 0}, context.tdsVersion);
    return out;
}

Bytes encodeCallResponse(const CallResponse& response, const ResponseContext& context, bool moreFollow) {
    Bytes out;
    ByteWriter w(out);
    encodeItems(w, response.body, context, true, kDoneFinal);
    if (response.returnStatus)
        encodeReturnStatus(w, *response.returnStatus);
    for (const ReturnValue& v : response.returnValues)
        encodeReturnValue(w, v.ordinal, v.name, wireColumn(v.type), v.value, context.tdsVersion);
    const uint16_t status =
        static_cast<uint16_t>((moreFollow ? kDoneMore : 0) | (response.body.hadError ? kDoneError : 0));
    encodeDone(w, Done{kTokenDoneProc, status, kCurCmdExecute, 0}, context.tdsVersion);
    return out;
}

} // namespace korvane::devserver
