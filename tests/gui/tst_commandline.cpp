// The command line: --version and --help print and stop the program before any window;
// everything else (nothing at all, Qt's own options) starts the window as before. The table
// runs the same function main() calls first, with the arguments a user would type.
#include "RowLabel.h"
#include "app/CommandLine.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct CommandLineCase {
    const char* label;
    std::vector<std::string> arguments; // after the program's name
    std::optional<int> exitCode;        // nothing: the window starts
    std::vector<std::string> printed;   // texts stdout must contain (empty: prints nothing)
    bool whole = false;                 // printed[0] is all that is printed
};
std::ostream& operator<<(std::ostream& os, const CommandLineCase& c) {
    return os << c.label;
}

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, PrintsAndStopsOnlyForItsOwnOptions) {
    const CommandLineCase& c = GetParam();
    std::vector<std::string> storage{"korvane"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    ::testing::internal::CaptureStdout();
    const std::optional<int> exitCode = handleCommandLine(int(storage.size()), argv.data());
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(exitCode, c.exitCode);
    if (c.printed.empty() || c.whole) {
        EXPECT_EQ(out, c.whole ? c.printed[0] : std::string());
    }
    for (const auto& text : c.printed)
        EXPECT_NE(out.find(text), std::string::npos) << "missing '" << text << "' in:\n" << out;
}

const std::string kVersion = "korvane 1.0.0.0\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"no_arguments", {}, std::nullopt, {}},
        CommandLineCase{"long_version", {"--version"}, 0, {kVersion}, true},
        CommandLineCase{"short_version", {"-v"}, 0, {kVersion}, true},
        CommandLineCase{"long_help", {"--help"}, 0, {"Usage: korvane", "--version", "--help"}},
        CommandLineCase{"short_help", {"-h"}, 0, {"Usage: korvane"}},
        CommandLineCase{"help_wins_over_version", {"--version", "--help"}, 0, {"Usage: korvane"}},
        CommandLineCase{"after_qt_options", {"-style", "fusion", "--version"}, 0, {kVersion}, true},
        // Qt's own options go on to the application object untouched.
        CommandLineCase{"qt_platform_option", {"-platform", "offscreen"}, std::nullopt, {}},
        // One dash and a word is one option: these hold the letters h and v but are Qt's.
        CommandLineCase{"qt_stylesheet_option", {"-stylesheet", "a.qss"}, std::nullopt, {}},
        CommandLineCase{"qt_visual_option", {"-visual", "TrueColor"}, std::nullopt, {}},
        CommandLineCase{"a_file_name_argument", {"Sales.mdf"}, std::nullopt, {}}),
    test::RowLabel());

} // namespace
} // namespace korvane
