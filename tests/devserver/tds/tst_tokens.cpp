// Result tokens as golden bytes, written by hand from the protocol's layouts.
#include "hex.h"
#include "tds/collation.h"
#include "tds/tds_version.h"
#include "tds/token_colmetadata.h"
#include "tds/token_done.h"
#include "tds/token_envchange.h"
#include "tds/token_loginack.h"
#include "tds/token_message.h"
#include "tds/token_returnstatus.h"
#include "tds/token_row.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using test::cat;
using test::hex;
using test::ucs2;

// Runs f on a writer bound to a fresh buffer and returns what was written. One call may run
// several encoders, so their tokens come out back to back, as in the column metadata and row test.
template <typename F> Bytes encode(F f) {
    Bytes out;
    ByteWriter w(out);
    f(w);
    return out;
}

// Length 0x0010 = 16 is interface 1, TDS version 4, name count 1, name 6 and program version 4.
// The name count is in characters (3), while the token length is in bytes and little-endian,
// unlike the version.
TEST(LoginAckToken, LengthIsTenPlusNameBytesAndVersionBigEndian) {
    LoginAck ack;
    ack.tdsVersion = kTds74;
    ack.progName = u"SQL";
    EXPECT_EQ(encode([&](ByteWriter& w) { encodeLoginAck(w, ack); }),
              cat({hex("AD 1000 01 74000004 03"), ucs2("SQL"), hex("10 00 03 E8")}));
    // The same ack is encoded again, so the version bytes are the one difference between the two
    // results.
    ack.tdsVersion = kTds71;
    EXPECT_EQ(encode([&](ByteWriter& w) { encodeLoginAck(w, ack); }),
              cat({hex("AD 1000 01 71000001 03"), ucs2("SQL"), hex("10 00 03 E8")}));
}

struct MessageCase {
    const char* name;
    uint32_t version;
    bool error;
    // Ready bytes instead of a hex string, because the rows mix hex with UCS-2 text.
    Bytes expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const MessageCase& row, std::ostream* os) {
    *os << row.name;
}

class MessageTokenBytes : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageTokenBytes, Golden) {
    const auto& c = GetParam();
    MessageToken m;
    m.error = c.error;
    m.number = 18456;
    m.state = 1;
    m.severity = 14;
    m.text = u"No.";
    m.serverName = u"S";
    m.procName = u"p";
    m.line = 1;
    // The error flag picks the token byte, AA or AB, and the version picks the width of the line
    // number: 20 + 4 = 24 (0x18) in 7.4, 20 + 2 = 22 (0x16) in 7.1.
    EXPECT_EQ(encode([&](ByteWriter& w) { encodeMessageToken(w, m, c.version); }), c.expected);
}

// 18456 = 0x4818. Length: 4+1+1 + 2+6 + 1+2 + 1+2 + line.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageTokenBytes,
    testing::Values(MessageCase{"Error74", kTds74, true,
                                cat({hex("AA 1800 18480000 01 0E 0300"), ucs2("No."), hex("01"), ucs2("S"),
                                     hex("01"), ucs2("p"), hex("01000000")})},
                    MessageCase{"Info74", kTds74, false,
                                cat({hex("AB 1800 18480000 01 0E 0300"), ucs2("No."), hex("01"), ucs2("S"),
                                     hex("01"), ucs2("p"), hex("01000000")})},
                    MessageCase{"Error71TwoByteLine", kTds71, true,
                                cat({hex("AA 1600 18480000 01 0E 0300"), ucs2("No."), hex("01"), ucs2("S"),
                                     hex("01"), ucs2("p"), hex("0100")})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MessageToken, OverlongTextIsCutToKeepTheLengthTrue) {
    MessageToken m;
    // 40000 characters take 80000 bytes, more than the 65535 that the two-byte length can hold.
    m.text = std::u16string(40000, u'x');
    const Bytes b = encode([&](ByteWriter& w) { encodeMessageToken(w, m, kTds74); });
    // The length is little-endian and does not count the token byte and its own two bytes, hence
    // the 3 below. A length that wrapped around, or a text cut without adjusting it, would make
    // the two sizes differ.
    const size_t length = b[1] | (b[2] << 8);
    EXPECT_EQ(b.size(), 3 + length);
}

struct DoneCase {
    const char* name;
    Done done;
    uint32_t version;
    const char* expected;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const DoneCase& row, std::ostream* os) {
    *os << row.name;
}

class DoneTokenBytes : public testing::TestWithParam<DoneCase> {};

TEST_P(DoneTokenBytes, Golden) {
    const auto& c = GetParam();
    EXPECT_EQ(encode([&](ByteWriter& w) { encodeDone(w, c.done, c.version); }), hex(c.expected));
}

// After the token byte come status, current command and row count, each little-endian. The count
// is 8 bytes in the 7.2 and 7.4 rows and 4 in the 7.1 row. Status bits combine: more (1) with
// error (2) gives 0300. FinalCount74 and FinalCount71 differ in version alone, so they pin down
// the width of the count.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoneTokenBytes,
    testing::Values(
        DoneCase{"FinalCount74",
                 {kTokenDone, kDoneCount, kCurCmdSelect, 3},
                 kTds74,
                 "FD 1000 C100 0300000000000000"},
        DoneCase{"FinalCount71", {kTokenDone, kDoneCount, kCurCmdSelect, 3}, kTds71, "FD 1000 C100 03000000"},
        DoneCase{"Error", {kTokenDone, kDoneError, kCurCmdNone, 0}, kTds74, "FD 0200 0000 0000000000000000"},
        DoneCase{
            "Attention", {kTokenDone, kDoneAttn, kCurCmdNone, 0}, kTds74, "FD 2000 0000 0000000000000000"},
        DoneCase{"ProcMoreError",
                 {kTokenDoneProc, kDoneMore | kDoneError, kCurCmdExecute, 0},
                 kTds74,
                 "FE 0300 E000 0000000000000000"},
        DoneCase{"InProc",
                 {kTokenDoneInProc, kDoneMore, kCurCmdNone, 0},
                 kTds72,
                 "FF 0100 0000 0000000000000000"}),
    [](const auto& row) { return std::string(row.param.name); });

