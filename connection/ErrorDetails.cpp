// The hint table and the details text of a failure.
#include "connection/ErrorDetails.h"

#include <QStringList>
#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Turns a failure's diagnostic records into advice and into the details text. The table is
// searched from the top and the first row that fits any record supplies the hint, so a narrow row
// must stand above a broader one: HYT00 together with 08001 is a connect time-out, and the plain
// HYT00 row below it takes what is left. An empty criterion accepts everything, so a row with all
// four empty would hide the rows after it. Several rows recognise a message by its wording, and
// rewording such a message loses its hint. The 3 and 30 seconds are literal text and do not follow
// the connection's settings.
const std::array kHints = {
    // Our own bounded name lookup (it runs before the driver), then the driver's time-outs:
    // a login that timed out comes with 08001 "Unable to connect to data source".
    HintRow{{},
            u"HYT00",
            u"was not resolved",
            {},
            u"The name server did not answer within the connect time-out: check the network's name "
            u"server settings, or give the server as an address (host,port)."},
    HintRow{{},
            u"08001",
            u"could not be resolved",
            {},
            u"The server's name is not known to the name server: check its spelling, or give the server "
            u"as an address (host,port)."},
    HintRow{{},
            u"HYT00",
            {},
            u"08001",
            u"The server did not answer within the 3-second connect time-out: check the server name and "
            u"port, that the server is running, and that no firewall drops the connection."},
    HintRow{{},
            u"HYT00",
            {},
            {},
            u"The server did not finish within the 30-second command time-out, so the request was "
            u"cancelled: the server may be busy or waiting for another session; try again later."},
    // Named instances: our own question to SQL Server Browser.
    HintRow{{},
            {},
            u"SQL Server Browser",
            {},
            u"The named instance was not found: SQL Server Browser (UDP port 1434) does not answer or does "
            u"not know the instance; give the server as host,port instead."},
    // Kerberos (Windows authentication).
    HintRow{{},
            {},
            u"credentials cache",
            {},
            u"Windows authentication needs a Kerberos ticket: run kinit (or log on to the domain), then "
            u"connect again."},
    HintRow{{},
            {},
            u"No Kerberos credentials",
            {},
            u"Windows authentication needs a Kerberos ticket: run kinit (or log on to the domain), then "
            u"connect again."},
    HintRow{{},
            {},
            u"Ticket expired",
            {},
            u"The Kerberos ticket has expired: run kinit again, then connect again."},
    // FreeTDS says no more than "Adaptive Server connection failed" when Kerberos fails on this
    // side; the connection adds this record then (see DataAccess.cpp).
    HintRow{{},
            u"28000",
            u"Windows authentication (Kerberos) failed on this machine",
            {},
            u"Windows authentication needs a Kerberos ticket (run kinit, or log on to the domain) and a "
            u"service principal for the server (MSSQLSvc/host:port) known to Kerberos; or connect with a "
            u"SQL login."},
    HintRow{{18452},
            {},
            {},
            {},
            u"The server could not accept the Kerberos ticket (its service principal or keytab does not "
            u"match the ticket): ask the administrator to check the server's service principal, or connect "
            u"with a SQL login."},
    HintRow{{},
            {},
            u"not found in Kerberos database",
            {},
            u"The server's service principal (MSSQLSvc/host:port) is not known to Kerberos: ask the "
            u"administrator to register it, or connect with a SQL login."},
    // TLS.
    HintRow{{},
            {},
            u"certificate",
            {},
            u"The server's TLS certificate is not trusted by this machine: install the issuing "
            u"authority's certificate, or ask the administrator for a certificate this machine trusts."},
    // The server's own messages.
    HintRow{{18456},
            {},
            {},
            {},
            u"The server refused the login: check the user name and password, that the login exists and "
            u"is enabled, and that the server accepts SQL Server logins; leave the user name empty for "
            u"Windows authentication."},
    HintRow{{4060},
            {},
            {},
            {},
            u"The login's default database cannot be opened (missing, offline or not allowed): ask the "
            u"administrator to give the login another default database."},
    HintRow{{5120, 5133, 3415},
            {},
            {},
            {},
            u"The server opens the path on its own machine, with its own service account: the path must "
            u"exist there (not only on this machine), that account must be allowed to read and write the "
            u"file, and the file must not be read-only."},
    // Permissions: a login allowed in but not to do this.
    HintRow{{262},
            {},
            u"CREATE DATABASE",
            {},
            u"The login may not create databases, and an attach creates one: ask the administrator to add "
            u"the login to the dbcreator role (or grant it CREATE ANY DATABASE), or connect with a login "
            u"that has it."},
    HintRow{{229, 230},
            {},
            {},
            {},
            u"The login is not allowed to read or run what the action needs (named above): ask the "
            u"administrator to grant the permission, or connect with a login that has it."},
    HintRow{{1801},
            {},
            {},
            {},
            u"A database of that name is already attached: detach it first, or attach under another "
            u"name."},
    HintRow{{3702, 3703, 5070},
            {},
            {},
            {},
            u"The database is in use: close the other connections to it (other programs, query windows), "
            u"then try again."},
    HintRow{{15010},
            {},
            {},
            {},
            u"The server has no database of that name (any more): press Refresh to see the current list."},
    HintRow{{7940},
            {},
            {},
            {},
            u"master, model, msdb and tempdb belong to the server itself and are never detached."},
    // FreeTDS's "Unable to connect: Adaptive Server is unavailable or does not exist" (08S01
    // too, so before the lost link).
    HintRow{{20009},
            {},
            {},
            {},
            u"No server answers at that address and port: check the server name and port, and that the "
            u"server is running and accepts TCP connections."},
    // The link.
    HintRow{{},
            u"08S01",
            {},
            {},
            u"The connection to the server was lost (the server stopped or the network dropped it): press "
            u"Connect once the server is reachable again."},
};

