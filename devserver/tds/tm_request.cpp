// Transaction manager request decode [MS-TDS 2.2.6.9].
#include "tds/tm_request.h"

#include "tds/all_headers.h"

namespace korvane::devserver::tds {

namespace {
constexpr uint8_t kBeginXactFlag = 0x01; // fBeginXact of COMMIT/ROLLBACK

// A transaction's name is a B_VARBYTE holding UCS-2: its length counts bytes, not characters
// (tedious writes twice the name's length), unlike the B_VARCHAR of the other requests.
std::u16string readName(ByteReader& r) {
    const uint8_t bytes = r.u8();
    if (bytes % 2 != 0)
        throw MalformedMessage("transaction name of an odd number of bytes");
    return r.ucs2(bytes / 2u);
}

void writeName(ByteWriter& w, std::u16string_view name) {
    w.u8(static_cast<uint8_t>(name.size() * 2));
    w.ucs2(name);
}
} // namespace

TmRequest decodeTmRequest(ByteView payload, uint32_t tdsVersion) {
    TmRequest t;
    const AllHeaders headers = decodeAllHeaders(payload, tdsVersion);
    t.transactionDescriptor = headers.transactionDescriptor;
    ByteReader r(payload.subspan(headers.size));
    t.type = r.u16le(); // RequestType
    switch (t.type) {
    case kTmBeginXact:
        t.isolationLevel = r.u8();
        t.name = readName(r);
        break;
    case kTmCommitXact:
    case kTmRollbackXact:
        t.name = readName(r);
        t.beginNew = (r.u8() & kBeginXactFlag) != 0;
        if (t.beginNew) {
            t.isolationLevel = r.u8();
            t.newName = readName(r);
        }
        break;
    case kTmSaveXact:
        t.name = readName(r);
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
        writeName(w, t.name);
        break;
    case kTmCommitXact:
    case kTmRollbackXact:
        writeName(w, t.name);
        w.u8(t.beginNew ? kBeginXactFlag : 0);
        if (t.beginNew) {
            w.u8(t.isolationLevel);
            writeName(w, t.newName);
        }
        break;
    case kTmSaveXact:
        writeName(w, t.name);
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
