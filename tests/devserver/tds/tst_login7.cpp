// LOGIN7 decoded from messages captured from tsql (TDS 7.4 and 7.1) and tedious, and refused
// when any offset points outside the message.
#include "hex.h"
#include "tds/login7.h"
#include "tds/tds_version.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using test::hex;

// All three logged in as demo with the password Secr3t!.
const char* const kTsql74 =
    "c700000004000074001000000683f2f8ed25000000000000e003001888ffffff360400005e000200620004006a00070078000400"
    "800009009200040096000b00ac000a00c000000002fc00000001c0000000c0000000c00000000000000076006d00640065006d00"
    "6f0090a5f3a593a582a596a5e2a5b7a55400530051004c003100320037002e0030002e0030002e003100c0000000540044005300"
    "2d004c00690062007200610072007900750073005f0065006e0067006c006900730068000a0100000001ff";
const char* const kTsql71 =
    "b400000001000071001000000683f2f86426000000000000e003000088ffffff36040000560002005a0004006200070070000400"
    "78000900000000008a000b00a0000a00b400000002fc00000001b4000000b400000076006d00640065006d006f0090a5f3a593a5"
    "82a596a5e2a5b7a55400530051004c003100320037002e0030002e0030002e0031005400440053002d004c006900620072006100"
    "72007900750073005f0065006e0067006c00690073006800";
const char* const kTedious =
    "c5000000040000740010000000000000aa26000000000000f000001800000000090400005e000200620004006a00070078000700"
    "86000900980004009c000700aa000a00be000000010203040506be000000be000000be0000000000000076006d00640065006d00"
    "6f0090a5f3a593a582a596a5e2a5b7a554006500640069006f00750073003100320037002e0030002e0030002e003100be000000"
    "54006500640069006f0075007300750073005f0065006e0067006c006900730068000a0100000001ff";

struct Captured {
    const char* name;
    const char* bytes;
    uint32_t version;
    std::u16string app;
    std::u16string library;
    bool extension;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const Captured& row, std::ostream* os) {
    *os << row.name;
}

class Login7Captured : public testing::TestWithParam<Captured> {};

TEST_P(Login7Captured, DecodesEveryField) {
    const auto& c = GetParam();
    const Login7 l = decodeLogin7(hex(c.bytes));
    EXPECT_EQ(l.tdsVersion, c.version);
    EXPECT_EQ(l.packetSize, 4096u);
    EXPECT_EQ(l.userName, u"demo");
    EXPECT_EQ(l.password, u"Secr3t!");
    EXPECT_EQ(l.appName, c.app);
    EXPECT_EQ(l.serverName, u"127.0.0.1");
    EXPECT_EQ(l.libraryName, c.library);
    EXPECT_EQ(l.language, u"us_english");
    EXPECT_EQ(l.database, u"");
    EXPECT_FALSE(l.integratedSecurity());
    EXPECT_TRUE(l.sspi.empty());
    EXPECT_EQ(!l.extension.empty(), c.extension);
}

INSTANTIATE_TEST_SUITE_P(Clients, Login7Captured,
                         testing::Values(Captured{"Tsql74", kTsql74, kTds74, u"TSQL", u"TDS-Library", true},
                                         Captured{"Tsql71", kTsql71, kTds71, u"TSQL", u"TDS-Library", false},
                                         Captured{"Tedious", kTedious, kTds74, u"Tedious", u"Tedious", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Login7, PasswordScrambleIsSwapThenXor) {
    // "S" is 53 00: swap -> 35 00, xor A5 -> 90 A5 (as in the captures above).
    EXPECT_EQ(obfuscatePassword(u"S"), hex("90 A5"));
    EXPECT_EQ(deobfuscatePassword(hex("90 A5")), u"S");
    const std::u16string tricky = u"p\u00e4\u00df;'}=\u20ac";
    EXPECT_EQ(deobfuscatePassword(obfuscatePassword(tricky)), tricky);
}

// Changes bytes of the captured tsql 7.4 login; each change must make it malformed.
struct Corruption {
    const char* name;
    size_t offset;
    Bytes bytes;
    size_t truncateTo = 0; // 0: keep the length
    size_t offset2 = 0;    // an optional second change
    Bytes bytes2 = {};
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const Corruption& row, std::ostream* os) {
    *os << row.name;
}

class Login7Rejects : public testing::TestWithParam<Corruption> {};

TEST_P(Login7Rejects, Malformed) {
    const auto& c = GetParam();
    Bytes b = hex(kTsql74);
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset));
    std::copy(c.bytes2.begin(), c.bytes2.end(), b.begin() + static_cast<std::ptrdiff_t>(c.offset2));
    if (c.truncateTo)
        b.resize(c.truncateTo);
    EXPECT_THROW(decodeLogin7(b), MalformedMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Login7Rejects,
    testing::Values(Corruption{"LengthBeyondMessage", 0, {0xC8, 0x00}},
                    Corruption{"ShorterThanFixedPart", 0, {0x50, 0x00}, 0x50},
                    Corruption{"UserNameLengthOutside", 42, {0x80, 0x00}},
                    Corruption{"UserNameOffsetOutside", 40, {0xF0, 0x00}},
                    Corruption{"PasswordOffsetPastEnd", 44, {0xFF, 0xFF}},
                    Corruption{"DatabaseLengthOutside", 70, {0x40, 0x00}},
                    Corruption{"SspiLengthOutside", 80, {0x10, 0x00}},
                    // cbSSPI 0xFFFF defers to cbSSPILong (offset 90), here 256 bytes.
                    Corruption{"SspiLongLengthOutside", 80, {0xFF, 0xFF}, 0, 90, {0x00, 0x01, 0x00, 0x00}},
                    Corruption{"ExtensionOutside", 58, {0xFF, 0x00}},
                    Corruption{"TruncatedVariablePart", 0, {0x70, 0x00}, 0x70}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Login7, ReadsIntegratedSecurityAndSspiBytes) {
    Bytes b = hex(kTsql74);
    b[25] |= kLoginIntegratedSecurity; // OptionFlags2
    // Point SSPI at the first 4 bytes of the user name ("de").
    b[78] = 0x62;
    b[79] = 0x00;
    b[80] = 0x04;
    b[81] = 0x00;
    const Login7 l = decodeLogin7(b);
    EXPECT_TRUE(l.integratedSecurity());
    EXPECT_EQ(l.sspi, hex("64 00 65 00"));
}

} // namespace
} // namespace korvane::devserver::tds
