// The korvane-devserver executable: its first line, its refusal of an unset password
// variable, and create-files.
#include "server_fixture.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"

#include <cstdio>
#include <regex>
#include <signal.h>
#include <sys/wait.h>

namespace korvane::devserver::test {
namespace {

struct Exe : ServerFixture {
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "korvane-devserver-exe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        dataDir_ = dir;
    }
    std::string exe() const { return KORVANE_DEVSERVER_EXE; }
};

TEST_F(Exe, FirstLineSaysWhereItListensThenItServes) {
    // The shell prints its pid, then becomes the server: that is the process to stop.
    const std::string command = "echo $$; KORVANE_TEST_PW='" + std::string(kPassword) + "' exec " + exe() +
                                " --port 0 --data-dir " + (dataDir_ / "data").string() +
                                " --login demo:KORVANE_TEST_PW --log-batches";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    const pid_t pid = static_cast<pid_t>(std::stol(line));
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::smatch m;
    const std::string first = line;
    ASSERT_TRUE(
        std::regex_match(first, m, std::regex(R"(korvane-devserver listening on 127\.0\.0\.1:(\d+)\n)")))
        << first;
    const auto port = static_cast<uint16_t>(std::stoi(m[1]));
    {
        RawTdsClient c(port);
        ASSERT_TRUE(c.login());
        EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, tds::encodeSqlBatch(u"select @@version", tds::kTds74)));
        ASSERT_TRUE(c.read());
    }
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_STREQ(line, "batch 51: \"select @@version\"\n");
    // Stop it as a user would; it exits cleanly.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Exe, RefusesToStartWhenThePasswordVariableIsUnset) {
    const std::string command = "env -u KORVANE_UNSET_PW " + exe() + " --port 0 --data-dir " +
                                (dataDir_ / "data").string() + " --login demo:KORVANE_UNSET_PW 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(text.find("KORVANE_UNSET_PW is not set"), std::string::npos) << text;
    EXPECT_EQ(text.find("listening"), std::string::npos) << text;
}

// --version prints one line and exits 0 without starting; --help lists it.
TEST_F(Exe, VersionAndHelp) {
    auto output = [&](const std::string& args, int& status) {
        FILE* out = ::popen((exe() + " " + args + " 2>&1").c_str(), "r");
        std::string text;
        char buf[256];
        while (out && std::fgets(buf, sizeof buf, out))
            text += buf;
        status = out ? ::pclose(out) : -1;
        return text;
    };
    int status = 0;
    EXPECT_EQ(output("--version", status), "korvane-devserver 1.0.0.0\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(output("--help", status).find("  --version "), std::string::npos);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Exe, CreateFilesWritesThePair) {
    const auto dir = dataDir_ / "files";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(std::system((exe() + " create-files Sales " + dir.string()).c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "Sales.mdf"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Sales_log.ldf"));
}

} // namespace
} // namespace korvane::devserver::test