// Number, state and text must all fit the same record d; only withOtherState looks through the
// whole failure. That lets one row depend on two records, such as a time-out and the connect error
// reported with it.
bool matches(const HintRow& row, const DbDiagnostic& d, const std::vector<DbDiagnostic>& all) {
    // The numbers of a row are alternatives: {5120, 5133, 3415} accepts a record carrying any one
    // of them. A driver-only record has number 0 and so fails a row that lists only server
    // numbers.
    if (!row.numbers.empty() &&
        std::find(row.numbers.begin(), row.numbers.end(), d.nativeError) == row.numbers.end())
        return false;
    if (!row.sqlState.isEmpty() && d.sqlState != row.sqlState)
        return false;
    // Case is ignored, so "certificate" also finds "Certificate" at the start of a sentence. The
    // state above is compared exactly.
    if (!row.textContains.isEmpty() && !d.text.contains(row.textContains, Qt::CaseInsensitive))
        return false;
    // The search includes d itself, which matters only if a row gives the same state twice. For
    // HYT00 with 08001, d already has HYT00, so a second record must carry 08001.
    if (!row.withOtherState.isEmpty() && std::none_of(all.begin(), all.end(), [&](const DbDiagnostic& o) {
            return o.sqlState == row.withOtherState;
        }))
        return false;
    return true;
}

} // namespace

// The span views the static table, so it stays valid after the call and keeps the order in which
// hintFor searches.
std::span<const HintRow> hintTable() {
    return kHints;
}

// The hint may come from a different record than the one DbError chose as its message, and
// warnings are searched as well. An empty list of records gives an empty string.
QString hintFor(const std::vector<DbDiagnostic>& records) {
    // Rows are the outer loop so that the table's order decides, not the order of the records.
    // With a first record 08S01 and a second numbered 20009, the 20009 row wins because it stands
    // above the lost-link row; with the loops swapped, the first record would pick the lost-link
    // hint.
    for (const HintRow& row : kHints) {
        for (const DbDiagnostic& d : records) {
            if (matches(row, d, records))
                return row.hint.toString();
        }
    }
    // Empty means that no row fits, and errorDetails then leaves out the hint section.
    return {};
}

// Writes one entry per record in the order given, warnings included, then the hint. A record with
// state 42000, number 5120 and message state 0 begins "SQLSTATE 42000, error 5120: ". No records
// give an empty string.
QString errorDetails(const std::vector<DbDiagnostic>& records) {
    QStringList lines;
    for (const DbDiagnostic& d : records) {
        // The dash keeps the line readable when a record has no SQLSTATE.
        QString head = u"SQLSTATE "_s + (d.sqlState.isEmpty() ? u"-"_s : d.sqlState);
        if (d.nativeError != 0)
            head += u", error "_s + QString::number(d.nativeError);
        // Zero stands for an unknown message state, so it is left out rather than shown as a real
        // value.
        if (d.state != 0)
            head += u", state "_s + QString::number(d.state);
        lines << head + u": "_s + d.text;
    }
    // The empty string becomes a blank line between the records and the hint once the entries are
    // joined.
    if (const QString hint = hintFor(records); !hint.isEmpty())
        lines << QString() << u"Hint: "_s + hint;
    return lines.join(u'\n');
}

} // namespace korvane
