// The three connection-string forms, the quoting of awkward field values, and the parser
// reading them back.
#include "connection/ConnectionString.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace Qt::StringLiterals;
using korvane::composeConnectionString;
using korvane::parseConnectionString;

namespace {

struct ComposeRow {
    const char* name;
    QString server, user, password;
    QString expected;
};

void PrintTo(const ComposeRow& row, std::ostream* os) {
    *os << row.name;
}

class Compose : public ::testing::TestWithParam<ComposeRow> {};

TEST_P(Compose, GivesTheExactString) {
    const ComposeRow& r = GetParam();
    EXPECT_EQ(composeConnectionString(r.server, r.user, r.password).toStdString(), r.expected.toStdString());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Forms, Compose, ::testing::Values(
    ComposeRow{"windows_auth", u"."_s, u""_s, u""_s,
        u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source=."_s},
    ComposeRow{"windows_auth_ignores_password", u"srv\\INST"_s, u""_s, u"secret"_s,
        u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source=srv\\INST"_s},
    ComposeRow{"login_without_password", u"db.example.org,1500"_s, u"sa"_s, u""_s,
        u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Data Source=db.example.org,1500"_s},
    ComposeRow{"login_with_password", u"(local)"_s, u"sa"_s, u"Pa55w0rd!"_s,
        u"Provider=SQLOLEDB.1;Password=Pa55w0rd!;Persist Security Info=True;User ID=sa;Data Source=(local)"_s},
    ComposeRow{"user_of_one_space_is_a_user", u"."_s, u" "_s, u""_s,
        u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=\" \";Data Source=."_s},
    ComposeRow{"empty_server", u""_s, u""_s, u""_s,
        u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source="_s},
    ComposeRow{"braces_and_inner_spaces_unchanged", u"."_s, u"a b"_s, u"{x}}y"_s,
        u"Provider=SQLOLEDB.1;Password={x}}y;Persist Security Info=True;User ID=a b;Data Source=."_s},
    ComposeRow{"non_ascii_unchanged", u"."_s, u"Jürgen"_s, u"пароль€"_s,
        u"Provider=SQLOLEDB.1;Password=пароль€;Persist Security Info=True;User ID=Jürgen;Data Source=."_s},
    ComposeRow{"semicolon_is_quoted", u"."_s, u"sa"_s, u"a;Integrated Security=SSPI"_s,
        u"Provider=SQLOLEDB.1;Password=\"a;Integrated Security=SSPI\";Persist Security Info=True;User ID=sa;Data Source=."_s},
    ComposeRow{"semicolon_in_server_is_quoted", u".;User ID=sa"_s, u""_s, u""_s,
        u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source=\".;User ID=sa\""_s},
    ComposeRow{"single_quote_is_quoted", u"."_s, u"O'Neil"_s, u""_s,
        u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=\"O'Neil\";Data Source=."_s},
    ComposeRow{"double_quote_uses_single_quotes", u"."_s, u"sa"_s, u"say \"hi\""_s,
        u"Provider=SQLOLEDB.1;Password='say \"hi\"';Persist Security Info=True;User ID=sa;Data Source=."_s},
    ComposeRow{"both_quotes_double_the_single", u"."_s, u"sa"_s, u"it's \"x\""_s,
        u"Provider=SQLOLEDB.1;Password='it''s \"x\"';Persist Security Info=True;User ID=sa;Data Source=."_s},
    ComposeRow{"equals_is_quoted", u"."_s, u"sa"_s, u"a=b"_s,
        u"Provider=SQLOLEDB.1;Password=\"a=b\";Persist Security Info=True;User ID=sa;Data Source=."_s},
    ComposeRow{"leading_and_trailing_spaces_quoted", u" srv"_s, u"sa"_s, u"pw\t"_s,
        u"Provider=SQLOLEDB.1;Password=\"pw\t\";Persist Security Info=True;User ID=sa;Data Source=\" srv\""_s}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// Whatever is typed comes back from the parser exactly, and no field adds a keyword.
struct RoundTripRow {
    const char* name;
    QString server, user, password;
};

void PrintTo(const RoundTripRow& row, std::ostream* os) {
    *os << row.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(RoundTrip, ParserReadsBackEveryField) {
    const RoundTripRow& r = GetParam();
    const auto parsed = parseConnectionString(composeConnectionString(r.server, r.user, r.password));
    ASSERT_TRUE(parsed.ok()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.value(u"data source"), r.server);
    if (r.user.isEmpty()) {
        EXPECT_EQ(parsed.value(u"Integrated Security"), u"SSPI"_s);
        EXPECT_FALSE(parsed.value(u"User ID"));
        EXPECT_FALSE(parsed.value(u"Password"));
        EXPECT_EQ(parsed.pairs.size(), 4);
    } else {
        EXPECT_FALSE(parsed.value(u"Integrated Security"));
        EXPECT_EQ(parsed.value(u"USER ID"), r.user);
        if (r.password.isEmpty())
            EXPECT_FALSE(parsed.value(u"Password"));
        else
            EXPECT_EQ(parsed.value(u"password"), r.password);
        EXPECT_EQ(parsed.pairs.size(), r.password.isEmpty() ? 4 : 5);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Fields, RoundTrip, ::testing::Values(
    RoundTripRow{"plain", u"."_s, u"sa"_s, u"pw"_s},
    RoundTripRow{"injection_attempts", u"x;Integrated Security=SSPI"_s, u"u;Password=p"_s, u"p;User ID=admin"_s},
    RoundTripRow{"quotes", u"\"srv\""_s, u"'u'"_s, u"a'b\"c''d\"\"e"_s},
    RoundTripRow{"equals_and_double_equals", u"a=b"_s, u"=="_s, u"=;="_s},
    RoundTripRow{"braces", u"{srv}"_s, u"}"_s, u"{;}}"_s},
    RoundTripRow{"spaces", u" "_s, u"  u  "_s, u"\tp "_s},
    RoundTripRow{"non_ascii", u"сервер"_s, u"Jürgen"_s, u"密码🔑"_s},
    RoundTripRow{"empty_server_with_login", u""_s, u"sa"_s, u""_s}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(ParseConnectionString, FollowsTheOleDbRules) {
    const auto p = parseConnectionString(
        u" provider = SQLOLEDB.1 ;;a==b=c;Data Source = 'it''s;here' ; User ID=\"x\"\"y\";PASSWORD= p w ;password=last"_s);
    ASSERT_TRUE(p.ok()) << p.error.toStdString();
    EXPECT_EQ(p.value(u"PROVIDER"), u"SQLOLEDB.1"_s);
    EXPECT_EQ(p.value(u"a=b"), u"c"_s); // "==" is '=' inside a keyword
    EXPECT_EQ(p.value(u"data source"), u"it's;here"_s);
    EXPECT_EQ(p.value(u"user id"), u"x\"y"_s);
    EXPECT_EQ(p.value(u"Password"), u"last"_s); // the last occurrence counts
    EXPECT_EQ(p.pairs.at(4).second, u"p w"_s);  // unquoted values lose outer blanks only
    EXPECT_FALSE(p.value(u"Initial Catalog"));
}

TEST(ParseConnectionString, RejectsMalformedText) {
    for (const QString& bad :
         {u"Data Source"_s, u"=x"_s, u"Password='abc"_s, u"Password=\"a\"b"_s, u"a=1;b"_s}) {
        const auto p = parseConnectionString(bad);
        EXPECT_FALSE(p.ok()) << bad.toStdString();
        EXPECT_TRUE(p.pairs.isEmpty()) << bad.toStdString();
    }
    EXPECT_TRUE(parseConnectionString(u""_s).ok());
    EXPECT_TRUE(parseConnectionString(u" ; ;"_s).pairs.isEmpty());
}

} // namespace
