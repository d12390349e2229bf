// The details behind an error box: every record in order, then the one hint the table gives
// for the failure. Each row of the hint table is a case here, with records as the driver and
// the server deliver them.
#include "connection/ErrorDetails.h"

#include <gtest/gtest.h>
#include <string>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

struct HintCase {
    const char* label;
    std::vector<DbDiagnostic> records;
    QString hintStart; // the hint's first words; empty: no hint
};

std::ostream& operator<<(std::ostream& os, const HintCase& c) {
    return os << c.label;
}

const DbDiagnostic unableToConnect{u"08001"_s, 0, 0, u"Unable to connect to data source"_s};

class Hints : public testing::TestWithParam<HintCase> {};

TEST_P(Hints, TheTableGivesOneHintPerCause) {
    const HintCase& c = GetParam();
    const QString hint = hintFor(c.records);
    if (c.hintStart.isEmpty())
        EXPECT_TRUE(hint.isEmpty()) << hint.toStdString();
    else
        EXPECT_TRUE(hint.startsWith(c.hintStart)) << hint.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Hints,
    testing::Values(
        HintCase{"login_refused",
                 {{u"42000"_s, 18456, 1, u"Login failed for user 'sa'."_s}, unableToConnect},
                 u"The server refused the login"_s},
        HintCase{"default_database",
                 {{u"42000"_s, 4060, 1, u"Cannot open database \"Gone\" requested by the login."_s}},
                 u"The login's default database cannot be opened"_s},
        HintCase{"cannot_open_file",
                 {{u"42000"_s, 5120, 101,
                   u"Unable to open the physical file \"D:\\Data\\a.mdf\". Operating system error 2."_s},
                  {u"42000"_s, 1832, 1, u"Cannot attach the file 'D:\\Data\\a.mdf' as database 'a'."_s}},
                 u"The server opens the path on its own machine"_s},
        HintCase{"directory_lookup",
                 {{u"42000"_s, 5133, 1, u"Directory lookup for the file failed."_s}},
                 u"The server opens the path on its own machine"_s},
        HintCase{"read_only",
                 {{u"42000"_s, 3415, 1, u"Database 'a' is read-only."_s}},
                 u"The server opens the path on its own machine"_s},
        HintCase{"list_refused",
                 {{u"42000"_s, 229, 5,
                   u"The SELECT permission was denied on the object 'sysdatabases', database "
                   u"'mssqlsystemresource', schema 'sys'."_s}},
                 u"The login is not allowed to read or run what the action needs"_s},
        HintCase{
            "no_create_database",
            {{u"42000"_s, 262, 1, u"CREATE DATABASE permission denied in database 'master'."_s},
             {u"42000"_s, 1813, 2, u"Could not open new database 'Sales'. CREATE DATABASE is aborted."_s}},
            u"The login may not create databases, and an attach creates one"_s},
        HintCase{"name_taken",
                 {{u"42000"_s, 1801, 3, u"Database 'Sales' already exists."_s}},
                 u"A database of that name is already attached"_s},
        HintCase{"in_use_3702",
                 {{u"42000"_s, 3702, 1, u"Cannot drop database because it is in use."_s}},
                 u"The database is in use"_s},
        HintCase{"in_use_3703",
                 {{u"42000"_s, 3703, 1,
                   u"Cannot detach the database 'a' because it is "
                   u"currently in use."_s}},
                 u"The database is in use"_s},
        HintCase{"in_use_5070",
                 {{u"42000"_s, 5070, 1, u"Database state cannot be changed."_s}},
                 u"The database is in use"_s},
        HintCase{"no_such_database",
                 {{u"42000"_s, 15010, 1, u"The database 'x' does not exist."_s}},
                 u"The server has no database of that name"_s},
        HintCase{"system_database",
                 {{u"42000"_s, 7940, 1,
                   u"System databases master, model, msdb, and "
                   u"tempdb cannot be detached."_s}},
                 u"master, model, msdb and tempdb belong to the server"_s},
        HintCase{
            "kerberos_no_ticket",
            {{u"HY000"_s, 0, 0, u"No Kerberos credentials available (default cache: FILE:/tmp/krb5cc_0)"_s}},
            u"Windows authentication needs a Kerberos ticket: run kinit"_s},
        HintCase{"kerberos_no_cache",
                 {{u"HY000"_s, 0, 0, u"No credentials cache found (filename: /tmp/krb5cc_0)"_s}},
                 u"Windows authentication needs a Kerberos ticket: run kinit"_s},
        // What FreeTDS reports when Kerberos fails before the login, as the connection completes it.
        HintCase{"kerberos_before_login",
                 {unableToConnect,
                  {u"01000"_s, 20002, 0, u"Adaptive Server connection failed"_s},
                  {u"28000"_s, 0, 0,
                   u"Windows authentication (Kerberos) failed on this machine before the "
                   u"login was sent"_s}},
                 u"Windows authentication needs a Kerberos ticket (run kinit"_s},
        HintCase{"kerberos_ticket_not_accepted",
                 {{u"42000"_s, 18452, 1,
                   u"Login failed. The login is from an untrusted domain and cannot be "
                   u"used with Windows authentication."_s},
                  unableToConnect},
                 u"The server could not accept the Kerberos ticket"_s},
        HintCase{"kerberos_unknown_spn",
                 {{u"HY000"_s, 0, 0, u"Server not found in Kerberos database"_s}, unableToConnect},
                 u"The server's service principal (MSSQLSvc/host:port) is not known"_s},
        HintCase{"tls_untrusted",
                 {{u"08001"_s, 0, 0,
                   u"SSL Provider: certificate verify failed: unable to get local issuer "
                   u"certificate"_s}},
                 u"The server's TLS certificate is not trusted"_s},
        HintCase{"named_instance",
                 {{u"08001"_s, 0, 0,
                   u"No SQL Server Browser answers on db1 (UDP port 1434), so the port of "
                   u"the instance \"SALES\" is unknown"_s}},
                 u"The named instance was not found"_s},
        HintCase{"connect_time_out",
                 {{u"HYT00"_s, 0, 0, u"Timeout expired"_s}, unableToConnect},
                 u"The server did not answer within the 3-second connect time-out"_s},
        HintCase{"command_time_out",
                 {{u"HYT00"_s, 0, 0, u"Timeout expired"_s}},
                 u"The server did not finish within the 30-second command time-out"_s},
        HintCase{"name_server_silent",
                 {{u"HYT00"_s, 0, 0, u"The name \"db1\" was not resolved within the connect time-out"_s}},
                 u"The name server did not answer within the connect time-out"_s},
        HintCase{"name_unknown",
                 {{u"08001"_s, 0, 0, u"The name \"db1\" could not be resolved: Name or service not known"_s}},
                 u"The server's name is not known to the name server"_s},
        HintCase{
            "nothing_listening",
            {{u"08S01"_s, 20009, 0, u"Unable to connect: Adaptive Server is unavailable or does not exist"_s},
             unableToConnect},
            u"No server answers at that address and port"_s},
        HintCase{"link_lost",
                 {{u"08S01"_s, 0, 0, u"The connection to the server was lost"_s},
                  {u"HY000"_s, 0, 0, u"Unknown error"_s}},
                 u"The connection to the server was lost"_s},
        // A cause the table does not know gets no hint rather than a wrong one.
        HintCase{"unknown_cause", {{u"42000"_s, 208, 1, u"Invalid object name 'x'."_s}}, QString()},
        HintCase{"no_records", {}, QString()}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(ErrorDetails, EveryRecordInOrderThenTheHint) {
    const std::vector<DbDiagnostic> records = {
        {u"42000"_s, 5120, 101, u"Unable to open the physical file \"D:\\a.mdf\"."_s},
        {u"01000"_s, 0, 0, u"Attach continued"_s},
    };
    EXPECT_EQ(errorDetails(records),
              u"SQLSTATE 42000, error 5120, state 101: Unable to open the physical file \"D:\\a.mdf\".\n"
              u"SQLSTATE 01000: Attach continued\n"
              u"\n"
              u"Hint: The server opens the path on its own machine, with its own service account: the path "
              u"must exist there (not only on this machine), that account must be allowed to read and write "
              u"the file, and the file must not be read-only."_s);
    EXPECT_EQ(errorDetails({}), QString());
}

} // namespace
} // namespace korvane
