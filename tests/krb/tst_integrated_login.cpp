// Who may log in with Kerberos, and the command line that says so.
#include "server/integrated_login.h"
#include "server/options.h"

#include <gtest/gtest.h>

namespace korvane::devserver {
namespace {

struct AllowCase {
    const char* label;
    std::string principal;
    std::vector<std::string> allowed;
    bool admitted;
};
std::ostream& operator<<(std::ostream& os, const AllowCase& c) {
    return os << c.label;
}

class IntegratedLoginAllowed : public ::testing::TestWithParam<AllowCase> {};

TEST_P(IntegratedLoginAllowed, AdmitsOnlyListedPrincipalsAndRealms) {
    const AllowCase& c = GetParam();
    EXPECT_EQ(integratedLoginAllowed(c.principal, c.allowed), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegratedLoginAllowed,
    ::testing::Values(
        AllowCase{"listed_principal", "alice@EXAMPLE.TEST", {"alice@EXAMPLE.TEST"}, true},
        AllowCase{"nothing_allowed", "alice@EXAMPLE.TEST", {}, false},
        AllowCase{"another_principal", "bob@EXAMPLE.TEST", {"alice@EXAMPLE.TEST"}, false},
        // Kerberos names are case-sensitive: ALICE is somebody else.
        AllowCase{"other_case_of_name", "ALICE@EXAMPLE.TEST", {"alice@EXAMPLE.TEST"}, false},
        AllowCase{"other_case_of_realm", "alice@example.test", {"alice@EXAMPLE.TEST"}, false},
        AllowCase{"same_name_other_realm", "alice@OTHER.TEST", {"alice@EXAMPLE.TEST"}, false},
        AllowCase{"whole_realm", "carol@EXAMPLE.TEST", {"@EXAMPLE.TEST"}, true},
        AllowCase{"whole_realm_two_part_name", "svc/host@EXAMPLE.TEST", {"@EXAMPLE.TEST"}, true},
        AllowCase{"realm_is_not_a_suffix", "carol@EVIL-EXAMPLE.TEST", {"@EXAMPLE.TEST"}, false},
        AllowCase{
            "realm_is_the_part_after_the_last_at", "a@EXAMPLE.TEST@OTHER.TEST", {"@EXAMPLE.TEST"}, false},
        AllowCase{"empty_name_in_realm", "@EXAMPLE.TEST", {"@EXAMPLE.TEST"}, false},
        AllowCase{"no_realm", "alice", {"alice", "@"}, false},
        AllowCase{
            "second_entry_matches", "bob@EXAMPLE.TEST", {"alice@EXAMPLE.TEST", "bob@EXAMPLE.TEST"}, true}),
    [](const auto& p) { return std::string(p.param.label); });

CommandLine parse(std::vector<std::string> args) {
    return parseCommandLine(args, [](const std::string&) { return std::nullopt; });
}

TEST(IntegratedLoginOptions, KeytabPrincipalAndLoginsAreRead) {
    const CommandLine cl =
        parse({"--keytab", "/etc/srv.keytab", "--service-principal=MSSQLSvc/db.example.test:1433",
               "--integrated-login", "alice@EXAMPLE.TEST", "--integrated-login=@OTHER.TEST"});
    const IntegratedLoginOptions& o = cl.options.integrated;
    EXPECT_TRUE(o.enabled());
    EXPECT_EQ(o.keytab, "/etc/srv.keytab");
    EXPECT_EQ(o.servicePrincipal, "MSSQLSvc/db.example.test:1433");
    EXPECT_EQ(o.allowed, (std::vector<std::string>{"alice@EXAMPLE.TEST", "@OTHER.TEST"}));
}

TEST(IntegratedLoginOptions, OffUnlessAKeytabIsGiven) {
    EXPECT_FALSE(parse({}).options.integrated.enabled());
}

struct BadOption {
    const char* label;
    std::vector<std::string> args;
};
std::ostream& operator<<(std::ostream& os, const BadOption& c) {
    return os << c.label;
}

class IntegratedLoginBadOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(IntegratedLoginBadOption, IsAUsageError) {
    EXPECT_THROW(parse(GetParam().args), UsageError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegratedLoginBadOption,
    ::testing::Values(BadOption{"keytab_without_file", {"--keytab"}},
                      BadOption{"keytab_empty", {"--keytab="}},
                      BadOption{"service_principal_empty", {"--service-principal="}},
                      BadOption{"login_without_realm", {"--integrated-login", "alice"}},
                      BadOption{"login_with_empty_realm", {"--integrated-login", "alice@"}},
                      BadOption{"login_twice", {"--integrated-login", "a@R", "--integrated-login", "a@R"}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(IntegratedLoginOptions, HelpNamesThem) {
    const std::string help = usageText();
    for (const char* option : {"--keytab FILE", "--service-principal NAME", "--integrated-login NAME@REALM"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
} // namespace korvane::devserver
