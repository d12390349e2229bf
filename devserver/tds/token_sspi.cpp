// SSPI token encode [MS-TDS 2.2.7.22].
#include "tds/token_sspi.h"

#include <stdexcept>

namespace korvane::devserver::tds {

void encodeSspiToken(ByteWriter& w, ByteView data) {
    if (data.size() > kMaxSspiTokenData)
        throw std::length_error("security token of " + std::to_string(data.size()) +
                                " bytes does not fit an SSPI token");
    w.u8(kTokenSspi);                            // TokenType
    w.u16le(static_cast<uint16_t>(data.size())); // Length
    w.bytes(data);                               // SSPIBuffer
}

} // namespace korvane::devserver::tds
