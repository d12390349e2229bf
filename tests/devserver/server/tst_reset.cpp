// A pooled client's reset bit (and sp_reset_connection called by name) over raw sockets: the
// answer opens with the reset acknowledgement, SET options, the transaction, prepared
// statements and the database go back to their login values, and a reset that keeps the
// transaction keeps it.
#include "server_fixture.h"
#include "tds/rpc_request.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"
#include "tds/token_done.h"

namespace korvane::devserver::test {
namespace {

using tds::Bytes;

// ENVCHANGE type 18 with empty new and old values.
const Bytes kResetAck = {0xE3, 0x03, 0x00, 0x12, 0x00, 0x00};

// What a session shows of its state, one row.
const std::u16string kShowState =
    u"select @@options, @@textsize, @@datefirst, @@lock_timeout, @@trancount, db_name()";
// Changes every part of it and opens a transaction (the state is echoed by the same query).
const std::u16string kChangeState =
    u"set nocount on; set textsize 100; set datefirst 3; set lock_timeout 50; "
    u"use tempdb; begin transaction";

Bytes batch(std::u16string_view text, uint64_t descriptor = 0) {
    return tds::encodeSqlBatch(text, tds::kTds74, descriptor);
}

// The 8-byte descriptor of the first ENVCHANGE of the given transaction type in a reply.
std::optional<uint64_t> transactionEnvChange(const Bytes& payload, uint8_t type) {
    // Begin: E3 0B 00 08 08 <descriptor> 00; commit and rollback: E3 0B 00 type 00 08 <descriptor>.
    const Bytes head =
        type == 8 ? Bytes{0xE3, 0x0B, 0x00, 0x08, 0x08} : Bytes{0xE3, 0x0B, 0x00, type, 0x00, 0x08};
    const auto at = std::search(payload.begin(), payload.end(), head.begin(), head.end());
    if (payload.end() - at < static_cast<std::ptrdiff_t>(head.size() + 8))
        return std::nullopt;
    uint64_t descriptor = 0;
    for (int i = 7; i >= 0; --i)
        descriptor = (descriptor << 8) | *(at + static_cast<std::ptrdiff_t>(head.size()) + i);
    return descriptor;
}

bool startsWith(const Bytes& payload, const Bytes& prefix) {
    return payload.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), payload.begin());
}

