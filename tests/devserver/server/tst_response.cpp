// Whole token streams: the login answers and the mapping of a batch's items to tokens.
#include "hex.h"
#include "server/batch_response.h"
#include "tds/login_response.h"
#include "tds/tds_version.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using devserver::encodeBatchResponse;

using test::hex;

// Walks a token stream the way a client does and names each token (plus status for DONEs),
// so a test states the sequence, not every byte. Only the tokens this server sends are known.
std::vector<std::string> tokenNames(const Bytes& stream, uint32_t version) {
    std::vector<std::string> names;
    ByteReader r(stream);
    const size_t countSize = version >= kTds72 ? 8 : 4;
    auto hex4 = [](unsigned v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", v);
        return std::string(buf);
    };
    size_t columnCount = 0;
    while (!r.atEnd()) {
        const uint8_t token = r.u8();
        switch (token) {
        case 0xE3: { // ENVCHANGE
            const uint16_t len = r.u16le();
            const uint8_t type = r.u8();
            r.skip(len - 1u);
            names.push_back("ENVCHANGE" + std::to_string(type));
            break;
        }
        case 0xAA:
        case 0xAB: {
            const uint16_t len = r.u16le();
            const uint32_t number = r.u32le();
            r.skip(len - 4u);
            names.push_back((token == 0xAA ? "ERROR" : "INFO") + std::to_string(number));
            break;
        }
        case 0xAD:
            r.skip(r.u16le());
            names.push_back("LOGINACK");
            break;
        case 0x79:
            r.skip(4);
            names.push_back("RETURNSTATUS");
            break;
        case 0x81: {
            columnCount = r.u16le();
            for (size_t i = 0; i < columnCount; ++i) {
                r.skip((version >= kTds72 ? 4 : 2) + 2 + 1 + 2 + 5);
                r.skip(r.u8() * 2u);
            }
            names.push_back("COLMETADATA");
            break;
        }
        case 0xD1:
            for (size_t i = 0; i < columnCount; ++i) {
                const uint16_t len = r.u16le();
                if (len != 0xFFFF)
                    r.skip(len);
            }
            names.push_back("ROW");
            break;
        case 0xFD:
        case 0xFE:
        case 0xFF: {
            const uint16_t status = r.u16le();
            r.skip(2);
            uint64_t count = countSize == 8 ? r.u64le() : r.u32le();
            std::string name = token == 0xFD ? "DONE" : token == 0xFE ? "DONEPROC" : "DONEINPROC";
            name += "(" + hex4(status) + (status & 0x10 ? "," + std::to_string(count) : "") + ")";
            names.push_back(name);
            break;
        }
        default:
            ADD_FAILURE() << "unknown token " << int(token);
            return names;
        }
    }
    return names;
}

using Names = std::vector<std::string>;

TEST(LoginSuccess, SequenceAndNegotiatedValues) {
    LoginSuccess login;
    login.tdsVersion = kTds74;
    login.packetSize = 8192;
    login.databaseInfo.error = login.languageInfo.error = false;
    login.databaseInfo.number = 5701;
    login.languageInfo.number = 5703;
    const Bytes b = encodeLoginSuccess(login);
    EXPECT_EQ(tokenNames(b, kTds74), (Names{"ENVCHANGE1", "INFO5701", "ENVCHANGE7", "ENVCHANGE2", "INFO5703",
                                            "LOGINACK", "ENVCHANGE4", "DONE(0000)"}));
    // The LOGINACK carries the negotiated version, big-endian.
    const Bytes ack = hex("AD 3200 01 74000004 14");
    EXPECT_NE(std::search(b.begin(), b.end(), ack.begin(), ack.end()), b.end());
    // The packet size ENVCHANGE says "8192", old "4096".
    const Bytes size = test::cat({hex("E3 1300 04 04"), test::ucs2("8192"), hex("04"), test::ucs2("4096")});
    EXPECT_NE(std::search(b.begin(), b.end(), size.begin(), size.end()), b.end());
}

