// ALL_HEADERS decode [MS-TDS 2.2.5.3].
#include "tds/all_headers.h"

#include "tds/tds_version.h"

#include <string>

namespace korvane::devserver::tds {

namespace {
constexpr uint16_t kHeaderTransactionDescriptor = 0x0002; // [2.2.5.3.2]
}

AllHeaders decodeAllHeaders(ByteView payload, uint32_t tdsVersion) {
    AllHeaders out;
    if (!isTds72OrLater(tdsVersion))
        return out;
    ByteReader r(payload);
    const uint32_t totalLength = r.u32le(); // TotalLength, including itself
    if (totalLength < 4 || totalLength > payload.size())
        throw MalformedMessage("ALL_HEADERS TotalLength " + std::to_string(totalLength) + " does not fit");
    ByteReader headers(payload.subspan(4, totalLength - 4));
    while (!headers.atEnd()) {
        const uint32_t headerLength = headers.u32le(); // HeaderLength, including itself
        if (headerLength < 6 || headerLength - 4 > headers.remaining())
            throw MalformedMessage("ALL_HEADERS header length " + std::to_string(headerLength) +
                                   " does not fit");
        ByteReader h(headers.bytes(headerLength - 4));
        const uint16_t type = h.u16le(); // HeaderType
        if (type == kHeaderTransactionDescriptor) {
            out.transactionDescriptor = h.u64le(); // TransactionDescriptor
            out.outstandingRequests = h.u32le();   // OutstandingRequestCount
        }
        // Query notification and trace activity headers carry nothing we use.
    }
    out.size = totalLength;
    return out;
}

void encodeAllHeaders(ByteWriter& w, uint32_t tdsVersion, uint64_t transactionDescriptor) {
    if (!isTds72OrLater(tdsVersion))
        return;
    w.u32le(22);                           // TotalLength
    w.u32le(18);                           // HeaderLength
    w.u16le(kHeaderTransactionDescriptor); // HeaderType
    w.u64le(transactionDescriptor);
    w.u32le(1); // OutstandingRequestCount
}

} // namespace korvane::devserver::tds
