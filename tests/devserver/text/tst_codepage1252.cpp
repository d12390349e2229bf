// Code page 1252 as a varchar holds text: each character the code page lacks becomes one '?'.
#include "text/codepage1252.h"
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace korvane::text {
namespace {

std::string u8(const std::u16string& s) {
    return toUtf8(s);
}

TEST(CodePage1252, UnrepresentableCodePointsBecomeOneQuestionMarkEach) {
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"plain ASCII", u"plain ASCII"},
        {u"café Ñandú ÿ", u"café Ñandú ÿ"}, // Latin-1 letters are in the code page
        {u"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ", u"€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"}, // 0x80..0x9F
        {u"Ωmega", u"?mega"},                                             // Greek
        {u"Москва", u"??????"},                                           // Cyrillic
        {u"a😀b", u"a?b"},              // a surrogate pair is one code point
        {u"\u0080\u0081", u"?\u0081"}, // C1 U+0080 is not in it; U+0081 round-trips
        {u"ā", u"?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(u8(throughCodePage1252(c.in)), u8(c.out)) << u8(c.in);
    }
}

} // namespace
} // namespace korvane::text
