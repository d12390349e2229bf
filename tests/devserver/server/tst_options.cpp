// The command line: every rule about logins and passwords, ports and subcommands.
#include "server/options.h"

#include <gtest/gtest.h>
#include <map>

namespace korvane::devserver {
namespace {

const std::map<std::string, std::string> kEnvironment = {{"DEMO_PW", "p\xc3\xa4ss:word"}, {"EMPTY_PW", ""}};

CommandLine parse(std::vector<std::string> args) {
    return parseCommandLine(args, [](const std::string& name) -> std::optional<std::string> {
        const auto it = kEnvironment.find(name);
        return it == kEnvironment.end() ? std::nullopt : std::optional(it->second);
    });
}

TEST(CommandLine, Defaults) {
    const CommandLine cl = parse({});
    EXPECT_EQ(cl.mode, CommandLine::Mode::Serve);
    EXPECT_EQ(cl.options.listenAddress, "127.0.0.1");
    EXPECT_EQ(cl.options.port, 1433);
    EXPECT_EQ(cl.options.dataDir, "devserver-data");
    EXPECT_TRUE(cl.options.logins.empty());
    EXPECT_FALSE(cl.logBatches);
    EXPECT_EQ(cl.options.batchDelay.count(), 0);
    EXPECT_FALSE(cl.options.stallAfterLogin);
    EXPECT_TRUE(cl.options.silentAfter.empty());
}

// The links that go silent, for clients' time-outs.
TEST(CommandLine, SilentLinkOptions) {
    const CommandLine cl = parse({"--stall-after-login", "--silent-after", "sp_detach_db"});
    EXPECT_TRUE(cl.options.stallAfterLogin);
    EXPECT_EQ(cl.options.silentAfter, "sp_detach_db");
}

TEST(CommandLine, AllServeOptions) {
    const CommandLine cl = parse({"--listen", "::1", "--port=0", "--data-dir", "/tmp/d", "--login",
                                  "demo:DEMO_PW", "--login", "sa", "--log-batches", "--delay-ms", "2500"});
    EXPECT_EQ(cl.options.listenAddress, "::1");
    EXPECT_EQ(cl.options.port, 0);
    EXPECT_EQ(cl.options.dataDir, "/tmp/d");
    ASSERT_EQ(cl.options.logins.size(), 2u);
    EXPECT_EQ(cl.options.logins[0].name, u"demo");
    EXPECT_EQ(cl.options.logins[0].password, u"p\u00e4ss:word"); // from the environment, UTF-8 decoded
    EXPECT_EQ(cl.options.logins[1].name, u"sa");
    EXPECT_EQ(cl.options.logins[1].password, u""); // given without a variable
    EXPECT_TRUE(cl.logBatches);
    EXPECT_EQ(cl.options.batchDelay.count(), 2500);
}

TEST(CommandLine, LoginNameMayContainColonsTheVariableIsAfterTheLast) {
    const CommandLine cl = parse({"--login", "a:b:DEMO_PW"});
    ASSERT_EQ(cl.options.logins.size(), 1u);
    EXPECT_EQ(cl.options.logins[0].name, u"a:b");
}

TEST(CommandLine, CreateFilesAndHelp) {
    const CommandLine cl = parse({"create-files", "Sales", "/tmp/x"});
    EXPECT_EQ(cl.mode, CommandLine::Mode::CreateFiles);
    EXPECT_EQ(cl.createName, u"Sales");
    EXPECT_EQ(cl.createDir, "/tmp/x");
    EXPECT_EQ(cl.createDataFiles, 1);
    EXPECT_EQ(cl.createLogFiles, 1);
    EXPECT_EQ(parse({"--help"}).mode, CommandLine::Mode::Help);
    const CommandLine many = parse({"create-files", "Sales", "/tmp/x", "--data-files", "3", "--log-files=2"});
    EXPECT_EQ(many.createDataFiles, 3);
    EXPECT_EQ(many.createLogFiles, 2);
}

TEST(CommandLine, WindowsDrivesAndLoginsWithoutServerRights) {
    const CommandLine cl = parse({"--windows-drive", "d=/srv/d", "--windows-drive=E=/srv/e", "--login",
                                  "demo", "--login", "plain", "--no-server-rights", "PLAIN"});
    ASSERT_EQ(cl.options.windowsDrives.size(), 2u);
    EXPECT_EQ(cl.options.windowsDrives[0].letter, u'D');
    EXPECT_EQ(cl.options.windowsDrives[0].root, "/srv/d");
    EXPECT_EQ(cl.options.windowsDrives[1].letter, u'E');
    EXPECT_EQ(cl.options.windowsDrives[1].root, "/srv/e");
    EXPECT_TRUE(cl.options.logins[0].serverRights);
    EXPECT_FALSE(cl.options.logins[1].serverRights);
}

TEST(CommandLine, ALoginDeniedCreatingDatabases) {
    const CommandLine cl = parse({"--login", "demo", "--login", "clerk", "--no-create-database", "CLERK",
                                  "--no-list-databases", "demo"});
    ASSERT_EQ(cl.options.logins.size(), 2u);
    EXPECT_TRUE(cl.options.logins[0].createDatabases);
    EXPECT_FALSE(cl.options.logins[1].createDatabases);
    EXPECT_TRUE(cl.options.logins[1].serverRights);
    EXPECT_FALSE(cl.options.logins[0].listDatabases);
    EXPECT_TRUE(cl.options.logins[1].listDatabases);
}

struct Refused {
    const char* name;
    std::vector<std::string> args;
    const char* mentions; // the error names what is wrong
};

void PrintTo(const Refused& row, std::ostream* os) {
    *os << row.name;
}

class CommandLineRefuses : public testing::TestWithParam<Refused> {};

TEST_P(CommandLineRefuses, WithAReason) {
    try {
        parse(GetParam().args);
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().mentions), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefuses,
    testing::Values(
        Refused{"PasswordVariableUnset", {"--login", "demo:NO_SUCH_VAR"}, "NO_SUCH_VAR"},
        Refused{"PasswordVariableEmpty", {"--login", "demo:EMPTY_PW"}, "EMPTY_PW"},
        Refused{"NothingAfterColon", {"--login", "demo:"}, "environment variable"},
        Refused{"EmptyLoginName", {"--login", ":DEMO_PW"}, "login name"},
        Refused{"SilentAfterWithoutPattern", {"--silent-after", ""}, "--silent-after needs a pattern"},
        Refused{"StallAfterLoginWithValue", {"--stall-after-login=yes"}, "--stall-after-login"},
        Refused{"SameLoginTwiceIgnoringCase", {"--login", "demo", "--login", "DEMO:DEMO_PW"}, "twice"},
        Refused{"PortTooLarge", {"--port", "65536"}, "--port"},
        Refused{"PortNotANumber", {"--port", "14x"}, "14x"},
        Refused{"MissingValue", {"--data-dir"}, "--data-dir"},
        Refused{"UnknownOption", {"--password", "x"}, "--password"},
        Refused{"FlagWithValue", {"--log-batches=yes"}, "takes no value"},
        Refused{"CreateFilesArity", {"create-files", "x"}, "create-files"},
        Refused{"CreateFilesNoDataFile", {"create-files", "x", "/tmp", "--data-files", "0"}, "--data-files"},
        Refused{"CreateFilesUnknownOption", {"create-files", "x", "/tmp", "--ndf", "2"}, "--data-files"},
        Refused{"DriveWithoutFolder", {"--windows-drive", "D"}, "D=DIR"},
        Refused{"DriveNotALetter", {"--windows-drive", "1=/tmp"}, "D=DIR"},
        Refused{"DriveTwice", {"--windows-drive", "D=/a", "--windows-drive", "d=/b"}, "twice"},
        Refused{"NoRightsForAnUnknownLogin", {"--no-server-rights", "ghost"}, "ghost"},
        Refused{"NoCreateForAnUnknownLogin", {"--no-create-database", "ghost"}, "ghost"},
        Refused{"NoListForAnUnknownLogin", {"--no-list-databases", "ghost"}, "ghost"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvane::devserver
