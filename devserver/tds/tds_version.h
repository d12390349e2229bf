// TDS protocol versions as they appear in LOGIN7 (read little-endian) and LOGINACK (written
// big-endian) [MS-TDS 2.2.6.4, 2.2.7.14]. Their numeric order is the protocol order.
#pragma once

#include <cstdint>

namespace korvane::devserver::tds {

inline constexpr uint32_t kTds70 = 0x70000000;
inline constexpr uint32_t kTds71 = 0x71000001;
inline constexpr uint32_t kTds72 = 0x72090002;
inline constexpr uint32_t kTds73A = 0x730A0003;
inline constexpr uint32_t kTds73B = 0x730B0003;
inline constexpr uint32_t kTds74 = 0x74000004;

// 7.2 introduced ALL_HEADERS in requests, 8-byte DONE row counts, 4-byte ERROR/INFO line
// numbers and 4-byte COLMETADATA UserType.
inline constexpr bool isTds72OrLater(uint32_t version) {
    return version >= kTds72;
}

// The version this server speaks with a client that asked for `requested`: the client's own
// when it is one we know, the newest we know (7.4) for anything later, 0 for pre-7.0 ones.
uint32_t negotiateVersion(uint32_t requested);

} // namespace korvane::devserver::tds
