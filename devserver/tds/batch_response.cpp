// BatchResponse -> tokens [MS-TDS 2.2.7].
#include "batch_response.h"

#include "token_colmetadata.h"
#include "token_done.h"
#include "token_envchange.h"
#include "token_message.h"
#include "token_returnstatus.h"
#include "token_row.h"

#include <type_traits>

namespace korvane::devserver::tds {

namespace {

MessageToken toToken(const ServerMessage& m, const ResponseContext& context) {
    MessageToken t;
    t.error = m.isError();
    t.number = m.number;
    t.state = m.state;
    t.severity = m.severity;
    t.text = m.text;
    t.serverName = context.serverName;
    t.procName = m.procName;
    t.line = m.line;
    return t;
}

} // namespace

Bytes encodeBatchResponse(const BatchResponse& response, const ResponseContext& context) {
    Bytes out;
    ByteWriter w(out);
    const uint32_t version = context.tdsVersion;
    const uint16_t finalStatus = response.hadError ? kDoneError : kDoneFinal;
    bool finalDoneWritten = false;

    for (size_t i = 0; i < response.items.size(); ++i) {
        const bool last = i + 1 == response.items.size();
        std::visit(
            [&](const auto& item) {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, ServerMessage>) {
                    encodeMessageToken(w, toToken(item, context), version);
                } else if constexpr (std::is_same_v<T, RowSet>) {
                    if (!item.columns.empty()) {
                        std::vector<NVarCharColumn> columns;
                        std::vector<uint16_t> widths;
                        for (const auto& c : item.columns) {
                            columns.push_back({c.name, c.maxChars, c.nullable});
                            widths.push_back(c.maxChars);
                        }
                        encodeColMetadata(w, columns, version);
                        for (const auto& row : item.rows) {
                            auto values = row;
                            values.resize(columns.size()); // a short row is padded with NULLs
                            encodeRow(w, values, widths);
                        }
                    }
                    const uint16_t status = last ? static_cast<uint16_t>(finalStatus | kDoneCount)
                                                 : static_cast<uint16_t>(kDoneMore | kDoneCount);
                    encodeDone(w, Done{kTokenDone, status, kCurCmdSelect, item.rows.size()}, version);
                    finalDoneWritten = last;
                } else if constexpr (std::is_same_v<T, ProcFinished>) {
                    encodeReturnStatus(w, item.returnStatus);
                    const uint16_t status = static_cast<uint16_t>(kDoneMore | (item.error ? kDoneError : 0));
                    encodeDone(w, Done{kTokenDoneProc, status, kCurCmdExecute, 0}, version);
                } else if constexpr (std::is_same_v<T, DatabaseChanged>) {
                    encodeEnvChange(w, kEnvDatabase, item.newName, item.oldName);
                    MessageToken info;
                    info.error = false;
                    info.number = 5701;
                    info.state = 1;
                    info.severity = 0;
                    info.text = u"Changed database context to '" + item.newName + u"'.";
                    info.serverName = context.serverName;
                    encodeMessageToken(w, info, version);
                }
            },
            response.items[i]);
    }
    if (!finalDoneWritten)
        encodeDone(w, Done{kTokenDone, finalStatus, kCurCmdNone, 0}, version);
    return out;
}

} // namespace korvane::devserver::tds
