// PRELOGIN: the reply as golden bytes, and client requests captured from tsql and tedious.
#include "hex.h"
#include "tds/prelogin.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using test::hex;

TEST(PreloginReply, GoldenBytes) {
    const Bytes expected = hex("00 001A 0006" // VERSION at 26, 6 bytes
                               "01 0020 0001" // ENCRYPTION at 32
                               "02 0021 0001" // INSTOPT at 33
                               "03 0022 0000" // THREADID, empty
                               "04 0022 0001" // MARS at 34
                               "FF"
                               "10 00 03E8 0000" // 16.0.1000, subbuild 0
                               "02"              // ENCRYPT_NOT_SUP
                               "00"              // INSTOPT: matched
                               "00");            // MARS off
    EXPECT_EQ(encodePreloginReply(PreloginReply{}), expected);
}

TEST(PreloginReply, DecodesBackToNotSupported) {
    const Prelogin p = decodePrelogin(encodePreloginReply(PreloginReply{}));
    EXPECT_EQ(p.encryption, kEncryptNotSup);
    EXPECT_EQ(p.mars, 0);
    EXPECT_FALSE(p.threadId.has_value()); // sent with length 0
}

TEST(PreloginDecode, FreeTdsRequest) {
    // tsql 1.3.17 with TDSVER=7.4, captured on loopback.
    const Prelogin p = decodePrelogin(hex("00001a00060100200001020021000c03002d00040400310001ff09000000000000"
                                          "4d5353514c53657276657200ed25000000"));
    ASSERT_TRUE(p.version.has_value());
    EXPECT_EQ((*p.version)[0], 0x09);
    EXPECT_EQ(p.encryption, kEncryptOff);
    EXPECT_EQ(p.instance, "MSSQLServer");
    EXPECT_EQ(p.threadId, 0xED250000u);
    EXPECT_EQ(p.mars, 0);
}

TEST(PreloginDecode, TediousRequestWithTraceIdAndFedAuth) {
    const Prelogin p = decodePrelogin(
        hex("000024000601002a000102002b000103002c0004040030000105003100240600550001ff130200020000020000000000"
            "0048457fcc81fea684e99193797286bbafa10720b34bdae68e035112e4392d4a19e39d3ab701"));
    EXPECT_EQ(p.encryption, kEncryptNotSup);
    EXPECT_EQ(p.instance, "");
    EXPECT_EQ(p.fedAuthRequired, 1);
}

struct BadPrelogin {
    const char* name;
    const char* bytes;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const BadPrelogin& row, std::ostream* os) {
    *os << row.name;
}

class PreloginRejects : public testing::TestWithParam<BadPrelogin> {};

TEST_P(PreloginRejects, Malformed) {
    EXPECT_THROW(decodePrelogin(hex(GetParam().bytes)), MalformedMessage);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreloginRejects,
                         testing::Values(BadPrelogin{"Empty", ""},
                                         BadPrelogin{"NoTerminator", "01 0005 0001 02"},
                                         BadPrelogin{"OffsetOutside", "01 0010 0001 FF 00"},
                                         BadPrelogin{"LengthOutside", "01 0006 0004 FF 00 00"},
                                         BadPrelogin{"TruncatedEntry", "01 00"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvane::devserver::tds
