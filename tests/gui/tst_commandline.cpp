// The command line: --version and --help print and stop the program before any window, an
// option nobody knows stops it with the usage; everything else (nothing at all, Qt's own
// options) starts the window as before. The first table runs the same function main() calls
// first, with the arguments a user would type; the second runs the built program itself where
// there is no display at all.
#include "RowLabel.h"
#include "app/CommandLine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct CommandLineCase {
    const char* label;
    std::vector<std::string> arguments;    // after the program's name
    std::optional<int> exitCode;           // nothing: the window starts
    std::vector<std::string> printed;      // texts stdout must contain (empty: prints nothing)
    bool whole = false;                    // printed[0] is all that is printed
    std::vector<std::string> complained{}; // texts stderr must contain (empty: says nothing)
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
    ::testing::internal::CaptureStderr();
    const std::optional<int> exitCode = handleCommandLine(int(storage.size()), argv.data());
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(exitCode, c.exitCode);
    if (c.printed.empty() || c.whole) {
        EXPECT_EQ(out, c.whole ? c.printed[0] : std::string());
    }
    for (const auto& text : c.printed)
        EXPECT_NE(out.find(text), std::string::npos) << "missing '" << text << "' in:\n" << out;
    if (c.complained.empty()) {
        EXPECT_EQ(err, std::string());
    }
    for (const auto& text : c.complained)
        EXPECT_NE(err.find(text), std::string::npos) << "missing '" << text << "' in:\n" << err;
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
        CommandLineCase{"a_file_name_argument", {"Sales.mdf"}, std::nullopt, {}},
        // Qt's options as Qt itself reads them: two dashes, "=value", flags, the X11 names,
        // and a value that looks like an option (it is the title, not an option).
        CommandLineCase{"qt_option_with_two_dashes", {"--platform", "offscreen"}, std::nullopt, {}},
        CommandLineCase{"qt_option_with_equals", {"-style=fusion", "--stylesheet=a.qss"}, std::nullopt, {}},
        CommandLineCase{"qt_flags", {"-reverse", "-widgetcount", "--nograb"}, std::nullopt, {}},
        CommandLineCase{"qt_x11_options",
                        {"-display", ":1", "-geometry", "640x480+0+0", "-name", "k", "-title", "K"},
                        std::nullopt,
                        {}},
        CommandLineCase{"qt_value_like_an_option", {"-qwindowtitle", "--bogus"}, std::nullopt, {}},
        // Usage errors: the usage on stderr, nothing on stdout, exit 2.
        CommandLineCase{
            "unknown_long_option", {"--bogus"}, 2, {}, false, {"Unknown option 'bogus'", "Usage: korvane"}},
        CommandLineCase{"unknown_word_option", {"-bogus"}, 2, {}, false, {"'bogus'", "Usage: korvane"}},
        CommandLineCase{"letters_are_one_word", {"-hv"}, 2, {}, false, {"'hv'", "--version"}},
        CommandLineCase{
            "unknown_after_qt_options", {"-style", "fusion", "--bogus"}, 2, {}, false, {"'bogus'"}},
        CommandLineCase{
            "unknown_wins_over_help", {"--help", "--bogus"}, 2, {}, false, {"'bogus'", "Usage: korvane"}},
        CommandLineCase{"qt_option_missing_its_value",
                        {"-platform"},
                        2,
                        {},
                        false,
                        {"Missing value after '-platform'", "Usage: korvane"}},
        CommandLineCase{
            "value_given_to_a_flag", {"--version=2"}, 2, {}, false, {"Unexpected value after '--version'"}}),
    test::RowLabel());

// ---- the built program, where there is no display ----

// The program as built, beside the tests in the build tree (the GUI tests are built in
// <build>/tests/gui, the program in <build>/app).
QString korvaneExecutable() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../app/korvane"));
}

struct ProgramCase {
    const char* label;
    QStringList arguments;
    bool outputToFullDevice; // stdout is /dev/full: every write of it fails
    int exitCode;
    QString printed;        // text stdout must contain (empty: nothing)
    QStringList complained; // texts stderr must contain (empty: nothing)
};
std::ostream& operator<<(std::ostream& os, const ProgramCase& c) {
    return os << c.label;
}

class CommandLineWithoutDisplay : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CommandLineWithoutDisplay, AnswersBeforeQtLooksForADisplay) {
    const ProgramCase& c = GetParam();
    const QString program = korvaneExecutable();
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the korvane target: " << program.toStdString();

    // No X11, no Wayland, no platform chosen: creating the application object would fail.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    QProcess korvane;
    korvane.setProcessEnvironment(environment);
    if (c.outputToFullDevice)
        korvane.setStandardOutputFile(QStringLiteral("/dev/full"));
    korvane.start(program, c.arguments);
    ASSERT_TRUE(korvane.waitForStarted());
    // A bound, not a timing: the program answers at once; 60 s covers a loaded machine and
    // a sanitizer build many times over.
    if (!korvane.waitForFinished(60'000)) {
        korvane.kill();
        korvane.waitForFinished();
        FAIL() << "the program did not end";
    }
    const QString out = QString::fromLocal8Bit(korvane.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(korvane.readAllStandardError());

    ASSERT_EQ(korvane.exitStatus(), QProcess::NormalExit) << "it crashed; stderr:\n" << err.toStdString();
    EXPECT_EQ(korvane.exitCode(), c.exitCode) << "stderr:\n" << err.toStdString();
    if (c.printed.isEmpty()) {
        EXPECT_EQ(out, QString());
    } else {
        EXPECT_TRUE(out.contains(c.printed)) << out.toStdString();
    }
    if (c.complained.isEmpty()) {
        EXPECT_EQ(err, QString());
    }
    for (const QString& text : c.complained)
        EXPECT_TRUE(err.contains(text)) << "missing '" << text.toStdString() << "' in:\n"
                                        << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineWithoutDisplay,
    ::testing::Values(
        ProgramCase{"unknown_option",
                    {QStringLiteral("--bogus")},
                    false,
                    2,
                    {},
                    {QStringLiteral("Unknown option 'bogus'"), QStringLiteral("Usage: korvane"),
                     QStringLiteral("--version")}},
        ProgramCase{
            "missing_value", {QStringLiteral("-platform")}, false, 2, {}, {QStringLiteral("Usage: korvane")}},
        ProgramCase{"help", {QStringLiteral("--help")}, false, 0, QStringLiteral("Usage: korvane"), {}},
        ProgramCase{
            "version", {QStringLiteral("--version")}, false, 0, QStringLiteral("korvane 1.0.0.0\n"), {}},
        // The answer was not written: the caller must not read success.
        ProgramCase{"help_into_a_full_device",
                    {QStringLiteral("--help")},
                    true,
                    1,
                    {},
                    {QStringLiteral("cannot write to standard output")}},
        ProgramCase{"version_into_a_full_device",
                    {QStringLiteral("-v")},
                    true,
                    1,
                    {},
                    {QStringLiteral("cannot write to standard output")}}),
    test::RowLabel());

} // namespace
} // namespace korvane
