// The OLE DB keywords as each ODBC driver must receive them: server spellings, logins,
// and values that need braces.
#include "connection/ConnectionString.h"
#include "connection/OdbcTranslate.h"

#include <gtest/gtest.h>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace korvane;

namespace {

const OdbcDriverInfo kFreeTds13{OdbcDriverKind::FreeTds, u"FreeTDS"_s, 0, false};
const OdbcDriverInfo kFreeTds14{OdbcDriverKind::FreeTds, u"FreeTDS"_s, 0, true};
const OdbcDriverInfo kMs18{OdbcDriverKind::Microsoft, u"ODBC Driver 18 for SQL Server"_s, 18, true};
const OdbcDriverInfo kMs17{OdbcDriverKind::Microsoft, u"ODBC Driver 17 for SQL Server"_s, 17, true};

struct TranslateRow {
    const char* name;
    const OdbcDriverInfo* driver;
    QString server, user, password; // through composeConnectionString, as the window does
    QString expected;               // empty: the translation must fail
};

void PrintTo(const TranslateRow& row, std::ostream* os) {
    *os << row.name;
}

class Translate : public ::testing::TestWithParam<TranslateRow> {};

TEST_P(Translate, GivesTheDriversKeywords) {
    const TranslateRow& r = GetParam();
    const OdbcTranslation t =
        translateToOdbc(composeConnectionString(r.server, r.user, r.password), *r.driver);
    if (r.expected.isEmpty()) {
        EXPECT_FALSE(t.ok()) << t.connectionString.toStdString();
        EXPECT_TRUE(t.connectionString.isEmpty());
    } else {
        EXPECT_TRUE(t.ok()) << t.error.toStdString();
        EXPECT_EQ(t.connectionString.toStdString(), r.expected.toStdString());
    }
}

#define FTDS u"Driver={FreeTDS};"
#define FTDS_TAIL u"TDS_Version=7.4;ClientCharset=UTF-8;Encryption=request;"

// clang-format off
INSTANTIATE_TEST_SUITE_P(FreeTds, Translate, ::testing::Values(
    TranslateRow{"dot_is_local_host", &kFreeTds13, u"."_s, u""_s, u""_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"Trusted_Connection=Yes;"_s},
    TranslateRow{"local_any_case", &kFreeTds13, u"(LoCaL)"_s, u"sa"_s, u"pw"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;PWD=pw;"_s},
    TranslateRow{"dot_with_port", &kFreeTds13, u".,14330"_s, u"sa"_s, u""_s,
        FTDS u"Server=127.0.0.1;Port=14330;" FTDS_TAIL u"UID=sa;"_s},
    TranslateRow{"empty_server_is_local", &kFreeTds13, u""_s, u"sa"_s, u""_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;"_s},
    TranslateRow{"plain_host_gets_1433", &kFreeTds13, u"db.example.org"_s, u"sa"_s, u"pw"_s,
        FTDS u"Server=db.example.org;Port=1433;" FTDS_TAIL u"UID=sa;PWD=pw;"_s},
    TranslateRow{"host_comma_port", &kFreeTds13, u"tcp:10.0.0.5, 2000"_s, u"sa"_s, u"pw"_s,
        FTDS u"Server=10.0.0.5;Port=2000;" FTDS_TAIL u"UID=sa;PWD=pw;"_s},
    TranslateRow{"spaces_around_server_and_its_parts", &kFreeTds13, u" 10.0.0.5 , 2000 "_s, u"sa"_s, u""_s,
        FTDS u"Server=10.0.0.5;Port=2000;" FTDS_TAIL u"UID=sa;"_s},
    TranslateRow{"nul_in_user_refused", &kFreeTds13, u"."_s, u"sa\u0000x"_s, u""_s, u""_s},
    TranslateRow{"named_instance_asks_browser", &kFreeTds13, u"host\\SQLEXPRESS"_s, u"sa"_s, u"pw"_s,
        FTDS u"Server=host\\SQLEXPRESS;" FTDS_TAIL u"UID=sa;PWD=pw;"_s},
    TranslateRow{"local_named_instance", &kFreeTds13, u".\\SQLEXPRESS"_s, u"sa"_s, u"pw"_s,
        FTDS u"Server=127.0.0.1\\SQLEXPRESS;" FTDS_TAIL u"UID=sa;PWD=pw;"_s},
    TranslateRow{"instance_with_port_uses_port", &kFreeTds13, u"host\\INST,1500"_s, u"sa"_s, u"pw"_s,
        FTDS u"Server=host;Port=1500;" FTDS_TAIL u"UID=sa;PWD=pw;"_s},
    TranslateRow{"semicolon_password_braced", &kFreeTds13, u"."_s, u"sa"_s, u"a;DSN=x"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;PWD={a;DSN=x};"_s},
    TranslateRow{"brace_alone_plain_for_1_3", &kFreeTds13, u"."_s, u"sa"_s, u"a}b{"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;PWD=a}b{;"_s},
    TranslateRow{"brace_and_semicolon_for_1_3", &kFreeTds13, u"."_s, u"sa"_s, u"a}b;c}"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;PWD={a}b;c}};"_s},
    TranslateRow{"close_brace_semicolon_impossible_for_1_3", &kFreeTds13, u"."_s, u"sa"_s, u"a};b"_s, u""_s},
    TranslateRow{"brace_doubled_for_1_4", &kFreeTds14, u"."_s, u"sa"_s, u"a};b"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;PWD={a}};b};"_s},
    TranslateRow{"leading_brace_braced", &kFreeTds13, u"."_s, u"{sa"_s, u" pw"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID={{sa};PWD={ pw};"_s},
    TranslateRow{"non_ascii_unchanged", &kFreeTds13, u"."_s, u"Jürgen"_s, u"密码"_s,
        FTDS u"Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=Jürgen;PWD=密码;"_s},
    TranslateRow{"bad_port", &kFreeTds13, u"host,99999"_s, u"sa"_s, u""_s, u""_s},
    TranslateRow{"named_pipes", &kFreeTds13, u"np:\\\\host\\pipe\\sql\\query"_s, u"sa"_s, u""_s, u""_s}),
    [](const auto& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(Microsoft, Translate, ::testing::Values(
    TranslateRow{"dot_18", &kMs18, u"."_s, u""_s, u""_s,
        u"Driver={ODBC Driver 18 for SQL Server};Server=tcp:127.0.0.1,1433;Encrypt=Optional;Trusted_Connection=Yes;"_s},
    TranslateRow{"host_port_17", &kMs17, u"db,1500"_s, u"sa"_s, u"pw"_s,
        u"Driver={ODBC Driver 17 for SQL Server};Server=tcp:db,1500;Encrypt=no;UID=sa;PWD=pw;"_s},
    TranslateRow{"instance_18", &kMs18, u"db\\INST"_s, u"sa"_s, u""_s,
        u"Driver={ODBC Driver 18 for SQL Server};Server=db\\INST;Encrypt=Optional;UID=sa;"_s},
    TranslateRow{"braces_doubled", &kMs18, u"."_s, u"sa"_s, u"x}y;z=w"_s,
        u"Driver={ODBC Driver 18 for SQL Server};Server=tcp:127.0.0.1,1433;Encrypt=Optional;UID=sa;PWD={x}}y;z=w};"_s}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(TranslateToOdbc, TakesTheOleDbAliasesAndCatalog) {
    const auto t = translateToOdbc(
        u"Server=h,1;UID=u;PWD=p;Initial Catalog=Sales;Integrated Security=False;Provider=SQLOLEDB.1"_s,
        kFreeTds13);
    ASSERT_TRUE(t.ok()) << t.error.toStdString();
    EXPECT_EQ(t.connectionString, FTDS u"Server=h;Port=1;" FTDS_TAIL u"UID=u;PWD=p;Database=Sales;"_s);
}

TEST(TranslateToOdbc, IntegratedSecurityWinsOverALogin) {
    const auto t = translateToOdbc(u"Data Source=h;User ID=u;Password=p;Integrated Security=sspi"_s, kMs18);
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t.connectionString.contains(u"UID"));
    EXPECT_FALSE(t.connectionString.contains(u"PWD"));
    EXPECT_TRUE(t.connectionString.contains(u"Trusted_Connection=Yes;"));
}

TEST(TranslateToOdbc, MalformedOleDbTextFails) {
    const auto t = translateToOdbc(u"Data Source='unterminated"_s, kFreeTds13);
    EXPECT_FALSE(t.ok());
}

} // namespace
