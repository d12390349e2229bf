// The devserver against peers that do not play by the rules: garbage and impossible lengths
// are refused without an answer, a client that stops half-way holds its session until it
// closes and no longer, and 200 sessions attaching, detaching and racing for one name leave
// a catalog that agrees with what each of them was told, before and after a restart.
#include "engine/dbfile.h"
#include "engine/engine.h"
#include "raw_tds.h"
#include "server/server.h"
#include "tds/packet.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace korvane::fuzz {
namespace {

namespace fs = std::filesystem;
using devserver::tds::Bytes;
using devserver::test::capturedLogin7;
using devserver::test::RawTdsClient;
using devserver::test::Reply;

std::u16string u16(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

std::string u8(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

Bytes packet(uint8_t type, uint8_t status, uint16_t length, const Bytes& body = {}) {
    Bytes b = {type, status, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0, 1, 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes framed(uint8_t type, const Bytes& payload) {
    return devserver::tds::splitIntoPackets(type, payload, devserver::tds::kDefaultPacketSize, 0);
}

const Bytes kPrelogin = framed(devserver::tds::kPrelogin, Bytes{0xFF});

class HostilePeer : public testing::Test {
  protected:
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "korvane-hostile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        root_ = dir;
        files_ = root_ / "files";
        fs::create_directories(files_);
        start();
    }
    void TearDown() override {
        server_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void start() {
        server_.reset();
        devserver::ServerOptions options;
        options.port = 0;
        options.dataDir = root_ / "data";
        options.logins = {{u"demo", u"Secr3t!"}};
        options.diagnostics = &diagnostics_;
        server_ = std::make_unique<devserver::Server>(options);
        server_->start();
    }

    uint16_t port() const { return server_->port(); }

    std::u16string file(const std::string& name) const { return u16((files_ / name).string()); }

    // The program's guarded attach batch for NAME.mdf and NAME_log.ldf in the files folder.
    std::u16string attachBatch(const std::string& name) const {
        const std::u16string n = u16(name);
        return u"If Not(exists(Select name from sysdatabases where name='" + n +
               u"')) EXEC sp_attach_db @dbname = '" + n + u"',@filename1 = '" + file(name + ".mdf") +
               u"',@filename2 = '" + file(name + "_log.ldf") + u"'";
    }

    std::vector<std::vector<std::u16string>> listed() {
        RawTdsClient c(port());
        EXPECT_TRUE(c.loginAcknowledged());
        const auto reply = c.run(u"select name,FileName from sysdatabases order by name");
        EXPECT_TRUE(reply && reply->succeeded());
        return reply ? reply->rows : std::vector<std::vector<std::u16string>>{};
    }

    // A working client can still log in and run a batch.
    void expectServing() {
        RawTdsClient good(port());
        ASSERT_TRUE(good.loginAcknowledged());
        const auto reply = good.run(u"select @@version");
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->succeeded());
    }

    fs::path root_;
    fs::path files_;
    std::ostringstream diagnostics_;
    std::unique_ptr<devserver::Server> server_;
};

// Byte streams no client sends. Each is refused: at most the PRELOGIN before it is answered,
// never a LOGINACK, then the connection is closed and the server serves the next client.
struct Hostile {
    const char* name;
    Bytes bytes;
    size_t answersBeforeClose;
};

void PrintTo(const Hostile& row, std::ostream* os) {
    *os << row.name;
}

struct Patch {
    size_t at;
    Bytes bytes;
};

Bytes login7With(std::initializer_list<Patch> patches) {
    Bytes l = capturedLogin7();
    for (const Patch& p : patches)
        std::copy(p.bytes.begin(), p.bytes.end(), l.begin() + static_cast<std::ptrdiff_t>(p.at));
    return framed(devserver::tds::kLogin7, l);
}

class Refused : public HostilePeer, public testing::WithParamInterface<Hostile> {};

TEST_P(Refused, ClosedWithoutALoginAndTheServerCarriesOn) {
    RawTdsClient bad(port());
    ASSERT_TRUE(bad.connected());
    bad.sendRaw(GetParam().bytes);
    // The only answer allowed is the PRELOGIN reply, so counting them rules out a LOGINACK.
    size_t answers = 0;
    while (bad.readMessage())
        ++answers;
    EXPECT_EQ(answers, GetParam().answersBeforeClose);
    EXPECT_TRUE(bad.closedByServer());
    expectServing();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Refused,
    testing::Values(
        // Lengths over the largest packet (32767) before any size was agreed.
        Hostile{"LengthFFFF", packet(0x12, 0x01, 0xFFFF), 0},
        Hostile{"LengthJustOverTheLargestPacket", packet(0x12, 0x01, 0x8000), 0},
        Hostile{"UnknownPacketType", packet(0x00, 0x01, 8), 0},
        Hostile{"UnknownStatusBits", packet(0x12, 0x41, 9, {0xFF}), 0},
        Hostile{"TypeChangesInsideAMessage",
                cat({packet(0x12, 0x00, 9, {0x00}), framed(0x10, capturedLogin7())}), 0},
        // Garbage before PRELOGIN: zeros, and a TLS ClientHello from a client expecting TLS first.
        Hostile{"ZerosBeforePrelogin", cat({Bytes(16, 0x00), kPrelogin}), 0},
        Hostile{"TlsHelloBeforePrelogin",
                cat({Bytes{0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xFC}, kPrelogin}), 0},
        // LOGIN7 whose lengths point outside it, after a proper PRELOGIN.
        Hostile{"Login7LengthFieldFFFFFFFF", cat({kPrelogin, login7With({{0, {0xFF, 0xFF, 0xFF, 0xFF}}})}),
                1},
        Hostile{"Login7SspiLongPastTheEnd",
                // cbSSPI 0xFFFF defers to cbSSPILong, here 256 bytes past a 199-byte message.
                cat({kPrelogin, login7With({{80, {0xFF, 0xFF}}, {90, {0x00, 0x01, 0x00, 0x00}}})}), 1},
        Hostile{"Login7CutInsideItsFixedPart",
                cat({kPrelogin, framed(0x10,
                                       [] {
                                           Bytes l = capturedLogin7();
                                           l.resize(40);
                                           return l;
                                       }())}),
                1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(HostilePeer, AMessageThatNeverEndsIsCutOffInsteadOfBuffered) {
    // Full-size packets without EOM: the server must give up once the message passes its
    // limit (16 MiB), not keep every byte.
    RawTdsClient flood(port());
    const Bytes body(devserver::tds::kMaxPacketSize - devserver::tds::kHeaderSize, 0x00);
    const Bytes p = packet(devserver::tds::kPrelogin, 0x00, devserver::tds::kMaxPacketSize, body);
    size_t sent = 0;
    while (sent < (32u << 20) && flood.sendRaw(p))
        sent += body.size();
    EXPECT_TRUE(flood.closedByServer());
    EXPECT_NE(diagnostics_.str().find("message exceeds"), std::string::npos) << diagnostics_.str();
    expectServing();
}

// Brackets and IFs nest by recursion in the parser; nested deep enough they once took the
// session thread's stack, and the whole server with it.
TEST_F(HostilePeer, BatchesNestedTooDeeplyAreRefusedWith191AndTheSessionGoesOn) {
    const size_t depth = 200000;
    const std::u16string brackets = u"if" + std::u16string(depth, u'(') + u"exists(select 1)" +
                                    std::u16string(depth, u')') + u" select 1";
    std::u16string ifs;
    for (size_t i = 0; i < depth / 4; ++i)
        ifs += u"if exists(select 1) ";
    ifs += u"select 1";
    RawTdsClient c(port());
    ASSERT_TRUE(c.loginAcknowledged());
    for (const auto& sql : {brackets, ifs}) {
        const auto reply = c.run(sql);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->errors, std::vector<int32_t>{191});
    }
    const auto after = c.run(u"if (((exists(select 1)))) select 1");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->succeeded());
}

// A logged-in client using a database sends part of a request and stops. The session waits
// for it (the database stays in use) until the client closes; then the database is free.
struct Stalled {
    const char* name;
    size_t keep; // bytes of the batch's packets actually sent
    bool dropEom;
};

void PrintTo(const Stalled& row, std::ostream* os) {
    *os << row.name;
}

class HalfSent : public HostilePeer, public testing::WithParamInterface<Stalled> {};

TEST_P(HalfSent, HoldsTheSessionUntilTheClientCloses) {
    devserver::createFilePair(u"Sales", files_);
    RawTdsClient admin(port());
    ASSERT_TRUE(admin.loginAcknowledged());
    ASSERT_TRUE(admin.run(attachBatch("Sales"))->succeeded());

    auto stalled = std::make_unique<RawTdsClient>(port());
    ASSERT_TRUE(stalled->loginAcknowledged());
    ASSERT_TRUE(stalled->run(u"use Sales")->succeeded());
    Bytes request = framed(devserver::tds::kSqlBatch,
                           devserver::tds::encodeSqlBatch(u"select db_name()", devserver::tds::kTds74));
    if (GetParam().dropEom)
        request[1] = 0x00;
    request.resize(std::min(request.size(), GetParam().keep));
    ASSERT_TRUE(stalled->sendRaw(request));

    // Served while the other waits, and told the database is still in use.
    const auto inUse = admin.run(u"EXEC sp_detach_db 'Sales'");
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->errors, std::vector<int32_t>{3703});

    stalled.reset(); // the client closes mid-request
    // The session ends on its own thread; wait for the release, with a guard against a hang.
    std::vector<int32_t> errors = {3703};
    for (int attempt = 0; attempt < 600 && errors == std::vector<int32_t>{3703}; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto reply = admin.run(u"EXEC sp_detach_db 'Sales'");
        ASSERT_TRUE(reply);
        errors = reply->errors;
    }
    EXPECT_TRUE(errors.empty()) << "the database was never released";
}

INSTANTIATE_TEST_SUITE_P(Requests, HalfSent,
                         testing::Values(Stalled{"HalfAHeader", 5, false},
                                         Stalled{"HeaderAndHalfTheBody", 30, false},
                                         Stalled{"WholePacketWithoutEom", SIZE_MAX, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// 200 sessions at once, each attaching its own database, using it, detaching it and (every
// other one) attaching it again; then all of them attach one name at the same moment.
TEST_F(HostilePeer, TwoHundredSessionsAttachDetachAndRaceForOneName) {
    constexpr int kSessions = 200;
    for (int i = 0; i < kSessions; ++i)
        devserver::createFilePair(u16("Db" + std::to_string(i)), files_);
    devserver::createFilePair(u"Race", files_);
    const std::u16string race = u"EXEC sp_attach_db @dbname = N'Race',@filename1 = N'" + file("Race.mdf") +
                                u"',@filename2 = N'" + file("Race_log.ldf") + u"'";

    struct Outcome {
        bool loggedIn = false;
        std::vector<std::vector<int32_t>> steps; // the errors of each batch, in order
        std::vector<int32_t> raceErrors = {-1};
    };
    std::vector<Outcome> outcomes(kSessions);
    std::vector<std::unique_ptr<RawTdsClient>> clients;
    for (int i = 0; i < kSessions; ++i)
        clients.push_back(std::make_unique<RawTdsClient>(port()));
    std::latch ready(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            RawTdsClient& c = *clients[static_cast<size_t>(i)];
            Outcome& out = outcomes[static_cast<size_t>(i)];
            out.loggedIn = c.loginAcknowledged();
            const std::string name = "Db" + std::to_string(i);
            std::vector<std::u16string> batches = {attachBatch(name), u"use " + u16(name), u"use master",
                                                   u"EXEC sp_detach_db '" + u16(name) + u"'"};
            if (i % 2 == 0)
                batches.push_back(attachBatch(name));
            for (const auto& sql : batches) {
                const auto reply = out.loggedIn ? c.run(sql) : std::nullopt;
                out.steps.push_back(reply ? reply->errors : std::vector<int32_t>{-1});
            }
            ready.arrive_and_wait();
            if (const auto reply = out.loggedIn ? c.run(race) : std::nullopt)
                out.raceErrors = reply->errors;
            c.close();
        });
    }
    for (auto& t : threads)
        t.join();

    int winners = 0;
    std::map<std::vector<int32_t>, int> losers;
    for (int i = 0; i < kSessions; ++i) {
        const Outcome& out = outcomes[static_cast<size_t>(i)];
        ASSERT_TRUE(out.loggedIn) << "session " << i;
        for (const auto& errors : out.steps)
            EXPECT_TRUE(errors.empty()) << "session " << i << " got error " << errors.front();
        if (out.raceErrors.empty())
            ++winners;
        else
            ++losers[out.raceErrors];
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(losers, (std::map<std::vector<int32_t>, int>{{{1801}, kSessions - 1}}));

    // The catalog holds exactly what the sessions were told, and still does after a restart.
    std::vector<std::vector<std::u16string>> expected = {
        {u"master"}, {u"model"}, {u"msdb"}, {u"Race", file("Race.mdf")}, {u"tempdb"}};
    for (int i = 0; i < kSessions; i += 2)
        expected.push_back({u16("Db" + std::to_string(i)), file("Db" + std::to_string(i) + ".mdf")});
    const auto before = listed();
    // System databases by name; attached ones by name and the file name they were given.
    auto userRows = [&](const std::vector<std::vector<std::u16string>>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            const std::string n = u8(row.at(0));
            if (n == "master" || n == "model" || n == "msdb" || n == "tempdb")
                out.push_back(n);
            else
                out.push_back(n + "|" + u8(row.at(1)));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(userRows(before), userRows(expected));
    start();
    EXPECT_EQ(userRows(listed()), userRows(expected));
}

} // namespace
} // namespace korvane::fuzz
