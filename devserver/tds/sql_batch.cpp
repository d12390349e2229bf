// SQL batch decode [MS-TDS 2.2.6.7] with ALL_HEADERS [MS-TDS 2.2.5.3].
#include "tds/sql_batch.h"

#include "tds/all_headers.h"

namespace korvane::devserver::tds {

SqlBatch decodeSqlBatch(ByteView payload, uint32_t tdsVersion) {
    SqlBatch batch;
    const AllHeaders headers = decodeAllHeaders(payload, tdsVersion);
    batch.transactionDescriptor = headers.transactionDescriptor;
    batch.outstandingRequests = headers.outstandingRequests;
    batch.text = decodeUcs2(payload.subspan(headers.size));
    return batch;
}

Bytes encodeSqlBatch(std::u16string_view text, uint32_t tdsVersion, uint64_t transactionDescriptor) {
    Bytes out;
    ByteWriter w(out);
    encodeAllHeaders(w, tdsVersion, transactionDescriptor);
    w.ucs2(text);
    return out;
}

} // namespace korvane::devserver::tds
