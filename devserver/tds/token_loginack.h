// LOGINACK token (0xAD) [MS-TDS 2.2.7.14].
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenLoginAck = 0xAD;

struct LoginAck {
    uint8_t interface = 1;   // 1 = SQL_TSQL; FreeTDS accepts only 1 or 5
    uint32_t tdsVersion = 0; // written big-endian: 7.4 is 74 00 00 04
    std::u16string progName = u"Microsoft SQL Server";
    uint8_t majorVer = 16, minorVer = 0;
    uint16_t buildNum = 1000; // BuildNumHi, BuildNumLow
};

// Length is exactly 10 + 2 * characters of ProgName: FreeTDS derives the name's length from
// it rather than from the name's own length byte.
void encodeLoginAck(ByteWriter& w, const LoginAck& ack);

} // namespace korvane::devserver::tds