TEST(LoginFailure, ErrorThenDoneWithErrorBit) {
    MessageToken e;
    e.number = 18456;
    e.severity = 14;
    e.text = u"Login failed for user 'x'.";
    EXPECT_EQ(tokenNames(encodeLoginFailure(e, kTds74), kTds74), (Names{"ERROR18456", "DONE(0002)"}));
}

TEST(OneTokenAnswers, AttentionAndIgnore) {
    EXPECT_EQ(encodeAttentionAck(kTds74), hex("FD 2000 0000 0000000000000000"));
    EXPECT_EQ(encodeIgnoredRequestAnswer(kTds71), hex("FD 0200 0000 00000000"));
}

RowSet twoRows() {
    RowSet rs;
    rs.columns = {{u"name", 128, false}};
    rs.rows = {{u"master"}, {u"tempdb"}};
    return rs;
}

ServerMessage message(int32_t number, uint8_t severity) {
    ServerMessage m;
    m.number = number;
    m.severity = severity;
    m.text = u"t";
    return m;
}

struct MappingCase {
    const char* name;
    BatchResponse response;
    Names expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const MappingCase& row, std::ostream* os) {
    *os << row.name;
}

class BatchMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(BatchMapping, Tokens) {
    const auto& c = GetParam();
    EXPECT_EQ(tokenNames(encodeBatchResponse(c.response, {kTds74, u"S"}), kTds74), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchMapping,
    testing::Values(
        MappingCase{"Empty", {{}, false}, {"DONE(0000)"}},
        MappingCase{"EmptyWithError", {{}, true}, {"DONE(0002)"}},
        MappingCase{"SelectEndsWithItsOwnFinalDone",
                    {{twoRows()}, false},
                    {"COLMETADATA", "ROW", "ROW", "DONE(0010,2)"}},
        MappingCase{
            "TwoSelects",
            {{twoRows(), twoRows()}, false},
            {"COLMETADATA", "ROW", "ROW", "DONE(0011,2)", "COLMETADATA", "ROW", "ROW", "DONE(0010,2)"}},
        MappingCase{"SelectThenError",
                    {{twoRows(), message(208, 16)}, true},
                    {"COLMETADATA", "ROW", "ROW", "DONE(0011,2)", "ERROR208", "DONE(0002)"}},
        MappingCase{"ErrorOnly", {{message(102, 15)}, true}, {"ERROR102", "DONE(0002)"}},
        MappingCase{"InfoIsNotAnError", {{message(15477, 10)}, false}, {"INFO15477", "DONE(0000)"}},
        MappingCase{"ProcSucceeded",
                    {{ProcFinished{0, false}}, false},
                    {"RETURNSTATUS", "DONEPROC(0001)", "DONE(0000)"}},
        MappingCase{"ProcFailed",
                    {{message(15010, 16), ProcFinished{1, true}}, true},
                    {"ERROR15010", "RETURNSTATUS", "DONEPROC(0003)", "DONE(0002)"}},
        MappingCase{
            "Use", {{DatabaseChanged{u"db1", u"master"}}, false}, {"ENVCHANGE1", "INFO5701", "DONE(0000)"}},
        MappingCase{
            "EmptyRowSet", {{RowSet{{{u"name", 128, false}}, {}}}, false}, {"COLMETADATA", "DONE(0010,0)"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BatchMapping, ShortRowIsPaddedWithNull) {
    RowSet rs;
    rs.columns = {{u"a", 4, true}, {u"b", 4, true}};
    rs.rows = {{u"x"}};
    const Bytes b = encodeBatchResponse({{rs}, false}, {kTds74, u"S"});
    const Bytes row = hex("D1 0200 7800 FFFF");
    EXPECT_NE(std::search(b.begin(), b.end(), row.begin(), row.end()), b.end());
}

} // namespace
} // namespace korvane::devserver::tds
