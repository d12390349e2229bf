// ENVCHANGE encode [MS-TDS 2.2.7.9].
#include "tds/token_envchange.h"

#include <algorithm>

namespace korvane::devserver::tds {

void encodeEnvChange(ByteWriter& w, EnvChangeType type, std::u16string_view newValue,
                     std::u16string_view oldValue) {
    newValue = newValue.substr(0, std::min<size_t>(newValue.size(), 255));
    oldValue = oldValue.substr(0, std::min<size_t>(oldValue.size(), 255));
    w.u8(kTokenEnvChange);
    w.u16le(static_cast<uint16_t>(1 + 1 + 2 * newValue.size() + 1 + 2 * oldValue.size())); // Length
    w.u8(type);                                                                            // Type
    w.bVarchar(newValue);                                                                  // NewValue
    w.bVarchar(oldValue);                                                                  // OldValue
}

void encodeEnvChangeCollation(ByteWriter& w, ByteView newValue, ByteView oldValue) {
    w.u8(kTokenEnvChange);
    w.u16le(static_cast<uint16_t>(1 + 1 + newValue.size() + 1 + oldValue.size())); // Length
    w.u8(kEnvCollation);                                                           // Type
    w.u8(static_cast<uint8_t>(newValue.size()));                                   // NewValue (B_VARBYTE)
    w.bytes(newValue);
    w.u8(static_cast<uint8_t>(oldValue.size())); // OldValue (B_VARBYTE)
    w.bytes(oldValue);
}

void encodeEnvChangeTransaction(ByteWriter& w, EnvChangeType type, uint64_t descriptor) {
    w.u8(kTokenEnvChange);
    w.u16le(1 + 1 + 8 + 1); // Length: Type, one 8-byte B_VARBYTE, one empty
    w.u8(type);
    if (type == kEnvBeginTransaction) {
        w.u8(8);
        w.u64le(descriptor);
        w.u8(0);
    } else {
        w.u8(0);
        w.u8(8);
        w.u64le(descriptor);
    }
}

void encodeEnvChangeResetAck(ByteWriter& w) {
    w.u8(kTokenEnvChange);
    w.u16le(1 + 1 + 1); // Length: Type and two empty B_VARBYTEs
    w.u8(kEnvResetConnection);
    w.u8(0); // NewValue
    w.u8(0); // OldValue
}

} // namespace korvane::devserver::tds
