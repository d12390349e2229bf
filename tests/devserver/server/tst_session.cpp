// Sessions over raw sockets: attention, the ignore bit, garbage and half-sent packets,
// packet size negotiation, many sessions at once, and stopping with clients connected.
#include "server_fixture.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"
#include "tds/token_done.h"

#include <set>

namespace korvane::devserver::test {
namespace {

using tds::Bytes;

Bytes batch(std::u16string_view text) {
    return tds::encodeSqlBatch(text, tds::kTds74);
}

const Bytes kFinalDone = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kAttentionAck = {0xFD, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

using Sessions = ServerFixture;

TEST_F(Sessions, LoginAnswersWithLoginAckAndASpidInTheHeader) {
    startServer();
    RawTdsClient c(port());
    const auto reply = c.login();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(contains(reply->payload, {0xAD}));
    EXPECT_EQ(finalDoneStatus(reply->payload), 0);
    EXPECT_GE(reply->spid, 51);
}

TEST_F(Sessions, AttentionDuringASlowBatchEndsTheResponseThenAcknowledgesSeparately) {
    startServer(std::chrono::minutes(10)); // the attention, not the delay, ends the wait
    RawTdsClient c(port());
    ASSERT_TRUE(c.login());
    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select @@version")));
    EXPECT_TRUE(c.sendMessage(tds::kAttention, {}));
    const auto first = c.read();
    const auto second = c.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->payload, kFinalDone);     // the cancelled batch ran nothing
    EXPECT_EQ(second->payload, kAttentionAck); // a message of its own
}

TEST_F(Sessions, AttentionAfterTheAnswerIsStillAcknowledgedAndTheSessionGoesOn) {
    startServer();
    RawTdsClient c(port());
    ASSERT_TRUE(c.login());
    EXPECT_TRUE(c.sendRaw([&] {
        Bytes both = c.packets(tds::kSqlBatch, batch(u"select @@version"));
        const Bytes attention = c.packets(tds::kAttention, {});
        both.insert(both.end(), attention.begin(), attention.end());
        return both;
    }()));
    const auto answer = c.read();
    const auto ack = c.read();
    ASSERT_TRUE(answer && ack);
    EXPECT_TRUE(contains(answer->payload, {0x81})); // the row set was sent in full
    EXPECT_EQ(finalDoneStatus(answer->payload) & tds::kDoneMore, 0);
    EXPECT_EQ(ack->payload, kAttentionAck);

    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select @@version")));
    const auto again = c.read();
    ASSERT_TRUE(again);
    EXPECT_TRUE(contains(again->payload, {0x81}));
}

// A client's cancel shows in the batch log after the batch it cancels, whether it came while
// the batch waited or after its answer.
class AttentionLog : public ServerFixture, public testing::WithParamInterface<bool> {};

TEST_P(AttentionLog, FollowsTheBatchItCancels) {
    const bool whileWaiting = GetParam();
    startServer(whileWaiting ? std::chrono::milliseconds(std::chrono::minutes(10))
                             : std::chrono::milliseconds(0));
    RawTdsClient c(port());
    const auto login = c.login();
    ASSERT_TRUE(login);
    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select @@version")));
    if (!whileWaiting) {
        ASSERT_TRUE(c.read());
    }
    EXPECT_TRUE(c.sendMessage(tds::kAttention, {}));
    if (whileWaiting) {
        ASSERT_TRUE(c.read()); // the cancelled batch's empty answer
    }
    const auto ack = c.read();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload, kAttentionAck);
    const std::string spid = std::to_string(login->spid);
    EXPECT_EQ(batchLog_.str(), "batch " + spid + ": \"select @@version\"\nattention " + spid + "\n");
}

INSTANTIATE_TEST_SUITE_P(Sessions, AttentionLog, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("WhileTheBatchWaits")
                                                : std::string("AfterTheAnswer");
                         });

TEST_F(Sessions, IgnoredRequestIsNotRunAndGetsDoneError) {
    startServer();
    RawTdsClient c(port());
    ASSERT_TRUE(c.login());
    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select 'ignored'"), tds::kStatusIgnore));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, (Bytes{0xFD, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select @@version")));
    ASSERT_TRUE(c.read());
    EXPECT_EQ(batchLog_.str().find("ignored"), std::string::npos);
}

TEST_F(Sessions, BatchesAreLoggedOneLineEachAndLoginsNever) {
    startServer();
    RawTdsClient c(port());
    ASSERT_TRUE(c.login());
    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select @@version\n-- \"two\" lines")));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(batchLog_.str(),
              "batch " + std::to_string(reply->spid) + ": \"select @@version\\n-- \\\"two\\\" lines\"\n");
    EXPECT_EQ(batchLog_.str().find(kPassword), std::string::npos);
}

struct PacketSizeCase {
    const char* name;
    uint32_t asked;
    std::u16string granted;
};

void PrintTo(const PacketSizeCase& row, std::ostream* os) {
    *os << row.name;
}

class PacketSize : public ServerFixture, public testing::WithParamInterface<PacketSizeCase> {};

