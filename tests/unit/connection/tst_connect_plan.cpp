// The connect's plan from the window's fields, the driver installed and the lookups' answers:
// which lookups are asked, with what, and what the driver is handed, one named row a case.
#include "connection/ConnectPlan.h"
#include "connection/ConnectionString.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>

using namespace Qt::StringLiterals;
using namespace korvane;

namespace {

const OdbcDriverInfo kFreeTds{OdbcDriverKind::FreeTds, u"FreeTDS"_s, 0, true};
const OdbcDriverInfo kMs18{OdbcDriverKind::Microsoft, u"ODBC Driver 18 for SQL Server"_s, 18, true};

// What the name lookup answers in a row.
enum class Name { Resolves, Unknown, TimedOut };

struct PlanRow {
    const char* name;
    const OdbcDriverInfo* driver;   // null: no driver installed
    QString server, user, password; // the connection bar's fields
    Name lookup = Name::Resolves;
    std::optional<int> browserPort; // SQL Server Browser's answer for a named instance
    // Expected:
    QString resolved;      // the host the resolver is asked for; empty: not asked
    QString instanceAsked; // the instance SQL Server Browser is asked for; empty: not asked
    QString keywords;      // the driver's connection string; empty when the plan fails
    QString errorState;    // the failure's SQLSTATE ("" with keywords: none)
};

void PrintTo(const PlanRow& row, std::ostream* os) {
    *os << row.name;
}

#define FTDS_TAIL u"TDS_Version=7.4;ClientCharset=UTF-8;Encryption=request;"

// clang-format off
const PlanRow kRows[] = {
    {"default_instance", &kFreeTds, u"."_s, u""_s, u""_s, Name::Resolves, {},
        u"127.0.0.1"_s, u""_s,
        u"Driver={FreeTDS};Server=127.0.0.1;Port=1433;" FTDS_TAIL u"Trusted_Connection=Yes;"_s, u""_s},
    {"named_instance_asks_the_browser", &kFreeTds, u"db.example.org\\SALES"_s, u"sa"_s, u"pw"_s,
        Name::Resolves, 50123,
        u"db.example.org"_s, u"SALES"_s,
        u"Driver={FreeTDS};Server=db.example.org;Port=50123;" FTDS_TAIL u"UID=sa;PWD=pw;"_s, u""_s},
    {"named_instance_without_browser_answer", &kFreeTds, u"db.example.org\\SALES"_s, u"sa"_s, u"pw"_s,
        Name::Resolves, std::nullopt,
        u"db.example.org"_s, u"SALES"_s, u""_s, u"08001"_s},
    {"named_instance_microsoft_asks_itself", &kMs18, u"db.example.org\\SALES"_s, u"sa"_s, u""_s,
        Name::Resolves, {},
        u"db.example.org"_s, u""_s,
        u"Driver={ODBC Driver 18 for SQL Server};Server=db.example.org\\SALES;Encrypt=Optional;UID=sa;"_s, u""_s},
    {"named_instance_with_port_needs_no_browser", &kFreeTds, u"db.example.org\\SALES,1500"_s, u"sa"_s, u""_s,
        Name::Resolves, {},
        u"db.example.org"_s, u""_s,
        u"Driver={FreeTDS};Server=db.example.org;Port=1500;" FTDS_TAIL u"UID=sa;"_s, u""_s},
    {"host_comma_port", &kFreeTds, u"10.0.0.5,2000"_s, u"sa"_s, u""_s, Name::Resolves, {},
        u"10.0.0.5"_s, u""_s,
        u"Driver={FreeTDS};Server=10.0.0.5;Port=2000;" FTDS_TAIL u"UID=sa;"_s, u""_s},
    {"tcp_host_comma_port_microsoft", &kMs18, u"tcp:db.example.org, 2000"_s, u"sa"_s, u""_s,
        Name::Resolves, {},
        u"db.example.org"_s, u""_s,
        u"Driver={ODBC Driver 18 for SQL Server};Server=tcp:db.example.org,2000;Encrypt=Optional;UID=sa;"_s,
        u""_s},
    {"unresolvable_host", &kFreeTds, u"no-such-host.invalid"_s, u"sa"_s, u""_s, Name::Unknown, {},
        u"no-such-host.invalid"_s, u""_s, u""_s, u"08001"_s},
    {"name_server_silent", &kFreeTds, u"db.example.org\\SALES"_s, u"sa"_s, u""_s, Name::TimedOut, 50123,
        u"db.example.org"_s, u""_s, u""_s, u"HYT00"_s},
    {"bad_port_asks_nothing", &kFreeTds, u"db.example.org,99999"_s, u"sa"_s, u""_s, Name::Resolves, {},
        u""_s, u""_s, u""_s, u""_s},
    {"user_only", &kFreeTds, u"."_s, u"sa"_s, u""_s, Name::Resolves, {},
        u"127.0.0.1"_s, u""_s,
        u"Driver={FreeTDS};Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;"_s, u""_s},
    {"password_with_semicolon_and_brace", &kFreeTds, u"."_s, u"sa"_s, u"a;b}c"_s, Name::Resolves, {},
        u"127.0.0.1"_s, u""_s,
        u"Driver={FreeTDS};Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID=sa;PWD={a;b}}c};"_s, u""_s},
    {"password_in_braces", &kMs18, u"."_s, u"sa"_s, u"{x}"_s, Name::Resolves, {},
        u"127.0.0.1"_s, u""_s,
        u"Driver={ODBC Driver 18 for SQL Server};Server=tcp:127.0.0.1,1433;Encrypt=Optional;"
        u"UID=sa;PWD={{x}}};"_s, u""_s},
    {"user_with_brace_and_equals", &kFreeTds, u"."_s, u"o}ne=1"_s, u"pw"_s, Name::Resolves, {},
        u"127.0.0.1"_s, u""_s,
        u"Driver={FreeTDS};Server=127.0.0.1;Port=1433;" FTDS_TAIL u"UID={o}}ne=1};PWD=pw;"_s, u""_s},
    {"non_ascii_host_user_password", &kFreeTds, u"\u0633\u0631\u0648\u0631"_s, u"\u06A9\u0627\u0631\u0628\u0631"_s,
        u"p\u00E4ss"_s, Name::Resolves, {},
        u"\u0633\u0631\u0648\u0631"_s, u""_s,
        u"Driver={FreeTDS};Server=\u0633\u0631\u0648\u0631;Port=1433;" FTDS_TAIL
        u"UID=\u06A9\u0627\u0631\u0628\u0631;PWD=p\u00E4ss;"_s, u""_s},
    {"no_driver_installed", nullptr, u"."_s, u"sa"_s, u""_s, Name::Resolves, {},
        u""_s, u""_s, u""_s, u""_s},
};
// clang-format on

class Plan : public testing::TestWithParam<PlanRow> {};

TEST_P(Plan, AsksTheLookupsItNeedsAndHandsTheDriverItsKeywords) {
    const PlanRow& r = GetParam();
    QStringList resolved;
    QStringList instancesAsked;
    ConnectInputs in;
    in.connectionString = composeConnectionString(r.server, r.user, r.password);
    if (r.driver != nullptr)
        in.driver = *r.driver;
    in.resolveHost = [&](const QString& host) {
        resolved.append(host);
        NameLookup out;
        if (r.lookup == Name::Unknown)
            out.failure = {kNameUnknownState.toString(), 0, 0, u"Unknown server"_s};
        else if (r.lookup == Name::TimedOut)
            out.failure = {kNameTimedOutState.toString(), 0, 0, u"Login timeout expired"_s};
        else
            out.addresses.push_back(QByteArray(16, '\0'));
        return out;
    };
    in.lookUpInstance = [&](const QString& host, const QString& instance) {
        EXPECT_EQ(host.toStdString(), r.resolved.toStdString());
        instancesAsked.append(instance);
        InstanceLookup out;
        out.port = r.browserPort;
        if (!out.port)
            out.error = u"SQL Server Browser gave no port"_s;
        return out;
    };
    in.timeLeftMs = [] { return std::optional<qint64>(2100); };

    std::optional<ConnectPlan> plan;
    QString errorState;
    try {
        plan = planConnect(in);
    } catch (const DbError& e) {
        errorState = e.sqlState();
        EXPECT_FALSE(e.message().isEmpty());
    }

    EXPECT_EQ(resolved, r.resolved.isEmpty() ? QStringList() : QStringList{r.resolved});
    EXPECT_EQ(instancesAsked, r.instanceAsked.isEmpty() ? QStringList() : QStringList{r.instanceAsked});
    if (r.keywords.isEmpty()) {
        ASSERT_FALSE(plan) << plan->connectionString.toStdString();
        EXPECT_EQ(errorState.toStdString(), r.errorState.toStdString());
        return;
    }
    ASSERT_TRUE(plan) << errorState.toStdString();
    EXPECT_EQ(plan->connectionString.toStdString(), r.keywords.toStdString());
    EXPECT_EQ(plan->host.toStdString(), r.resolved.toStdString());
    EXPECT_EQ(plan->instancePort, r.instanceAsked.isEmpty() ? std::nullopt : r.browserPort);
    EXPECT_EQ(plan->driver.name, r.driver->name);
    EXPECT_EQ(plan->askMessageState, r.driver->kind == OdbcDriverKind::Microsoft);
    EXPECT_EQ(plan->integratedLogin, r.user.isEmpty());
    EXPECT_EQ(plan->loginTimeoutSeconds, 3); // 2.1 s left, rounded up
}

INSTANTIATE_TEST_SUITE_P(Connects, Plan, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<PlanRow>& row) {
                             return std::string(row.param.name);
                         });

