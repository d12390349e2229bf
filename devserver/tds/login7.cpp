// LOGIN7 decode [MS-TDS 2.2.6.4].
#include "tds/login7.h"

#include "tds/tds_version.h"

namespace korvane::devserver::tds {

namespace {

constexpr size_t kFixedSize71 = 86; // fixed part up to and including ibAtchDBFile/cchAtchDBFile
constexpr size_t kFixedSize72 = 94; // adds ibChangePassword/cchChangePassword and cbSSPILong

// The bytes an (offset, length) pair of the OffsetLength part names; nothing when empty.
ByteView slice(ByteView message, uint16_t offset, size_t byteCount, const char* field) {
    if (byteCount == 0)
        return {};
    if (offset > message.size() || byteCount > message.size() - offset)
        throw MalformedMessage(std::string("LOGIN7 ") + field + " points outside the message");
    return message.subspan(offset, byteCount);
}

uint8_t swapNibbles(uint8_t b) {
    return static_cast<uint8_t>((b << 4) | (b >> 4));
}

} // namespace

std::u16string deobfuscatePassword(ByteView scrambled) {
    Bytes plain(scrambled.begin(), scrambled.end());
    for (auto& b : plain)
        b = swapNibbles(static_cast<uint8_t>(b ^ 0xA5));
    return decodeUcs2(plain);
}

Bytes obfuscatePassword(std::u16string_view password) {
    Bytes out;
    ByteWriter(out).ucs2(password);
    for (auto& b : out)
        b = static_cast<uint8_t>(swapNibbles(b) ^ 0xA5);
    return out;
}

Login7 decodeLogin7(ByteView payload) {
    ByteReader head(payload);
    const uint32_t length = head.u32le(); // Length: the whole LOGIN7 structure
    if (length > payload.size())
        throw MalformedMessage("LOGIN7 Length " + std::to_string(length) + " exceeds the message (" +
                               std::to_string(payload.size()) + " bytes)");
    const ByteView message = payload.first(length);

    Login7 l;
    ByteReader r(message);
    r.skip(4);
    l.tdsVersion = r.u32le(); // TDSVersion
    const size_t fixedSize = isTds72OrLater(l.tdsVersion) ? kFixedSize72 : kFixedSize71;
    if (message.size() < fixedSize)
        throw MalformedMessage("LOGIN7 shorter than its fixed part");
    l.packetSize = r.u32le();                           // PacketSize
    l.clientProgVer = r.u32le();                        // ClientProgVer
    l.clientPid = r.u32le();                            // ClientPID
    l.connectionId = r.u32le();                         // ConnectionID
    l.optionFlags1 = r.u8();                            // OptionFlags1
    l.optionFlags2 = r.u8();                            // OptionFlags2 (fIntSecurity)
    l.typeFlags = r.u8();                               // TypeFlags
    l.optionFlags3 = r.u8();                            // OptionFlags3 (fExtension)
    l.clientTimeZone = static_cast<int32_t>(r.u32le()); // ClientTimeZone
    l.clientLcid = r.u32le();                           // ClientLCID

    // OffsetLength: pairs of USHORT offset and USHORT length; lengths count UCS-2 characters
    // except for SSPI and the extension, which count bytes.
    auto text = [&](const char* field) {
        const uint16_t ib = r.u16le();
        const uint16_t cch = r.u16le();
        return decodeUcs2(slice(message, ib, size_t{cch} * 2, field));
    };
    l.hostName = text("HostName");
    l.userName = text("UserName");
    {
        const uint16_t ib = r.u16le();
        const uint16_t cch = r.u16le();
        l.password = deobfuscatePassword(slice(message, ib, size_t{cch} * 2, "Password"));
    }
    l.appName = text("AppName");
    l.serverName = text("ServerName");
    const uint16_t ibExtension = r.u16le(); // ibExtension / ibUnused
    const uint16_t cbExtension = r.u16le();
    l.libraryName = text("CltIntName");
    l.language = text("Language");
    l.database = text("Database");
    for (auto& b : l.clientId) // ClientID (6 bytes)
        b = r.u8();
    const uint16_t ibSspi = r.u16le();
    const uint16_t cbSspi = r.u16le();
    l.attachDbFile = text("AtchDBFile");
    uint32_t sspiLength = cbSspi;
    if (isTds72OrLater(l.tdsVersion)) {
        {
            const uint16_t ib = r.u16le();
            const uint16_t cch = r.u16le();
            l.changePassword = deobfuscatePassword(slice(message, ib, size_t{cch} * 2, "ChangePassword"));
        }
        const uint32_t cbSspiLong = r.u32le(); // cbSSPILong: used when cbSSPI is 0xFFFF
        if (cbSspi == 0xFFFF)
            sspiLength = cbSspiLong;
    }
    const ByteView sspi = slice(message, ibSspi, sspiLength, "SSPI");
    l.sspi.assign(sspi.begin(), sspi.end());
    if (l.optionFlags3 & kLoginExtensionUsed) {
        const ByteView ext = slice(message, ibExtension, cbExtension, "Extension");
        l.extension.assign(ext.begin(), ext.end());
    }
    return l;
}

} // namespace korvane::devserver::tds
