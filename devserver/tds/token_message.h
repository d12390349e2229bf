// ERROR (0xAA) and INFO (0xAB) tokens [MS-TDS 2.2.7.10, 2.2.7.13]: one layout, two token bytes.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenError = 0xAA;
inline constexpr uint8_t kTokenInfo = 0xAB;

struct MessageToken {
    bool error = true; // ERROR when true, INFO otherwise
    int32_t number = 0;
    uint8_t state = 1;
    uint8_t severity = 16; // Class
    std::u16string text;
    std::u16string serverName;
    std::u16string procName;
    int32_t line = 1;
};

// LineNumber is a LONG from TDS 7.2 on and a USHORT before. A text too long for the USHORT
// token length is cut so the token stays well-formed.
void encodeMessageToken(ByteWriter& w, const MessageToken& m, uint32_t tdsVersion);

} // namespace korvane::devserver::tds