// The address the lookup found goes to FreeTDS in place of the name, so it does not ask the
// resolver again (it looks up any Server name it is given); an integrated login keeps the name
// (Kerberos makes the service principal from it). An address literal
// needs no second keyword, and Microsoft's driver keeps its own lookup.
TEST(ResolvedAddress, FreeTdsIsHandedTheAddressFoundBesideTheName) {
    struct Row {
        const char* server;
        const OdbcDriverInfo* driver;
        QByteArray found; // the socket address the lookup answers
        const char* expected;
        bool configConcernsHost = false;
    };
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(0x0A010203); // 10.1.2.3
    const QByteArray ipv4(reinterpret_cast<const char*>(&v4), sizeof v4);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr.s6_addr[15] = 1; // ::1
    const QByteArray ipv6(reinterpret_cast<const char*>(&v6), sizeof v6);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const QByteArray literal(reinterpret_cast<const char*>(&loopback), sizeof loopback);
    const Row rows[] = {
        {"db.example,1500", &kFreeTds, ipv4, "Server=10.1.2.3;Port=1500;"},
        {"db.example", &kFreeTds, ipv6, "Server=::1;Port=1433;"},
        {"127.0.0.1,1500", &kFreeTds, literal, "Server=127.0.0.1;Port=1500;"},
        {"db.example,1500;Integrated Security=SSPI", &kFreeTds, ipv4, "Server=db.example;Port=1500;"},
        {"db.example,1500", &kMs18, ipv4, "Server=tcp:db.example,1500;"},
        // The user's freetds.conf has settings for this name (a section, a CA file): the name.
        {"db.example,1500", &kFreeTds, ipv4, "Server=db.example;Port=1500;", true},
    };
    for (const Row& r : rows) {
        ConnectInputs in;
        const QString server = QString::fromUtf8(r.server);
        in.connectionString = server.contains(u';') ? u"Provider=SQLOLEDB.1;Data Source="_s + server
                                                    : composeConnectionString(server, u"sa"_s, u"pw"_s);
        in.driver = *r.driver;
        in.resolveHost = [&](const QString&) {
            NameLookup out;
            out.addresses.push_back(r.found);
            return out;
        };
        in.lookUpInstance = [](const QString&, const QString&) { return InstanceLookup{}; };
        in.driverConfigConcernsHost = [&](const QString& host) {
            EXPECT_EQ(host, server.section(u',', 0, 0).section(u';', 0, 0)); // the name, not the address
            return r.configConcernsHost;
        };
        const ConnectPlan plan = planConnect(in);
        EXPECT_TRUE(plan.connectionString.contains(QString::fromUtf8(r.expected)))
            << r.server << ": " << plan.connectionString.toStdString();
    }
}

