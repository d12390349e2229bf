// ALL_HEADERS [MS-TDS 2.2.5.3] at the start of SQL batch, RPC and transaction-manager
// requests from TDS 7.2 on.
#pragma once

#include "tds/bytes.h"

#include <cstdint>

namespace korvane::devserver::tds {

struct AllHeaders {
    uint64_t transactionDescriptor = 0; // 0 outside a transaction
    uint32_t outstandingRequests = 1;
    size_t size = 0; // bytes the headers took (TotalLength); 0 before 7.2
};

// Reads the headers when tdsVersion is 7.2 or later, otherwise reads nothing. Throws
// MalformedMessage for lengths that do not add up.
AllHeaders decodeAllHeaders(ByteView payload, uint32_t tdsVersion);

// Client side, for tests: one transaction-descriptor header (7.2+), nothing before.
void encodeAllHeaders(ByteWriter& w, uint32_t tdsVersion, uint64_t transactionDescriptor);

} // namespace korvane::devserver::tds
