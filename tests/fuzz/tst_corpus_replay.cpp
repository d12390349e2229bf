// Replays every file of the fuzz corpus through its entry point: the seeds, and the inputs
// that once crashed or hung the devserver, so each normal test run re-checks the fixes.
#include "entry_points.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace korvane::fuzz {
namespace {

namespace fs = std::filesystem;

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryFileIsHandled) {
    const fs::path dir = fs::path(KORVANE_FUZZ_CORPUS_DIR) / std::string(GetParam().name);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no seeds in " << dir;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        EXPECT_NO_THROW(GetParam().run(bytes)) << file.filename();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvane::fuzz
