// FreeTDS's tsql against the in-process server: the logins a user would try, at TDS 7.4 and 7.1.
#include "TierSkip.h"
#include "server_fixture.h"

#include <array>
#include <cstdio>
#include <fstream>

namespace korvane::devserver::test {
namespace {

bool haveTsql() {
    return std::system("command -v tsql >/dev/null 2>&1") == 0;
}

// Runs tsql with the batch on stdin; returns everything it printed.
std::string runTsql(uint16_t port, const std::string& user, const std::string& password,
                    const std::string& tdsVersion, const std::string& input) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto in = dir / ("korvane-tsql-in-" + std::to_string(::getpid()) + "-" + std::to_string(port));
    const auto out = dir / ("korvane-tsql-out-" + std::to_string(::getpid()) + "-" + std::to_string(port));
    std::ofstream(in) << input;
    // Test passwords only; tsql has no other way to take one.
    const std::string command = "TDSVER=" + tdsVersion + " timeout 60 tsql -H 127.0.0.1 -p " +
                                std::to_string(port) + " -U '" + user + "' -P '" + password + "' <" +
                                in.string() + " >" + out.string() + " 2>&1";
    [[maybe_unused]] const int rc = std::system(command.c_str());
    std::ifstream result(out);
    std::string text((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return text;
}

struct TsqlCase {
    const char* name;
    std::string user;
    std::string password;
    std::string tdsVersion;
    bool loggedIn;
};

void PrintTo(const TsqlCase& row, std::ostream* os) {
    *os << row.name;
}

class TsqlLogin : public ServerFixture, public testing::WithParamInterface<TsqlCase> {};

TEST_P(TsqlLogin, Outcome) {
    if (!haveTsql())
        KORVANE_SKIP_TIER() << "tsql (freetds-bin) is not installed";
    startServer();
    const auto& c = GetParam();
    const std::string output = runTsql(port(), c.user, c.password, c.tdsVersion, "select @@version\ngo\n");
    if (c.loggedIn) {
        EXPECT_NE(output.find("(1 row affected)"), std::string::npos) << output;
        EXPECT_EQ(output.find("Login failed"), std::string::npos) << output;
    } else {
        EXPECT_NE(output.find("Msg 18456 (severity 14, state 1)"), std::string::npos) << output;
        EXPECT_NE(output.find("Login failed for user '" + c.user + "'."), std::string::npos) << output;
        EXPECT_EQ(output.find("row affected"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TsqlLogin,
                         testing::Values(TsqlCase{"Ok74", "demo", kPassword, "7.4", true},
                                         TsqlCase{"Ok71", "demo", kPassword, "7.1", true},
                                         TsqlCase{"NameIgnoresCase", "DeMo", kPassword, "7.4", true},
                                         TsqlCase{"WrongPassword", "demo", "secr3t!", "7.4", false},
                                         TsqlCase{"WrongPassword71", "demo", "wrong", "7.1", false},
                                         TsqlCase{"UnknownLogin", "nobody", kPassword, "7.4", false},
                                         TsqlCase{"EmptyPasswordLogin", "nopass", "", "7.4", true},
                                         TsqlCase{"PasswordWhereNoneIsSet", "nopass", "x", "7.4", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ServerFixture, TsqlBatchIsLoggedExactlyAsTyped) {
    if (!haveTsql())
        KORVANE_SKIP_TIER() << "tsql (freetds-bin) is not installed";
    startServer();
    const std::string output = runTsql(port(), "demo", kPassword, "7.4", "select @@version\ngo\n");
    ASSERT_NE(output.find("(1 row affected)"), std::string::npos) << output;
    const std::string log = batchLog_.str();
    EXPECT_NE(log.find(": \"select @@version\\n\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.rfind("batch 51: ", 0), 0u) << log;
}

} // namespace
} // namespace korvane::devserver::test
