// One libFuzzer target; KORVANE_FUZZ_ENTRY names which entry point it drives. An exception
// escaping (an InvariantBroken or anything unexpected) aborts, which libFuzzer reports.
#include "entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::KORVANE_FUZZ_ENTRY(korvane::fuzz::Input(data, size));
    return 0;
}
