// The devserver's one UTF-8 conversion against the malformed sequences of Unicode's
// conformance cases (Unicode 15, 3.9 "U+FFFD Substitution of Maximal Subparts", Table 3-8):
// each maximal subpart becomes one U+FFFD and nothing ever becomes another character.
#include "hex.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace korvane::text {
namespace {

struct Decode {
    const char* name;
    const char* bytes; // hex
    std::u16string text;
};

void PrintTo(const Decode& row, std::ostream* os) {
    *os << row.name;
}

class Utf8Decode : public testing::TestWithParam<Decode> {};

TEST_P(Utf8Decode, ReplacesEachMaximalSubpart) {
    const auto b = devserver::tds::test::hex(GetParam().bytes);
    EXPECT_EQ(toUtf16(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, Utf8Decode,
    testing::Values(Decode{"Ascii", "2f 61", u"/a"},
                    Decode{"TwoThreeFourBytes", "c3a9 e282ac f09f9880", u"\u00e9\u20ac\U0001F600"},
                    Decode{"LargestCodePoint", "f48fbfbf", u"\U0010FFFF"},
                    // Overlong forms: "/" as C0 AF (a path-traversal shape), E0 80 AF, F0 80 80 AF.
                    Decode{"OverlongSlashTwoBytes", "c0 af", u"\uFFFD\uFFFD"},
                    Decode{"OverlongSlashThreeBytes", "e0 80 af", u"\uFFFD\uFFFD\uFFFD"},
                    Decode{"OverlongSlashFourBytes", "f0 80 80 af", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Decode{"OverlongNul", "c1 bf", u"\uFFFD\uFFFD"},
                    // Surrogates encoded in UTF-8 (CESU/WTF-8 forms).
                    Decode{"HighSurrogate", "ed a0 80", u"\uFFFD\uFFFD\uFFFD"},
                    Decode{"LowSurrogate", "ed bf bf", u"\uFFFD\uFFFD\uFFFD"},
                    Decode{"SurrogatePair", "eda0bd edb880", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
                    // Beyond U+10FFFF and the bytes that never occur.
                    Decode{"AboveMaximum", "f4 90 80 80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Decode{"F5Lead", "f5 80 80 80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Decode{"FeFf", "fe ff", u"\uFFFD\uFFFD"},
                    // Truncated sequences: one U+FFFD for the whole valid prefix.
                    Decode{"TruncatedThree", "e2 82", u"\uFFFD"},
                    Decode{"TruncatedFour", "f0 9f 98", u"\uFFFD"},
                    Decode{"TruncatedThenAscii", "e2 82 41", u"\uFFFDA"},
                    Decode{"LoneContinuation", "80 bf 41", u"\uFFFD\uFFFDA"},
                    // Table 3-8's own example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
                    Decode{"Table3_8", "61 f18080 e180 c2 62 80 63 80 bf 64",
                           u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Utf8Encode, LoneSurrogatesBecomeTheReplacementCharacter) {
    EXPECT_EQ(toUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf16(toUtf8(u"Caf\u00e9 \u65e5\U0001F600")), u"Caf\u00e9 \u65e5\U0001F600");
}

// Both ways together, as the T-SQL subset and the catalog use them: supplementary characters
// survive, a lone surrogate does not turn into bytes that read back as anything but U+FFFD,
// and an overlong "/" stays no slash.
TEST(Utf8, StrictLikeTheCodec) {
    EXPECT_EQ(toUtf16(toUtf8(u"x😀z")), u"x😀z");
    EXPECT_EQ(toUtf16(toUtf8(u"x\xD800y")), u"x\uFFFDy");
    EXPECT_EQ(toUtf16("a\xC0\xAF"
                      "b"),
              u"a\uFFFD\uFFFDb");
}

} // namespace
} // namespace korvane::text
