// The one way a live tier's test skips because the machine lacks what it needs (a display,
// a window manager, a compositor, a bus, a tool, the devserver): skipped on a developer's
// machine, failed where KORVANE_REQUIRE_ALL_TIERS=1 says the machine was prepared for every
// tier, so a missing piece cannot pass the test command as "Skipped" (the node tiers do the
// same in tests/clients/lib/clients.mjs).
#pragma once

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace korvane::test {

inline bool allTiersRequired() {
    const char* value = std::getenv("KORVANE_REQUIRE_ALL_TIERS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

inline ::testing::TestPartResult::Type missingPieceOutcome() {
    return allTiersRequired() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline const char* missingPieceHeading() {
    return allTiersRequired() ? "KORVANE_REQUIRE_ALL_TIERS=1, and this tier cannot run here" : "";
}

} // namespace korvane::test

// Used where GTEST_SKIP() would be, with the reason streamed after it:
//     KORVANE_SKIP_TIER() << "no window manager (Debian package openbox)";
// Like GTEST_SKIP(), it returns from the function it is in. (GoogleTest's own GTEST_SKIP and
// GTEST_FAIL are this same message with a fixed outcome.)
#define KORVANE_SKIP_TIER()                                                                                  \
    return GTEST_MESSAGE_(::korvane::test::missingPieceHeading(), ::korvane::test::missingPieceOutcome())
