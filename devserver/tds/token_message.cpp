// ERROR/INFO encode [MS-TDS 2.2.7.10, 2.2.7.13].
#include "tds/token_message.h"

#include "tds/tds_version.h"

#include <algorithm>

namespace korvane::devserver::tds {

void encodeMessageToken(ByteWriter& w, const MessageToken& m, uint32_t tdsVersion) {
    const bool longLine = isTds72OrLater(tdsVersion);
    const std::u16string_view server =
        std::u16string_view(m.serverName).substr(0, std::min<size_t>(m.serverName.size(), 255));
    const std::u16string_view proc =
        std::u16string_view(m.procName).substr(0, std::min<size_t>(m.procName.size(), 255));
    const size_t fixed = 4 + 1 + 1 + 2 + 1 + 2 * server.size() + 1 + 2 * proc.size() + (longLine ? 4 : 2);
    const std::u16string_view text =
        std::u16string_view(m.text).substr(0, std::min(m.text.size(), (0xFFFF - fixed) / 2));

    w.u8(m.error ? kTokenError : kTokenInfo);
    w.u16le(static_cast<uint16_t>(fixed + 2 * text.size())); // Length
    w.u32le(static_cast<uint32_t>(m.number));                // Number
    w.u8(m.state);                                           // State
    w.u8(m.severity);                                        // Class
    w.usVarchar(text);                                       // MsgText
    w.bVarchar(server);                                      // ServerName
    w.bVarchar(proc);                                        // ProcName
    if (longLine)
        w.u32le(static_cast<uint32_t>(m.line)); // LineNumber (LONG, 7.2+)
    else
        w.u16le(static_cast<uint16_t>(m.line)); // LineNumber (USHORT before 7.2)
}

} // namespace korvane::devserver::tds
