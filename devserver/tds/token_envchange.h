// ENVCHANGE token (0xE3) [MS-TDS 2.2.7.9]: the text-valued types (database, language,
// packet size) and the collation.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenEnvChange = 0xE3;

enum EnvChangeType : uint8_t {
    kEnvDatabase = 1,
    kEnvLanguage = 2,
    kEnvCharset = 3,
    kEnvPacketSize = 4,
    kEnvCollation = 7,
};

// Types 1, 2, 3 and 4: NewValue and OldValue as B_VARCHAR.
void encodeEnvChange(ByteWriter& w, EnvChangeType type, std::u16string_view newValue,
                     std::u16string_view oldValue);
// Type 7: NewValue and OldValue as B_VARBYTE (5-byte collations; old usually empty).
void encodeEnvChangeCollation(ByteWriter& w, ByteView newValue, ByteView oldValue);

} // namespace korvane::devserver::tds
