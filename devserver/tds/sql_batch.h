// SQL batch [MS-TDS 2.2.6.7]: ALL_HEADERS (7.2 and later) then the batch text in UCS-2LE.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

struct SqlBatch {
    uint64_t transactionDescriptor = 0; // from the transaction-descriptor header, 0 outside one
    uint32_t outstandingRequests = 1;
    std::u16string text;
};

// tdsVersion decides whether ALL_HEADERS is present (mandatory from 7.2, absent in 7.1).
// Throws MalformedMessage for header lengths that do not add up or an odd text length.
SqlBatch decodeSqlBatch(ByteView payload, uint32_t tdsVersion);

// The client side, for tests: ALL_HEADERS with one transaction-descriptor header (7.2+).
Bytes encodeSqlBatch(std::u16string_view text, uint32_t tdsVersion, uint64_t transactionDescriptor = 0);

} // namespace korvane::devserver::tds
