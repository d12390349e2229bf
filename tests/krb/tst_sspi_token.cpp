// The SSPI token the server answers an integrated login with [MS-TDS 2.2.7.22], as bytes.
#include "tds/token_sspi.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace korvane::devserver::tds {
namespace {

TEST(SspiToken, IsTypeLittleEndianLengthAndTheBytes) {
    Bytes out;
    ByteWriter w(out);
    const Bytes data{0x60, 0x81, 0x99, 0x06};
    encodeSspiToken(w, data);
    EXPECT_EQ(out, (Bytes{0xED, 0x04, 0x00, 0x60, 0x81, 0x99, 0x06}));
}

TEST(SspiToken, TakesTheLongestTokenItsLengthCanSayAndRefusesLonger) {
    Bytes out;
    ByteWriter w(out);
    encodeSspiToken(w, Bytes(kMaxSspiTokenData, 0xAB));
    ASSERT_EQ(out.size(), 3 + kMaxSspiTokenData);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);

    Bytes tooLong;
    ByteWriter w2(tooLong);
    EXPECT_THROW(encodeSspiToken(w2, Bytes(kMaxSspiTokenData + 1, 0)), std::length_error);
    EXPECT_TRUE(tooLong.empty()); // nothing half-written
}

} // namespace
} // namespace korvane::devserver::tds
