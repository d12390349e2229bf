// COLMETADATA token (0x81) [MS-TDS 2.2.7.4] for nvarchar columns, the only type this server
// returns.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenColMetadata = 0x81;
// Longest nvarchar without PLP: 4000 characters, 8000 bytes.
inline constexpr uint16_t kMaxNVarCharChars = 4000;

struct NVarCharColumn {
    std::u16string name;
    uint16_t maxChars = 128; // clamped to 1..kMaxNVarCharChars
    bool nullable = false;
};

void encodeColMetadata(ByteWriter& w, const std::vector<NVarCharColumn>& columns, uint32_t tdsVersion);

} // namespace korvane::devserver::tds
