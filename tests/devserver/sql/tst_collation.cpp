// Database names under SQL_Latin1_General_CP1_CI_AS (nvarchar): case-insensitive for
// Latin, Greek and Cyrillic, accent-sensitive, trailing spaces ignored, and the order of
// ORDER BY name.
#include "sql/collation.h"
#include "text/utf8.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace korvane::tsql {
namespace {

TEST(NameCollation, EqualityIsCaseInsensitiveAndAccentSensitive) {
    struct Case {
        std::u16string a;
        std::u16string b;
        bool equal;
    };
    const Case cases[] = {
        {u"Sales", u"SALES", true},     {u"Sales", u"sales   ", true}, // trailing spaces do not count
        {u"Sales", u" Sales", false},                                  // leading ones do
        {u"café", u"CAFÉ", true},       {u"cafe", u"café", false},     // accent-sensitive
        {u"Straße", u"STRASSE", false}, {u"ÿ", u"Ÿ", true},
        {u"Ærø", u"ÆRØ", true},         {u"Łódź", u"ŁÓDŹ", true},
        {u"Ελλάδα", u"ΕΛΛΆΔΑ", true},   {u"σοφός", u"ΣΟΦΌΣ", true}, // final sigma
        {u"Москва", u"МОСКВА", true},   {u"ёлка", u"ЁЛКА", true},
        {u"Ωmega", u"ωMEGA", true},     {u"a", u"b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namesEqual(c.a, c.b), c.equal) << text::toUtf8(c.a) << " vs " << text::toUtf8(c.b);
        EXPECT_EQ(compareNames(c.a, c.b) == 0, c.equal) << text::toUtf8(c.a) << " vs " << text::toUtf8(c.b);
    }
}

TEST(NameCollation, OrderByNameSortsLikeTheServer) {
    std::vector<std::u16string> names = {u"tempdb", u"Zeta",  u"msdb",  u"model",  u"master",
                                         u"éclair", u"Eagle", u"alpha", u"_under", u"2019",
                                         u"co-op",  u"coop",  u"Beta",  u"ezra"};
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return compareNames(a, b) < 0; });
    const std::vector<std::u16string> expected = {u"_under", u"2019",  u"alpha",  u"Beta", u"coop",
                                                  u"co-op",  u"Eagle", u"éclair", u"ezra", u"master",
                                                  u"model",  u"msdb",  u"tempdb", u"Zeta"};
    EXPECT_EQ(names, expected);
}

TEST(NameCollation, OrderIsTotalAndConsistentWithEquality) {
    const std::vector<std::u16string> names = {u"a", u"A", u"á", u"b", u"a-b", u"ab", u"a b", u"Ω", u"я"};
    for (const auto& x : names) {
        for (const auto& y : names) {
            EXPECT_EQ(compareNames(x, y), -compareNames(y, x)) << text::toUtf8(x) << " " << text::toUtf8(y);
        }
    }
}

TEST(LikePattern, MatchesAsTheDefaultCollationDoes) {
    struct Case {
        std::u16string value;
        std::u16string pattern;
        std::optional<char16_t> escape;
        bool matches;
    };
    const Case cases[] = {
        {u"Sales", u"sal%", {}, true},      // case folds
        {u"Sales", u"%LES", {}, true},      //
        {u"Sales", u"S_les", {}, true},     // _ is one character
        {u"Sales", u"S_es", {}, false},     // and exactly one
        {u"Sales", u"Sales_", {}, false},   //
        {u"Sales", u"%", {}, true},         //
        {u"", u"%", {}, true},              //
        {u"", u"_", {}, false},             //
        {u"Sales", u"%a%e%", {}, true},     // several runs
        {u"Sales", u"%e%a%", {}, false},    // in order
        {u"Sales", u"[q-t]ales", {}, true}, // a range, folded
        {u"Sales", u"[^s]ales", {}, false}, // outside a set
        {u"Tales", u"[^s]ales", {}, true},  //
        {u"Sales", u"[abS]ales", {}, true}, // a set
        {u"[x", u"[x", {}, true},           // '[' without ']' is itself
        {u"50%", u"50!%", u'!', true},      // an escaped % is itself
        {u"500", u"50!%", u'!', false},     //
        {u"a_b", u"a!_b", u'!', true},      //
        {u"axb", u"a!_b", u'!', false},     //
        {u"Ölbaum", u"öl%", {}, true},      // non-ASCII letters fold too
        {u"Sales ", u"Sales", {}, false},   // a trailing space counts (Unicode matching)
        {u"café", u"cafe", {}, false},      // accents count
        {std::u16string(200, u'a'), std::u16string(100, u'%') + u"b", {}, false}, // no blow-up
    };
    for (const Case& c : cases) {
        EXPECT_EQ(likeMatches(c.value, c.pattern, c.escape), c.matches)
            << text::toUtf8(c.value) << " LIKE " << text::toUtf8(c.pattern);
    }
}

} // namespace
} // namespace korvane::tsql
