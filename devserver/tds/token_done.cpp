// DONE/DONEPROC/DONEINPROC encode [MS-TDS 2.2.7.6-2.2.7.8].
#include "tds/token_done.h"

#include "tds/tds_version.h"

namespace korvane::devserver::tds {

void encodeDone(ByteWriter& w, const Done& done, uint32_t tdsVersion) {
    w.u8(done.token);
    w.u16le(done.status); // Status
    w.u16le(done.curCmd); // CurCmd
    if (isTds72OrLater(tdsVersion))
        w.u64le(done.rowCount); // DoneRowCount (ULONGLONG, 7.2+)
    else
        w.u32le(static_cast<uint32_t>(done.rowCount)); // DoneRowCount (LONG before)
}

} // namespace korvane::devserver::tds
