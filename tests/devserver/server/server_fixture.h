// An in-process devserver on a free port with a fresh data directory, and a raw TDS client
// that speaks bytes through the codec, for the cases real clients will not produce on demand.
#pragma once

#include "server/server.h"
#include "tds/bytes.h"
#include "tds/packet.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace korvane::devserver::test {

inline constexpr const char* kPassword = "Secr3t!";

// LOGIN7 as tsql 1.3.17 sends it with TDS 7.4 (user demo, password Secr3t!).
inline tds::Bytes capturedLogin7(uint32_t packetSize = 4096) {
    static const char* const hex =
        "c700000004000074001000000683f2f8ed25000000000000e003001888ffffff360400005e000200620004006a0007007800"
        "0400800009009200040096000b00ac000a00c000000002fc00000001c0000000c0000000c00000000000000076006d006400"
        "65006d006f0090a5f3a593a582a596a5e2a5b7a55400530051004c003100320037002e0030002e0030002e003100c0000000"
        "5400440053002d004c00690062007200610072007900750073005f0065006e0067006c006900730068000a0100000001ff";
    tds::Bytes b;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    for (int i = 0; i < 4; ++i) // PacketSize, little-endian at offset 8
        b[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(packetSize >> (8 * i));
    return b;
}

class RawClient {
  public:
    struct Reply {
        uint16_t spid = 0;
        size_t packets = 0;
        size_t largestPacket = 0;
        tds::Bytes payload;
    };

    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Only a guard against a hung test, never an assertion about speed.
        timeval guard{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    void sendRaw(tds::ByteView bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // The message in packets of the size agreed at login (or the given one).
    tds::Bytes packets(uint8_t type, tds::ByteView payload, uint8_t extraStatus = 0, size_t packetSize = 0) {
        if (packetSize == 0)
            packetSize = packetSize_;
        tds::Bytes b = tds::splitIntoPackets(type, payload, packetSize, 0);
        // The last packet's header starts at the last multiple of packetSize.
        const size_t last = (b.size() - 1) / packetSize * packetSize;
        b[last + 1] |= extraStatus;
        return b;
    }
    void sendMessage(uint8_t type, tds::ByteView payload, uint8_t extraStatus = 0) {
        sendRaw(packets(type, payload, extraStatus));
    }

    // Reads packets up to EOM; nothing when the server closed the connection.
    std::optional<Reply> read() {
        Reply reply;
        for (;;) {
            uint8_t header[8];
            if (!readExactly(header, 8))
                return std::nullopt;
            const tds::PacketHeader h = tds::decodeHeader(header);
            EXPECT_EQ(h.type, tds::kTabularResult);
            EXPECT_GE(h.length, 8);
            tds::Bytes body(h.length - 8u);
            if (!readExactly(body.data(), body.size()))
                return std::nullopt;
            reply.payload.insert(reply.payload.end(), body.begin(), body.end());
            reply.spid = h.spid;
            ++reply.packets;
            reply.largestPacket = std::max<size_t>(reply.largestPacket, h.length);
            if (h.status & tds::kStatusEom)
                return reply;
        }
    }

    // True when the server closed (or reset) the connection without sending anything more.
    bool closedByServer() {
        uint8_t b;
        return ::recv(fd_, &b, 1, 0) <= 0;
    }

    // PRELOGIN (empty option list) then the captured LOGIN7; returns the login reply.
    std::optional<Reply> login(uint32_t packetSize = 4096) {
        sendMessage(tds::kPrelogin, tds::Bytes{0xFF});
        if (!read())
            return std::nullopt;
        sendMessage(tds::kLogin7, capturedLogin7(packetSize));
        if (packetSize >= 512 && packetSize <= 32767)
            packetSize_ = packetSize;
        return read();
    }

  private:
    bool readExactly(uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t got = ::recv(fd_, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    size_t packetSize_ = 4096;
};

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
        std::string dir = (std::filesystem::temp_directory_path() / "korvane-devserver-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        dataDir_ = dir;
        ServerOptions options;
        options.port = 0;
        options.dataDir = dataDir_ / "data";
        options.logins = {{u"demo", u"Secr3t!"}, {u"nopass", u""}};
        options.batchLog = &batchLog_;
        options.diagnostics = &std::cerr;
        options.batchDelay = delay;
        server_ = std::make_unique<Server>(options);
        server_->start();
    }

    uint16_t port() const { return server_->port(); }

    std::filesystem::path dataDir_;
    std::ostringstream batchLog_; // read only once the clients that write it are done
    std::unique_ptr<Server> server_;
};

} // namespace korvane::devserver::test
