// RETURNSTATUS token (0x79) [MS-TDS 2.2.7.18]: the return value of an executed procedure.
#pragma once

#include "tds/bytes.h"

#include <cstdint>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenReturnStatus = 0x79;

void encodeReturnStatus(ByteWriter& w, int32_t value);

} // namespace korvane::devserver::tds
