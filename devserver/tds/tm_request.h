// Transaction manager request [MS-TDS 2.2.6.9]: ALL_HEADERS, RequestType and its payload.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

enum TmRequestType : uint16_t {
    kTmGetDtcAddress = 0,
    kTmPropagateXact = 1,
    kTmBeginXact = 5,
    kTmPromoteXact = 6,
    kTmCommitXact = 7,
    kTmRollbackXact = 8,
    kTmSaveXact = 9,
};

struct TmRequest {
    uint64_t transactionDescriptor = 0; // from ALL_HEADERS
    uint16_t type = 0;
    uint8_t isolationLevel = 0; // BEGIN (and COMMIT/ROLLBACK with a new BEGIN): 0 = unchanged
    std::u16string name;        // BEGIN/COMMIT/ROLLBACK/SAVE: the transaction or savepoint name
    bool beginNew = false;      // COMMIT/ROLLBACK with fBeginXact: a new transaction follows
    std::u16string newName;     // its name
};

// Throws MalformedMessage for truncated requests; an unknown RequestType is returned as is
// (the server answers it with an error).
TmRequest decodeTmRequest(ByteView payload, uint32_t tdsVersion);

// Client side, for tests.
Bytes encodeTmRequest(const TmRequest& request, uint32_t tdsVersion);

} // namespace korvane::devserver::tds