TEST_P(PacketSize, GrantedInTheLoginResponse) {
    startServer();
    RawTdsClient c(port());
    const auto reply = c.login(GetParam().asked);
    ASSERT_TRUE(reply);
    Bytes envChange = {0xE3, static_cast<uint8_t>(1 + 1 + 2 * GetParam().granted.size() + 1 + 8), 0x00, 0x04,
                       static_cast<uint8_t>(GetParam().granted.size())};
    tds::ByteWriter(envChange).ucs2(GetParam().granted);
    EXPECT_TRUE(contains(reply->payload, envChange));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketSize,
    testing::Values(PacketSizeCase{"AsAsked", 8192, u"8192"}, PacketSizeCase{"Smallest", 512, u"512"},
                    PacketSizeCase{"Largest", 32767, u"32767"}, PacketSizeCase{"TooSmall", 511, u"4096"},
                    PacketSizeCase{"TooLarge", 32768, u"4096"}, PacketSizeCase{"Zero", 0, u"4096"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Sessions, RepliesAreSplitAtTheNegotiatedSizeAndLargerClientPacketsRefused) {
    startServer();
    RawTdsClient c(port());
    ASSERT_TRUE(c.login(512));
    // A 1000-character literal comes back as a 2000-byte value: several packets each way.
    const std::u16string literal(1000, u'x');
    EXPECT_TRUE(c.sendMessage(tds::kSqlBatch, batch(u"select N'" + literal + u"'")));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_GT(reply->packets, 4u);
    EXPECT_LE(reply->largestPacket, 512u);
    tds::Bytes value;
    tds::ByteWriter(value).ucs2(literal);
    EXPECT_TRUE(contains(reply->payload, value));
    // The client now sends a 600-byte packet: over the size it agreed to.
    EXPECT_TRUE(c.sendRaw(c.packets(tds::kSqlBatch, batch(std::u16string(280, u'y')), 0, 4096)));
    EXPECT_TRUE(c.closedByServer());
}

struct Garbage {
    const char* name;
    Bytes bytes;
};

void PrintTo(const Garbage& row, std::ostream* os) {
    *os << row.name;
}

class GarbageCloses : public ServerFixture, public testing::WithParamInterface<Garbage> {};

TEST_P(GarbageCloses, TheConnectionAndTheServerCarriesOn) {
    startServer();
    {
        RawTdsClient bad(port());
        EXPECT_TRUE(bad.sendRaw(GetParam().bytes));
        EXPECT_TRUE(bad.closedByServer());
    }
    RawTdsClient good(port());
    ASSERT_TRUE(good.login());
}

const Bytes kHttp = {'G', 'E', 'T', ' ', '/', ' ',  'H',  'T',  'T',
                     'P', '/', '1', '.', '1', '\r', '\n', '\r', '\n'};

INSTANTIATE_TEST_SUITE_P(
    Cases, GarbageCloses,
    testing::Values(Garbage{"Http", kHttp},
                    Garbage{"LengthBelowHeader", {0x12, 0x01, 0x00, 0x04, 0, 0, 0, 0}},
                    Garbage{"BatchBeforeLogin",
                            tds::splitIntoPackets(tds::kSqlBatch, batch(u"select 1"), 4096, 0)},
                    Garbage{"PreloginWithoutTerminator",
                            tds::splitIntoPackets(tds::kPrelogin, Bytes{0x00, 0x00}, 4096, 0)},
                    Garbage{"Login7PointingOutside",
                            [] {
                                Bytes l = capturedLogin7();
                                l[42] = 0xFF; // cchUserName
                                return tds::splitIntoPackets(tds::kLogin7, l, 4096, 0);
                            }()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Sessions, AClientThatSendsHalfAPacketAndStopsDisturbsNoOne) {
    startServer();
    RawTdsClient stalled(port());
    const Bytes prelogin = tds::splitIntoPackets(tds::kPrelogin, Bytes{0xFF}, 4096, 0);
    EXPECT_TRUE(stalled.sendRaw(tds::ByteView(prelogin).first(5)));

    RawTdsClient other(port());
    ASSERT_TRUE(other.login());
    EXPECT_TRUE(other.sendMessage(tds::kSqlBatch, batch(u"select @@version")));
    ASSERT_TRUE(other.read());
    // The stalled client is still connected when the fixture stops the server: stop() must
    // not wait for it.
}

TEST_F(Sessions, TwoHundredSessionsAtOnce) {
    startServer();
    std::vector<std::unique_ptr<RawTdsClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<RawTdsClient>(port()));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->login()) << "session " << i;
    }
    for (auto& c : clients)
        EXPECT_TRUE(c->sendMessage(tds::kSqlBatch, batch(u"select @@version")));
    std::set<uint16_t> spids;
    for (auto& c : clients) {
        const auto reply = c->read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(finalDoneStatus(reply->payload) & tds::kDoneError, 0);
        spids.insert(reply->spid);
    }
    EXPECT_EQ(spids.size(), 200u);
}

TEST_F(Sessions, StopClosesConnectedClients) {
    startServer(std::chrono::minutes(10));
    RawTdsClient waiting(port());
    ASSERT_TRUE(waiting.login());
    EXPECT_TRUE(waiting.sendMessage(tds::kSqlBatch, batch(u"select @@version"))); // held by the delay
    RawTdsClient idle(port());
    ASSERT_TRUE(idle.login());
    server_->stop();
    EXPECT_FALSE(waiting.read());
    EXPECT_TRUE(idle.closedByServer());
}

} // namespace
} // namespace korvane::devserver::test
