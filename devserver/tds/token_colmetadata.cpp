// COLMETADATA encode [MS-TDS 2.2.7.4].
#include "tds/token_colmetadata.h"

#include "tds/collation.h"
#include "tds/data_type.h"
#include "tds/tds_version.h"

#include <algorithm>

namespace korvane::devserver::tds {

void encodeColMetadata(ByteWriter& w, const std::vector<NVarCharColumn>& columns, uint32_t tdsVersion) {
    w.u8(kTokenColMetadata);
    w.u16le(static_cast<uint16_t>(columns.size())); // Count
    for (const auto& c : columns) {
        if (isTds72OrLater(tdsVersion))
            w.u32le(0); // UserType (ULONG from 7.2)
        else
            w.u16le(0);                        // UserType (USHORT before)
        w.u16le(c.nullable ? 0x0001 : 0x0000); // Flags: fNullable
        w.u8(kNVarChar);                       // TYPE_INFO: NVARCHARTYPE
        const uint16_t chars = std::clamp<uint16_t>(c.maxChars, 1, kMaxNVarCharChars);
        w.u16le(static_cast<uint16_t>(chars * 2)); //   maximal length in bytes
        if (tdsVersion >= kTds71)
            w.bytes(kServerCollation); //   COLLATION (7.1+)
        w.bVarchar(c.name);            // ColName
    }
}

} // namespace korvane::devserver::tds
