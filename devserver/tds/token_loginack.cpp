// LOGINACK encode [MS-TDS 2.2.7.14].
#include "tds/token_loginack.h"

#include <algorithm>

namespace korvane::devserver::tds {

void encodeLoginAck(ByteWriter& w, const LoginAck& ack) {
    const std::u16string_view name =
        std::u16string_view(ack.progName).substr(0, std::min<size_t>(ack.progName.size(), 255));
    w.u8(kTokenLoginAck);
    w.u16le(static_cast<uint16_t>(10 + 2 * name.size())); // Length
    w.u8(ack.interface);                                  // Interface
    w.u32be(ack.tdsVersion);                              // TDSVersion
    w.bVarchar(name);                                     // ProgName
    w.u8(ack.majorVer);                                   // ProgVersion: MajorVer
    w.u8(ack.minorVer);                                   //              MinorVer
    w.u8(static_cast<uint8_t>(ack.buildNum >> 8));        //              BuildNumHi
    w.u8(static_cast<uint8_t>(ack.buildNum));             //              BuildNumLow
}

} // namespace korvane::devserver::tds
