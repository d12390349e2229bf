// RETURNSTATUS encode [MS-TDS 2.2.7.18].
#include "tds/token_returnstatus.h"

namespace korvane::devserver::tds {

void encodeReturnStatus(ByteWriter& w, int32_t value) {
    w.u8(kTokenReturnStatus);
    w.u32le(static_cast<uint32_t>(value)); // Value (LONG)
}

} // namespace korvane::devserver::tds
