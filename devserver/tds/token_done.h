// DONE (0xFD), DONEPROC (0xFE) and DONEINPROC (0xFF) tokens [MS-TDS 2.2.7.6-2.2.7.8].
#pragma once

#include "tds/bytes.h"

#include <cstdint>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenDone = 0xFD;
inline constexpr uint8_t kTokenDoneProc = 0xFE;
inline constexpr uint8_t kTokenDoneInProc = 0xFF;

enum DoneStatus : uint16_t {
    kDoneFinal = 0x0000,
    kDoneMore = 0x0001,
    kDoneError = 0x0002,
    kDoneInXact = 0x0004,
    kDoneCount = 0x0010,
    kDoneAttn = 0x0020,
    kDoneSrvError = 0x0100,
};

// CurCmd values the server puts in DONE tokens; clients do not act on them.
inline constexpr uint16_t kCurCmdNone = 0x0000;
inline constexpr uint16_t kCurCmdSelect = 0x00C1;
inline constexpr uint16_t kCurCmdExecute = 0x00E0;

struct Done {
    uint8_t token = kTokenDone;
    uint16_t status = kDoneFinal;
    uint16_t curCmd = kCurCmdNone;
    uint64_t rowCount = 0; // meaningful only with kDoneCount
};

// DoneRowCount is a ULONGLONG from TDS 7.2 on and a LONG before.
void encodeDone(ByteWriter& w, const Done& done, uint32_t tdsVersion);

} // namespace korvane::devserver::tds