// The ENVCHANGE (type 1) that names the given database as the new one, as UCS-2.
Bytes databaseEnvChangeTo(std::string_view name) {
    Bytes b = {0x01, static_cast<uint8_t>(name.size())};
    for (const char c : name) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

class Reset : public ServerFixture {
  protected:
    // A logged-in client with the state of a fresh login recorded, then changed by kChangeState
    // (its transaction's descriptor in descriptor_).
    void SetUp() override {
        startServer();
        client_ = std::make_unique<RawTdsClient>(port());
        ASSERT_TRUE(client_->login());
        const auto fresh = client_->run(kShowState);
        ASSERT_TRUE(fresh && fresh->succeeded());
        ASSERT_EQ(fresh->rows.size(), 1u);
        atLogin_ = fresh->rows[0];
        ASSERT_TRUE(client_->sendMessage(tds::kSqlBatch, batch(kChangeState)));
        const auto changed = client_->read();
        ASSERT_TRUE(changed);
        ASSERT_EQ(readTokens(changed->payload).errors, std::vector<int32_t>{});
        const auto begun = transactionEnvChange(changed->payload, 8);
        ASSERT_TRUE(begun);
        descriptor_ = *begun;
        const auto state = client_->run(kShowState);
        ASSERT_TRUE(state && state->succeeded());
        changed_ = state->rows.at(0);
        ASSERT_NE(changed_, atLogin_);
    }

    RawTdsClient& client() { return *client_; }

    std::unique_ptr<RawTdsClient> client_;
    std::vector<std::u16string> atLogin_;
    std::vector<std::u16string> changed_;
    uint64_t descriptor_ = 0;
};

TEST_F(Reset, RestoresTheLoginStateAndRollsBackBeforeTheRequestRuns) {
    // Written while the transaction was open, so it still names it.
    ASSERT_TRUE(
        client().sendMessage(tds::kSqlBatch, batch(kShowState, descriptor_), tds::kStatusResetConnection));
    const auto reply = client().read();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(startsWith(reply->payload, kResetAck));
    EXPECT_EQ(transactionEnvChange(reply->payload, 10), descriptor_); // the client drops the descriptor
    EXPECT_TRUE(contains(reply->payload, databaseEnvChangeTo("master")));
    const Reply tokens = readTokens(reply->payload);
    EXPECT_EQ(tokens.errors, std::vector<int32_t>{});
    EXPECT_EQ(tokens.rows, (std::vector<std::vector<std::u16string>>{atLogin_}));

    // The transaction is gone for good: naming it now is an error.
    ASSERT_TRUE(client().sendMessage(tds::kSqlBatch, batch(u"select 1", descriptor_)));
    const auto stale = client().read();
    ASSERT_TRUE(stale);
    EXPECT_EQ(readTokens(stale->payload).errors, std::vector<int32_t>{3971});
}

TEST_F(Reset, KeepingTheTransactionResetsTheRestOnly) {
    ASSERT_TRUE(client().sendMessage(tds::kSqlBatch, batch(kShowState, descriptor_),
                                     tds::kStatusResetConnectionSkipTran));
    const auto reply = client().read();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(startsWith(reply->payload, kResetAck));
    EXPECT_FALSE(transactionEnvChange(reply->payload, 10));
    std::vector<std::u16string> expected = atLogin_;
    expected[4] = u"1"; // @@TRANCOUNT
    EXPECT_EQ(readTokens(reply->payload).rows, (std::vector<std::vector<std::u16string>>{expected}));

    ASSERT_TRUE(client().sendMessage(tds::kSqlBatch, batch(u"commit", descriptor_)));
    const auto commit = client().read();
    ASSERT_TRUE(commit);
    EXPECT_EQ(transactionEnvChange(commit->payload, 9), descriptor_);
}

// The kind of reset is read from the first packet too: a request of several packets asking to
// keep its transaction keeps it.
TEST_F(Reset, KeepingTheTransactionCountsOnTheFirstPacketOfALongRequest) {
    const std::u16string text = kShowState + u" --" + std::u16string(600, u'x');
    Bytes bytes = client().packets(tds::kSqlBatch, batch(text, descriptor_), 0, 512);
    ASSERT_GT(bytes.size(), 1024u);
    bytes[1] |= tds::kStatusResetConnectionSkipTran;
    ASSERT_TRUE(client().sendRaw(bytes));
    const auto reply = client().read();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(startsWith(reply->payload, kResetAck));
    EXPECT_FALSE(transactionEnvChange(reply->payload, 10));
    std::vector<std::u16string> expected = atLogin_;
    expected[4] = u"1"; // @@TRANCOUNT
    EXPECT_EQ(readTokens(reply->payload).rows, (std::vector<std::vector<std::u16string>>{expected}));
}

// The bit counts on the first packet of a message only; requests without it, and requests the
// client marked to be ignored, leave the session as it is.
struct BitCase {
    const char* name;
    bool onFirstPacket;
    bool onLastPacket;
    bool ignored;
    bool resets;
};

void PrintTo(const BitCase& row, std::ostream* os) {
    *os << row.name;
}

class ResetBit : public Reset, public testing::WithParamInterface<BitCase> {};

TEST_P(ResetBit, CountsOnTheFirstPacketOfARequestThatRuns) {
    const BitCase& row = GetParam();
    // Long enough for three packets of 512 bytes.
    const std::u16string text = kShowState + u" --" + std::u16string(600, u'x');
    Bytes bytes = client().packets(tds::kSqlBatch, batch(text, descriptor_),
                                   static_cast<uint8_t>((row.onLastPacket ? tds::kStatusResetConnection : 0) |
                                                        (row.ignored ? tds::kStatusIgnore : 0)),
                                   512);
    ASSERT_GT(bytes.size(), 1024u);
    if (row.onFirstPacket)
        bytes[1] |= tds::kStatusResetConnection;
    ASSERT_TRUE(client().sendRaw(bytes));
    const auto reply = client().read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(startsWith(reply->payload, kResetAck), row.resets);
    if (row.ignored) {
        EXPECT_EQ(reply->payload, (Bytes{0xFD, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        const auto after = client().run(kShowState);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->rows.at(0), changed_);
        return;
    }
    EXPECT_EQ(readTokens(reply->payload).rows.at(0), row.resets ? atLogin_ : changed_);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ResetBit,
                         testing::Values(BitCase{"FirstPacket", true, false, false, true},
                                         BitCase{"LaterPacketOnly", false, true, false, false},
                                         BitCase{"NoBit", false, false, false, false},
                                         BitCase{"IgnoredRequest", true, false, true, false}),
                         [](const testing::TestParamInfo<BitCase>& param) {
                             return std::string(param.param.name);
                         });

// However a pool asks for the reset (the bit on the next request, or sp_reset_connection
// called by name first, as pools did before the bit), every SET option returns, SET ROWCOUNT
// included: the link's next user gets whole results. sysdatabases has four rows.
struct ResetWay {
    const char* name;
    bool byName;
};

void PrintTo(const ResetWay& way, std::ostream* os) {
    *os << way.name;
}

class ResetWays : public Reset, public testing::WithParamInterface<ResetWay> {};

TEST_P(ResetWays, RestoreEverySetOptionRowCountIncluded) {
    const auto limited = client().run(u"set rowcount 1; select name from sysdatabases");
    ASSERT_TRUE(limited && limited->succeeded());
    ASSERT_EQ(limited->rows.size(), 1u);
    uint8_t status = tds::kStatusResetConnection;
    uint64_t descriptor = descriptor_;
    if (GetParam().byName) {
        ASSERT_TRUE(client().sendMessage(
            tds::kRpc, tds::encodeRpcRequest(0, u"sp_reset_connection", {}, tds::kTds74, descriptor_)));
        const auto reset = client().read();
        ASSERT_TRUE(reset);
        EXPECT_EQ(transactionEnvChange(reset->payload, 10), descriptor_);
        EXPECT_TRUE(contains(reset->payload, databaseEnvChangeTo("master")));
        const Reply tokens = readTokens(reset->payload);
        EXPECT_EQ(tokens.errors, std::vector<int32_t>{});
        EXPECT_EQ(tokens.returnStatuses, std::vector<int32_t>{0});
        status = 0;
        descriptor = 0;
    }
    ASSERT_TRUE(client().sendMessage(
        tds::kSqlBatch, batch(kShowState + u"; select name from sysdatabases", descriptor), status));
    const auto reply = client().read();
    ASSERT_TRUE(reply);
    const Reply tokens = readTokens(reply->payload);
    EXPECT_EQ(tokens.errors, std::vector<int32_t>{});
    ASSERT_EQ(tokens.rows.size(), 5u) << "a row limit survived the reset";
    EXPECT_EQ(tokens.rows[0], atLogin_);
}

INSTANTIATE_TEST_SUITE_P(Ways, ResetWays,
                         testing::Values(ResetWay{"reset_bit", false}, ResetWay{"sp_reset_connection", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Reset, ForgetsPreparedStatementsAndOpensAnRpcAnswerToo) {
    using tds::RpcArgument;
    RpcArgument handle{u"@handle", 0x01, RpcArgument::Type::Int, std::nullopt, std::nullopt};
    RpcArgument params{{}, 0, RpcArgument::Type::NVarChar, std::nullopt, u"@P1 int"};
    RpcArgument statement{{}, 0, RpcArgument::Type::NVarChar, std::nullopt, u"select @P1"};
    ASSERT_TRUE(client().sendMessage(
        tds::kRpc,
        tds::encodeRpcRequest(tds::kSpPrepare, {}, {handle, params, statement}, tds::kTds74, descriptor_)));
    const auto prepared = client().read();
    ASSERT_TRUE(prepared);
    const Reply preparedTokens = readTokens(prepared->payload);
    ASSERT_EQ(preparedTokens.returnValues.size(), 1u);
    const int64_t id =
        std::stoll(std::string(preparedTokens.returnValues[0].begin(), preparedTokens.returnValues[0].end()));

    const std::vector<RpcArgument> run = {{{}, 0, RpcArgument::Type::Int, id, std::nullopt},
                                          {{}, 0, RpcArgument::Type::Int, 7, std::nullopt}};
    ASSERT_TRUE(client().sendMessage(
        tds::kRpc, tds::encodeRpcRequest(tds::kSpExecute, {}, run, tds::kTds74, descriptor_)));
    const auto before = client().read();
    ASSERT_TRUE(before);
    EXPECT_EQ(readTokens(before->payload).rows, (std::vector<std::vector<std::u16string>>{{u"7"}}));

    ASSERT_TRUE(client().sendMessage(
        tds::kRpc, tds::encodeRpcRequest(tds::kSpExecute, {}, run, tds::kTds74, descriptor_),
        tds::kStatusResetConnection));
    const auto after = client().read();
    ASSERT_TRUE(after);
    EXPECT_TRUE(startsWith(after->payload, kResetAck));
    EXPECT_EQ(readTokens(after->payload).errors, std::vector<int32_t>{8179});
}

} // namespace
} // namespace korvane::devserver::test
