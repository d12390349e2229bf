// SSPI token (0xED) [MS-TDS 2.2.7.22]: the server's half of an integrated-login handshake
// (a Kerberos AP-REP, or a challenge the client answers with an SSPI message, type 0x11).
#pragma once

#include "tds/bytes.h"

#include <cstdint>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenSspi = 0xED;
// Length is a USHORT [2.2.7.22]: longer security tokens cannot travel in one SSPI token.
inline constexpr size_t kMaxSspiTokenData = 0xFFFF;

// Throws std::length_error when data is longer than kMaxSspiTokenData.
void encodeSspiToken(ByteWriter& w, ByteView data);

} // namespace korvane::devserver::tds