// The token length is in bytes, the two value lengths are in characters. For "db" and "m" that is
// type 1 + count 1 + 4 + count 1 + 2 = 9. An empty old value still writes its zero count, so
// us_english gives 1 + 1 + 20 + 1 = 23 = 0x17.
TEST(EnvChangeToken, TextTypes) {
    EXPECT_EQ(encode([](ByteWriter& w) { encodeEnvChange(w, kEnvDatabase, u"db", u"m"); }),
              cat({hex("E3 0900 01 02"), ucs2("db"), hex("01"), ucs2("m")}));
    EXPECT_EQ(encode([](ByteWriter& w) { encodeEnvChange(w, kEnvPacketSize, u"4096", u"4096"); }),
              cat({hex("E3 1300 04 04"), ucs2("4096"), hex("04"), ucs2("4096")}));
    EXPECT_EQ(encode([](ByteWriter& w) { encodeEnvChange(w, kEnvLanguage, u"us_english", u""); }),
              cat({hex("E3 1700 02 0A"), ucs2("us_english"), hex("00")}));
}

// A collation is binary, so its count is in bytes: 5, where the text types count characters. The
// total is 1 + 1 + 5 + 1 = 8, with the empty old value as a lone 00.
TEST(EnvChangeToken, Collation) {
    EXPECT_EQ(encode([](ByteWriter& w) { encodeEnvChangeCollation(w, kServerCollation, {}); }),
              hex("E3 0800 07 05 0904D00034 00"));
}

TEST(ColMetadataAndRow, NVarCharWithCollationThenValuesAndNull) {
    // Widths are given in characters but sent in bytes: 128 becomes 256 (bytes 00 01) and 260
    // becomes 520 = 0x0208 (bytes 08 02). The nullable flag turns the column flags from 0000 into
    // 0100.
    const std::vector<NVarCharColumn> columns = {{u"name", 128, false}, {u"filename", 260, true}};
    const Bytes expected = cat({
        hex("81 0200"),
        hex("00000000 0000 E7 0001 0904D00034 04"),
        ucs2("name"), // sysname: 256 bytes
        hex("00000000 0100 E7 0802 0904D00034 08"),
        ucs2("filename"), // nvarchar(260), nullable
        hex("D1 0C00"),
        ucs2("master"),
        hex("FFFF"),
    });
    EXPECT_EQ(encode([&](ByteWriter& w) {
                  encodeColMetadata(w, columns, kTds74);
                  // The row gets the column widths again, in characters. A value is prefixed with
                  // its byte length, 12 for "master"; NULL is the length FFFF with no data after
                  // it, which keeps it apart from an empty string of length 0.
                  encodeRow(w, {u"master", std::nullopt}, {128, 260});
              }),
              expected);
}

// The user type shrinks from four bytes to two; the flags, type, width and collation that follow
// keep the layout they have in 7.4.
TEST(ColMetadata, Tds71HasTwoByteUserType) {
    EXPECT_EQ(encode([](ByteWriter& w) {
                  encodeColMetadata(w, {{u"n", 1, false}}, kTds71);
              }),
              cat({hex("81 0100 0000 0000 E7 0200 0904D00034 01"), ucs2("n")}));
}

// The limit of 3 is in characters, and the length prefix is that of the cut value: 3 * 2 = 6
// bytes, not 12. A prefix taken before the cut would make a client read past the row.
TEST(Row, ValueLongerThanItsColumnIsCut) {
    EXPECT_EQ(encode([](ByteWriter& w) { encodeRow(w, {u"abcdef"}, {3}); }),
              cat({hex("D1 0600"), ucs2("abc")}));
}

// The status is a signed 32-bit little-endian value, so -1 is four FF bytes.
TEST(ReturnStatusToken, Golden) {
    EXPECT_EQ(encode([](ByteWriter& w) { encodeReturnStatus(w, 1); }), hex("79 01000000"));
    EXPECT_EQ(encode([](ByteWriter& w) { encodeReturnStatus(w, -1); }), hex("79 FFFFFFFF"));
}

} // namespace
} // namespace korvane::devserver::tds