TEST(LoginTimeout, WholeSecondsLeftRoundedUpNeverZeroUnlessUnlimited) {
    const std::pair<std::optional<qint64>, int> rows[] = {
        {std::nullopt, 0}, {3000, 3}, {2001, 3}, {999, 1}, {1, 1}, {0, 1}, {-5, 1}};
    for (const auto& [msLeft, seconds] : rows)
        EXPECT_EQ(loginTimeoutSeconds(msLeft), seconds) << msLeft.value_or(-1);
}

TEST(ConnectFailureRecords, KerberosFailingBeforeTheLoginIsSaidSo) {
    const DbDiagnostic adaptive{u"08S01"_s, 20002, 0, u"Adaptive Server connection failed"_s};
    const DbDiagnostic loginFailed{u"28000"_s, 18456, 1, u"Login failed for user"_s};
    ConnectPlan integrated;
    integrated.integratedLogin = true;
    ConnectPlan sqlLogin;

    const std::vector<DbDiagnostic> kerberos = explainConnectFailure({adaptive}, integrated);
    ASSERT_EQ(kerberos.size(), 2u);
    EXPECT_EQ(kerberos.back().sqlState, u"28000"_s);
    EXPECT_TRUE(kerberos.back().text.contains(u"Kerberos"_s));
    // The server answered, or the login was a SQL login: the driver's records say it all.
    EXPECT_EQ(explainConnectFailure({adaptive, loginFailed}, integrated).size(), 2u);
    EXPECT_EQ(explainConnectFailure({adaptive}, sqlLogin).size(), 1u);
}

} // namespace
