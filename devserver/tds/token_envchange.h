// ENVCHANGE token (0xE3) [MS-TDS 2.2.7.9]: the text-valued types (database, language,
// packet size), the collation, the transaction changes and the reset acknowledgement.
#pragma once

#include "tds/bytes.h"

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
    kEnvBeginTransaction = 8,
    kEnvCommitTransaction = 9,
    kEnvRollbackTransaction = 10,
    kEnvResetConnection = 18,
};

// Types 1, 2, 3 and 4: NewValue and OldValue as B_VARCHAR.
void encodeEnvChange(ByteWriter& w, EnvChangeType type, std::u16string_view newValue,
                     std::u16string_view oldValue);
// Type 7: NewValue and OldValue as B_VARBYTE (5-byte collations; old usually empty).
void encodeEnvChangeCollation(ByteWriter& w, ByteView newValue, ByteView oldValue);
// Types 8, 9 and 10: the 8-byte transaction descriptor as B_VARBYTE, in NewValue for a begin
// and in OldValue for a commit or rollback (the other value empty).
void encodeEnvChangeTransaction(ByteWriter& w, EnvChangeType type, uint64_t descriptor);
// Type 18, the acknowledgement of a request's reset bit: NewValue and OldValue both empty
// B_VARBYTEs.
void encodeEnvChangeResetAck(ByteWriter& w);

} // namespace korvane::devserver::tds
