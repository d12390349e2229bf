// SQL batch: ALL_HEADERS from 7.2 on, bare text in 7.1; lengths that do not add up refused.
#include "hex.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using test::cat;
using test::hex;
using test::kAllHeaders;
using test::ucs2;

// The headers decode to descriptor 0 and one outstanding request, and the text starts right after
// them; its newline must survive.
TEST(SqlBatch, Tds74WithAllHeaders) {
    const SqlBatch b = decodeSqlBatch(cat({kAllHeaders, ucs2("select @@version\n")}), kTds74);
    EXPECT_EQ(b.text, u"select @@version\n");
    EXPECT_EQ(b.transactionDescriptor, 0u);
    EXPECT_EQ(b.outstandingRequests, 1u);
}

TEST(SqlBatch, Tds71HasNoAllHeaders) {
    EXPECT_EQ(decodeSqlBatch(ucs2("select 1"), kTds71).text, u"select 1");
}

TEST(SqlBatch, NonAsciiTextAndTransactionDescriptor) {
    // Total length 0x16 = 22 is its own 4 bytes plus one header of 0x12 = 18: length 4, type 2,
    // descriptor 8, request count 4. The descriptor bytes all differ, so a wrong byte order shows
    // up in the value.
    const Bytes headers = hex("16000000 12000000 0200 0102030405060708 01000000");
    const SqlBatch b = decodeSqlBatch(cat({headers, hex("e4 00 ac 20")}), kTds72);
    EXPECT_EQ(b.text, u"\u00e4\u20ac");
    EXPECT_EQ(b.transactionDescriptor, 0x0807060504030201u);
}

TEST(SqlBatch, EncodeMatchesWhatClientsSend) {
    EXPECT_EQ(encodeSqlBatch(u"go", kTds74), cat({kAllHeaders, ucs2("go")}));
}

struct BadBatch {
    const char* name;
    // The version decides how the same bytes are read: "73 00" is the text "s" in 7.1 but is too
    // short for a total length in 7.4.
    uint32_t version;
    const char* bytes;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const BadBatch& row, std::ostream* os) {
    *os << row.name;
}

class SqlBatchRejects : public testing::TestWithParam<BadBatch> {};

TEST_P(SqlBatchRejects, Malformed) {
    EXPECT_THROW(decodeSqlBatch(hex(GetParam().bytes), GetParam().version), MalformedMessage);
}

// Each row breaks one length rule. Odd text leaves half a UTF-16 unit. The total must be at least
// 4 and fit the message; a header needs 6 bytes for length and type and must fit the total (0x40 =
// 64 does not fit in 10). ShortDescriptorHeader adds up (4 + 8 = 12) but has 2 descriptor bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlBatchRejects,
    testing::Values(BadBatch{"OddText71", kTds71, "73 00 65"},
                    BadBatch{"OddText74", kTds74,
                             "16000000 12000000 0200 0000000000000000 01000000 73 00 65"},
                    BadBatch{"NoAllHeaders74", kTds74, "73 00"},
                    BadBatch{"TotalLengthBeyondMessage", kTds74, "FF000000 12000000 0200"},
                    BadBatch{"TotalLengthBelowItself", kTds74, "02000000 73 00"},
                    BadBatch{"HeaderLengthBelowMinimum", kTds74, "0A000000 02000000 0200"},
                    BadBatch{"HeaderLengthBeyondTotal", kTds74, "0A000000 40000000 0200"},
                    BadBatch{"ShortDescriptorHeader", kTds74, "0C000000 08000000 0200 0000"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvane::devserver::tds
