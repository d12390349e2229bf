// Transaction manager request decode [MS-TDS 2.2.6.9].
#include "tds/tm_request.h"

#include "tds/all_headers.h"

namespace korvane::devserver::tds {

namespace {
constexpr uint8_t kBeginXactFlag = 0x01; // fBeginXact of COMMIT/ROLLBACK
}

TmRequest decodeTmRequest(ByteView payload, uint32_t tdsVersion) {
    TmRequest t;
    const AllHeaders headers = decodeAllHeaders(payload, tdsVersion);
    t.transactionDescriptor = headers.transactionDescriptor;
    ByteReader r(payload.subspan(headers.size));
    t.type = r.u16le(); // RequestType
    switch (t.type) {
    case kTmBeginXact:
        t.isolationLevel = r.u8();
        t.name = r.ucs2(r.u8());
        break;
    case kTmCommitXact:
    case kTmRollbackXact:
        t.name = r.ucs2(r.u8());
        t.beginNew = (r.u8() & kBeginXactFlag) != 0;
        if (t.beginNew) {
            t.isolationLevel = r.u8();
            t.newName = r.ucs2(r.u8());
        }
        break;
    case kTmSaveXact:
        t.name = r.ucs2(r.u8());
        break;
    default:
        break; // DTC requests: their payload is not needed to refuse them
    }
    return t;
}

Bytes encodeTmRequest(const TmRequest& t, uint32_t tdsVersion) {
    Bytes out;
    ByteWriter w(out);
    encodeAllHeaders(w, tdsVersion, t.transactionDescriptor);
    w.u16le(t.type);
    switch (t.type) {
    case kTmBeginXact:
        w.u8(t.isolationLevel);
        w.bVarchar(t.name);
        break;
    case kTmCommitXact:
    case kTmRollbackXact:
        w.bVarchar(t.name);
        w.u8(t.beginNew ? kBeginXactFlag : 0);
        if (t.beginNew) {
            w.u8(t.isolationLevel);
            w.bVarchar(t.newName);
        }
        break;
    case kTmSaveXact:
        w.bVarchar(t.name);
        break;
    case kTmGetDtcAddress:
        w.u16le(0); // empty US_VARBYTE
        break;
    default:
        break;
    }
    return out;
}

} // namespace korvane::devserver::tds
