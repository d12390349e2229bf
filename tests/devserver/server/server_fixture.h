// An in-process devserver on a free port with a fresh data directory, for the raw TDS client
// (raw_tds.h) and the real clients to talk to.
#pragma once

#include "raw_tds.h"
#include "server/server.h"
#include "tds/bytes.h"
#include "tds/packet.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace korvane::devserver::test {

// The DONE status of a token stream's last token (every reply ends with a 13-byte DONE at 7.4).
inline uint16_t finalDoneStatus(const tds::Bytes& payload) {
    if (payload.size() < 13 || payload[payload.size() - 13] != 0xFD)
        return 0xFFFF;
    return static_cast<uint16_t>(payload[payload.size() - 12] | (payload[payload.size() - 11] << 8));
}

inline bool contains(const tds::Bytes& haystack, const tds::Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class ServerFixture : public testing::Test {
  protected:
    void TearDown() override {
        if (server_)
            server_->stop();
        if (!dataDir_.empty())
            std::filesystem::remove_all(dataDir_);
    }

    void startServer(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        ServerOptions options = freshOptions();
        options.batchDelay = delay;
        start(options);
    }

    // A free port, a fresh data directory, the two logins and the batch log; a test changes
    // what it needs before start().
    ServerOptions freshOptions() {
        std::string dir = (std::filesystem::temp_directory_path() / "korvane-devserver-test-XXXXXX").string();
        EXPECT_NE(::mkdtemp(dir.data()), nullptr);
        dataDir_ = dir;
        ServerOptions options;
        options.port = 0;
        options.dataDir = dataDir_ / "data";
        options.logins = {{u"demo", u"Secr3t!"}, {u"nopass", u""}};
        options.batchLog = &batchLog_;
        options.diagnostics = &std::cerr;
        return options;
    }
    void start(const ServerOptions& options) {
        server_ = std::make_unique<Server>(options);
        server_->start();
    }

    uint16_t port() const { return server_->port(); }

    std::filesystem::path dataDir_;
    std::ostringstream batchLog_; // read only once the clients that write it are done
    std::unique_ptr<Server> server_;
};

} // namespace korvane::devserver::test
