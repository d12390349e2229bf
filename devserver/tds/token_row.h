// ROW token (0xD1) [MS-TDS 2.2.7.20] for nvarchar values.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenRow = 0xD1;

// Each value: USHORT byte length then UCS-2LE; 0xFFFF for NULL. maxChars holds each column's
// declared length: a longer value is cut to it, since a client sizes its buffers by it.
void encodeRow(ByteWriter& w, const std::vector<std::optional<std::u16string>>& values,
               const std::vector<uint16_t>& maxChars);

} // namespace korvane::devserver::tds
