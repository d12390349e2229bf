// LOGIN7 [MS-TDS 2.2.6.4]: decoded with every offset checked against the message, the
// password de-obfuscated. Integrated-security logins keep their SSPI bytes for a later
// Kerberos/NTLM step; this server itself only accepts SQL logins.
#pragma once

#include "tds/bytes.h"

#include <array>
#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

// OptionFlags2 bit fIntSecurity [2.2.6.4].
inline constexpr uint8_t kLoginIntegratedSecurity = 0x80;
// OptionFlags3 bit fExtension [2.2.6.4].
inline constexpr uint8_t kLoginExtensionUsed = 0x10;

struct Login7 {
    uint32_t tdsVersion = 0; // TDSVersion, as the client sent it (little-endian on the wire)
    uint32_t packetSize = 0; // PacketSize the client asks for
    uint32_t clientProgVer = 0;
    uint32_t clientPid = 0;
    uint32_t connectionId = 0;
    uint8_t optionFlags1 = 0;
    uint8_t optionFlags2 = 0;
    uint8_t typeFlags = 0;
    uint8_t optionFlags3 = 0;
    int32_t clientTimeZone = 0;
    uint32_t clientLcid = 0;

    std::u16string hostName;
    std::u16string userName;
    std::u16string password; // already de-obfuscated; never log it
    std::u16string appName;
    std::u16string serverName;
    std::u16string libraryName; // CltIntName
    std::u16string language;
    std::u16string database;
    std::array<uint8_t, 6> clientId{};
    Bytes sspi; // SSPI/GSSAPI token of an integrated login
    std::u16string attachDbFile;
    std::u16string changePassword; // 7.2+, de-obfuscated like the password
    Bytes extension;               // ibExtension/cbExtension bytes (7.4: offset of FeatureExt)

    bool integratedSecurity() const { return (optionFlags2 & kLoginIntegratedSecurity) != 0; }
};

// Throws MalformedMessage when the message is shorter than its fixed part, its Length field
// disagrees with it, or any offset/length pair points outside it.
Login7 decodeLogin7(ByteView payload);

// The password scramble [2.2.6.4]: clients swap the nibbles of each byte, then XOR 0xA5;
// undoing it is XOR 0xA5, then swap.
std::u16string deobfuscatePassword(ByteView scrambled);
Bytes obfuscatePassword(std::u16string_view password);

} // namespace korvane::devserver::tds
