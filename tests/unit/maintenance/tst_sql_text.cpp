// The maintenance T-SQL texts as whole golden strings.
#include "maintenance/SqlText.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace korvane {

// Lets GoogleTest print QStrings in failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}

namespace {

// Names each row of a parameter table after its label.
template <class Case> std::string caseLabel(const testing::TestParamInfo<Case>& row) {
    // GoogleTest builds the test's full name from this label, so labels must be unique within one
    // table and hold only letters, digits and underscores. A duplicate label or one with a space
    // stops the run when the tests are registered.
    return row.param.label;
}

// One value with its two expected literals. They are equal while the value is pure ASCII and
// differ only by a leading N once a character lies above U+007F.
struct LiteralCase {
    const char* label;
    QString value;
    QString quoted;   // QuotedStr
    QString national; // the form the program sends
};

// Adds nothing to its base; it ties the parameter type to a suite name. TEST_P and
// INSTANTIATE_TEST_SUITE_P must both use that name, and the test body then runs once per row.
class Literal : public testing::TestWithParam<LiteralCase> {};

TEST_P(Literal, QuotesDoublesAndMarksUnicode) {
    const LiteralCase& c = GetParam();
    EXPECT_EQ(QuotedStr(c.value), c.quoted);
    // Called without a form, so this also pins the default: non-ASCII text gets the N prefix.
    EXPECT_EQ(sqlStringLiteral(c.value), c.national);
    EXPECT_EQ(sqlStringLiteral(c.value, NonAsciiLiteral::Plain), c.quoted);
}

// Each inner quote becomes two and one more goes on either end, so the value of two quotes gives 2
// * 2 + 2 = 6. The rows for U+007F and U+00E9 sit on either side of the ASCII limit: the first
// stays plain, the second takes the N.
INSTANTIATE_TEST_SUITE_P(
    Values, Literal,
    testing::Values(
        LiteralCase{"plain", u"Sales"_s, u"'Sales'"_s, u"'Sales'"_s},
        LiteralCase{"empty", u""_s, u"''"_s, u"''"_s},
        LiteralCase{"innerQuote", u"O'Neil"_s, u"'O''Neil'"_s, u"'O''Neil'"_s},
        LiteralCase{"onlyQuotes", u"''"_s, u"''''''"_s, u"''''''"_s},
        // Nothing but the quote is touched: no trimming, no escaping of brackets or ;
        LiteralCase{"spacesAndPunctuation", u" a]; --b\\ "_s, u"' a]; --b\\ '"_s, u"' a]; --b\\ '"_s},
        LiteralCase{"injectionStaysInside", u"x'); drop database master; --"_s,
                    u"'x''); drop database master; --'"_s, u"'x''); drop database master; --'"_s},
        LiteralCase{"del7FIsAscii", u"a\u007F"_s, u"'a\u007F'"_s, u"'a\u007F'"_s},
        LiteralCase{"latin1AboveAscii", u"Caf\u00E9"_s, u"'Caf\u00E9'"_s, u"N'Caf\u00E9'"_s},
        LiteralCase{"persian", u"\u0686\u0643 \u0648"_s, u"'\u0686\u0643 \u0648'"_s,
                    u"N'\u0686\u0643 \u0648'"_s},
        LiteralCase{"persianWithQuote", u"\u0641'\u0639"_s, u"'\u0641''\u0639'"_s, u"N'\u0641''\u0639'"_s}),
    caseLabel<LiteralCase>);

// The server's guard compares names as its default collation does: case and trailing spaces
// do not count, leading spaces and anything else do.
TEST(SameDatabaseName, ComparesAsTheServersCollation) {
    // These rows carry no label because they all run inside one test; the failure message prints
    // the two names instead.
    struct Row {
        QString a, b;
        bool same;
    };
    // Only spaces at the end drop out, not other white space: Sales with two spaces equals Sales,
    // while Sales with a tab does not. An empty name equals three spaces, since nothing is left of
    // either.
    for (const Row& r : {Row{u"Sales"_s, u"Sales"_s, true}, Row{u"Sales"_s, u"SALES"_s, true},
                         Row{u"Sales"_s, u"Sales  "_s, true}, Row{u"sales "_s, u"SALES"_s, true},
                         Row{u"Sales"_s, u" Sales"_s, false}, Row{u"Sales"_s, u"Sales\t"_s, false},
                         Row{u"Sales"_s, u"Sale"_s, false}, Row{u""_s, u"   "_s, true},
                         Row{u"\u0641\u0639\u0644"_s, u"\u0641\u0639\u0644 "_s, true}}) {
        EXPECT_EQ(sameDatabaseName(r.a, r.b), r.same) << r.a.toStdString() << " | " << r.b.toStdString();
        // The comparison must be symmetric, so trailing spaces are ignored on whichever side they
        // stand.
        EXPECT_EQ(sameDatabaseName(r.b, r.a), r.same) << "either way round";
    }
}

// The query takes no argument, so one exact comparison covers it. Letter case and spacing count
// too, as in every comparison of whole texts here.
TEST(ListQuery, IsTheFixedText) {
    EXPECT_EQ(databaseListQuery(), u"select name,FileName from sysdatabases order by name"_s);
}

struct AttachCase {
    const char* label;
    QString name;
    QString dataFile;
    // No value means a database without a log file, and the batch then calls
    // sp_attach_single_file_db with @physname. With a value it calls sp_attach_db with @filename1
    // and @filename2.
    std::optional<QString> logFile;
    // Matters only for values with non-ASCII characters; pure ASCII values read the same in both
    // forms.
    NonAsciiLiteral form;
    QString batch;
};

class Attach : public testing::TestWithParam<AttachCase> {};

// The name has to appear twice as the same literal, once in the guard's where clause and once as
// @dbname. Comparing the whole batch catches a change to just one of them.
TEST_P(Attach, ComposesTheGuardedBatch) {
    const AttachCase& c = GetParam();
    EXPECT_EQ(attachBatch(c.name, c.dataFile, c.logFile, c.form), c.batch);
}

// Short forms for the table below and for the loop in the AttachFiles test.
constexpr auto N = NonAsciiLiteral::National;
constexpr auto P = NonAsciiLiteral::Plain;

// Adjacent pieces join into one string and the _s suffix applies to the whole, so the space or
// comma ending a piece is part of the expected text. The empty name and the outer spaces of "
// Sales " must pass through unchanged, and the plain-form row shows a Persian name without the N.
INSTANTIATE_TEST_SUITE_P(
    Batches, Attach,
    testing::Values(
        AttachCase{"twoFiles", u"Sales"_s, u"C:\\Data\\Sales.mdf"_s, u"C:\\Data\\Sales_log.ldf"_s, N,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_db @dbname = 'Sales',@filename1 = 'C:\\Data\\Sales.mdf',"
                   u"@filename2 = 'C:\\Data\\Sales_log.ldf'"_s},
        AttachCase{"singleFile", u"Sales"_s, u"C:\\Data\\Sales.mdf"_s, std::nullopt, N,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_single_file_db @dbname = 'Sales',"
                   u"@physname = 'C:\\Data\\Sales.mdf'"_s},
        AttachCase{"quotesInAllThree", u"O'Neil"_s, u"/d/O'Neil.mdf"_s, u"/d/O'Neil_log.ldf"_s, N,
                   u"If Not(exists(Select name from sysdatabases where name='O''Neil')) "
                   u"EXEC sp_attach_db @dbname = 'O''Neil',@filename1 = '/d/O''Neil.mdf',"
                   u"@filename2 = '/d/O''Neil_log.ldf'"_s},
        AttachCase{"emptyNameSentAsIs", u""_s, u"a.mdf"_s, std::nullopt, N,
                   u"If Not(exists(Select name from sysdatabases where name='')) "
                   u"EXEC sp_attach_single_file_db @dbname = '',@physname = 'a.mdf'"_s},
        AttachCase{"spacesKept", u" Sales "_s, u"Work DB/x.mdf"_s, std::nullopt, N,
                   u"If Not(exists(Select name from sysdatabases where name=' Sales ')) "
                   u"EXEC sp_attach_single_file_db @dbname = ' Sales ',"
                   u"@physname = 'Work DB/x.mdf'"_s},
        // Each value picks its own form: only the Persian name gains the N prefix.
        AttachCase{"persianName", u"\u0641\u0639\u0644\u064A"_s, u"/d/a.mdf"_s, u"/d/a_log.ldf"_s, N,
                   u"If Not(exists(Select name from sysdatabases where name="
                   u"N'\u0641\u0639\u0644\u064A')) EXEC sp_attach_db @dbname = "
                   u"N'\u0641\u0639\u0644\u064A',@filename1 = '/d/a.mdf',"
                   u"@filename2 = '/d/a_log.ldf'"_s},
        AttachCase{"persianPath", u"Tarvo"_s, u"/\u0628\u0627\u0646\u0643/t.mdf"_s, std::nullopt, N,
                   u"If Not(exists(Select name from sysdatabases where name='Tarvo')) "
                   u"EXEC sp_attach_single_file_db @dbname = 'Tarvo',"
                   u"@physname = N'/\u0628\u0627\u0646\u0643/t.mdf'"_s},
        AttachCase{"persianNamePlainForm", u"\u0641\u0639"_s, u"/d/a.mdf"_s, std::nullopt, P,
                   u"If Not(exists(Select name from sysdatabases where name='\u0641\u0639')) "
                   u"EXEC sp_attach_single_file_db @dbname = '\u0641\u0639',"
                   u"@physname = '/d/a.mdf'"_s}),
    caseLabel<AttachCase>);

// There is no column for the literal form, because detachCommand is called with the name alone and
// the default form decides the prefix.
struct DetachCase {
    const char* label;
    QString name;
    QString command;
};

class Detach : public testing::TestWithParam<DetachCase> {};

// Unlike the attach batches, the expected command has no guard: it is the bare procedure call with
// the name as a positional argument.
TEST_P(Detach, ComposesTheCall) {
    EXPECT_EQ(detachCommand(GetParam().name), GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Detach,
    testing::Values(DetachCase{"plain", u"Sales"_s, u"EXEC sp_detach_db 'Sales'"_s},
                    DetachCase{"innerQuote", u"O'Neil"_s, u"EXEC sp_detach_db 'O''Neil'"_s},
                    DetachCase{"empty", u""_s, u"EXEC sp_detach_db ''"_s},
                    DetachCase{"persian", u"\u0686\u0643"_s, u"EXEC sp_detach_db N'\u0686\u0643'"_s}),
    caseLabel<DetachCase>);

// Expected texts for a name used as an identifier rather than as a string. Here only the closing
// bracket is doubled, quotes stay single and non-ASCII text gets no N.
struct NameCase {
    const char* label;
    QString name;
    QString bracketed;
};

class Name : public testing::TestWithParam<NameCase> {};

TEST_P(Name, BracketsAndDoublesTheClosingBracket) {
    EXPECT_EQ(quotedName(GetParam().name), GetParam().bracketed);
}

// Two closing brackets double to four and the outer pair adds one on each end, so "]]" becomes one
// opening and five closing brackets. In the breakOut row the doubled bracket keeps the rest of the
// text inside the identifier.
INSTANTIATE_TEST_SUITE_P(
    Names, Name,
    testing::Values(NameCase{"plain", u"Sales"_s, u"[Sales]"_s}, NameCase{"empty", u""_s, u"[]"_s},
                    NameCase{"closingBracket", u"a]b"_s, u"[a]]b]"_s},
                    NameCase{"onlyClosing", u"]]"_s, u"[]]]]]"_s},
                    // An opening bracket, a quote and a space mean nothing inside brackets.
                    NameCase{"openingBracketAndQuote", u"[O'Neil ]"_s, u"[[O'Neil ]]]"_s},
                    NameCase{"breakOut", u"x] SET OFFLINE; --"_s, u"[x]] SET OFFLINE; --]"_s},
                    NameCase{"persian", u"\u0641\u0639\u0644\u064A"_s, u"[\u0641\u0639\u0644\u064A]"_s}),
    caseLabel<NameCase>);

// A database of one data file and at most one log file gets exactly the batch of the two
// fields, so the attach action keeps its texts whether or not it looked for more files.
TEST(AttachFiles, OneOrTwoFilesGiveTheFieldsBatch) {
    // The three values differ on purpose: the name has a quote and a Persian letter, the data path
    // only a quote, the log path only a Persian letter. In the national form the first and last
    // take the N and the middle one does not.
    const QString name = u"O'Neil \u0641"_s;
    const QString data = u"/d/O'Neil.mdf"_s;
    const QString log = u"/d/\u0641_log.ldf"_s;
    for (const NonAsciiLiteral form : {N, P}) {
        // An empty log list must mean the same as std::nullopt in the call with separate fields.
        EXPECT_EQ(attachBatch(name, AttachFiles{{data}, {}}, form),
                  attachBatch(name, data, std::nullopt, form));
        EXPECT_EQ(attachBatch(name, AttachFiles{{data}, {log}}, form), attachBatch(name, data, log, form));
    }
}

// Paths /d/f1 .. /d/fN: the first `data` of them data files, the rest log files.
AttachFiles numberedFiles(int data, int logs) {
    AttachFiles files;
    // Numbering runs on from the data files into the logs: numberedFiles(16, 1) puts f1 to f16 in
    // data and f17 in logs. A count of zero leaves that list empty.
    for (int i = 1; i <= data + logs; ++i)
        (i <= data ? files.data : files.logs).append(u"/d/f"_s + QString::number(i));
    return files;
}

// Builds the expected sp_attach_db batch for a database named S. It matches numberedFiles because
// parameter and path share one number from 1 up, whether the file is data or log.
QString procedureBatch(int count) {
    QString batch =
        u"If Not(exists(Select name from sysdatabases where name='S')) EXEC sp_attach_db @dbname = 'S'"_s;
    // Each pass brings its own leading comma, so the opening text ends without one and the last
    // file leaves none behind.
    for (int i = 1; i <= count; ++i)
        batch += u",@filename"_s + QString::number(i) + u" = '/d/f"_s + QString::number(i) + u"'"_s;
    return batch;
}

// The files come as two lists here, so this table needs its own row type and fixture beside
// AttachCase.
struct ManyCase {
    const char* label;
    QString name;
    AttachFiles files;
    QString batch;
};

class AttachMany : public testing::TestWithParam<ManyCase> {};

TEST_P(AttachMany, NamesEveryFileBehindTheGuard) {
    // No form is passed, so the rows expect the default one, with the N prefix chosen separately
    // for each value.
    EXPECT_EQ(attachBatch(GetParam().name, GetParam().files), GetParam().batch);
}

// The statement depends on the total of data and log files: 15 + 1 = 16 still fits sp_attach_db,
// which takes at most 16 file names, while 16 + 1 and 17 + 0 switch to CREATE DATABASE ... FOR
// ATTACH. There the name is quoted in two ways, 'a]b''c' in the guard and [a]]b'c] as the
// identifier. Without logs the LOG ON part is left out.
INSTANTIATE_TEST_SUITE_P(
    Batches, AttachMany,
    testing::Values(
        ManyCase{
            "twoDataTwoLogs", u"Sales"_s,
            AttachFiles{{u"/d/Sales.mdf"_s, u"/d/Sales_2.ndf"_s},
                        {u"/d/Sales_log.ldf"_s, u"/e/Sales_log_2.ldf"_s}},
            u"If Not(exists(Select name from sysdatabases where name='Sales')) "
            u"EXEC sp_attach_db @dbname = 'Sales',@filename1 = '/d/Sales.mdf',@filename2 = '/d/Sales_2.ndf',"
            u"@filename3 = '/d/Sales_log.ldf',@filename4 = '/e/Sales_log_2.ldf'"_s},
        ManyCase{"twoDataNoLog", u"S"_s, numberedFiles(2, 0), procedureBatch(2)},
        ManyCase{"sixteenIsTheProcedure", u"S"_s, numberedFiles(15, 1), procedureBatch(16)},
        ManyCase{
            "seventeenIsCreateDatabase", u"a]b'c"_s, numberedFiles(16, 1),
            u"If Not(exists(Select name from sysdatabases where name='a]b''c')) CREATE DATABASE [a]]b'c] ON "
            u"(FILENAME = '/d/f1'), (FILENAME = '/d/f2'), (FILENAME = '/d/f3'), (FILENAME = '/d/f4'), "
            u"(FILENAME = '/d/f5'), (FILENAME = '/d/f6'), (FILENAME = '/d/f7'), (FILENAME = '/d/f8'), "
            u"(FILENAME = '/d/f9'), (FILENAME = '/d/f10'), (FILENAME = '/d/f11'), (FILENAME = '/d/f12'), "
            u"(FILENAME = '/d/f13'), (FILENAME = '/d/f14'), (FILENAME = '/d/f15'), (FILENAME = '/d/f16') "
            u"LOG ON (FILENAME = '/d/f17') FOR ATTACH"_s},
        ManyCase{
            "seventeenDataNoLog", u"S"_s, numberedFiles(17, 0),
            u"If Not(exists(Select name from sysdatabases where name='S')) CREATE DATABASE [S] ON "
            u"(FILENAME = '/d/f1'), (FILENAME = '/d/f2'), (FILENAME = '/d/f3'), (FILENAME = '/d/f4'), "
            u"(FILENAME = '/d/f5'), (FILENAME = '/d/f6'), (FILENAME = '/d/f7'), (FILENAME = '/d/f8'), "
            u"(FILENAME = '/d/f9'), (FILENAME = '/d/f10'), (FILENAME = '/d/f11'), (FILENAME = '/d/f12'), "
            u"(FILENAME = '/d/f13'), (FILENAME = '/d/f14'), (FILENAME = '/d/f15'), (FILENAME = '/d/f16'), "
            u"(FILENAME = '/d/f17') FOR ATTACH"_s},
        ManyCase{"persianAndQuotes", u"\u0641"_s,
                 AttachFiles{{u"/\u0628/a.mdf"_s, u"/d/O'N.ndf"_s}, {u"/d/a.ldf"_s}},
                 u"If Not(exists(Select name from sysdatabases where name=N'\u0641')) "
                 u"EXEC sp_attach_db @dbname = N'\u0641',@filename1 = N'/\u0628/a.mdf',"
                 u"@filename2 = '/d/O''N.ndf',@filename3 = '/d/a.ldf'"_s}),
    caseLabel<ManyCase>);

// One name with the four statements built from it. The two counts hold it as a string inside
// db_id, the two ALTER DATABASE commands as a bracketed identifier.
struct SessionCase {
    const char* label;
    QString name;
    QString count;       // otherSessionsQuery
    // sysprocesses can list one session in several rows, so this text counts distinct spid values
    // where the other query uses count(*). Both leave out the asking connection through @@SPID.
    QString countBefore; // otherSessionsQueryBefore2012
    // WITH ROLLBACK IMMEDIATE makes the server roll back other sessions' open transactions and
    // disconnect them instead of waiting. The way back to MULTI_USER needs no such clause.
    QString single;
    QString multi;
};

class Sessions : public testing::TestWithParam<SessionCase> {};

TEST_P(Sessions, QuoteTheNameByItsPlace) {
    const SessionCase& c = GetParam();
    EXPECT_EQ(otherSessionsQuery(c.name), c.count);
    EXPECT_EQ(otherSessionsQueryBefore2012(c.name), c.countBefore);
    EXPECT_EQ(singleUserCommand(c.name), c.single);
    EXPECT_EQ(multiUserCommand(c.name), c.multi);
}

// The row O'N]x tells the two quotings apart: db_id gets 'O''N]x' with only the quote doubled,
// ALTER DATABASE gets [O'N]]x] with only the bracket doubled. In the Persian row the N appears
// inside db_id but not before the brackets.
INSTANTIATE_TEST_SUITE_P(
    Texts, Sessions,
    testing::Values(
        SessionCase{
            "plain", u"Sales"_s,
            u"select count(*) from sys.dm_exec_sessions where database_id = db_id('Sales') and session_id <> @@SPID"_s,
            u"select count(distinct spid) from master.dbo.sysprocesses where dbid = db_id('Sales') and spid <> @@SPID"_s,
            u"ALTER DATABASE [Sales] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"_s,
            u"ALTER DATABASE [Sales] SET MULTI_USER"_s},
        SessionCase{
            "bracketAndQuote", u"O'N]x"_s,
            u"select count(*) from sys.dm_exec_sessions where database_id = db_id('O''N]x') and session_id <> @@SPID"_s,
            u"select count(distinct spid) from master.dbo.sysprocesses where dbid = db_id('O''N]x') and spid <> @@SPID"_s,
            u"ALTER DATABASE [O'N]]x] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"_s,
            u"ALTER DATABASE [O'N]]x] SET MULTI_USER"_s},
        SessionCase{
            "persian", u"\u0686\u0643"_s,
            u"select count(*) from sys.dm_exec_sessions where database_id = db_id(N'\u0686\u0643') and session_id <> @@SPID"_s,
            u"select count(distinct spid) from master.dbo.sysprocesses where dbid = db_id(N'\u0686\u0643') and spid <> @@SPID"_s,
            u"ALTER DATABASE [\u0686\u0643] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"_s,
            u"ALTER DATABASE [\u0686\u0643] SET MULTI_USER"_s}),
    caseLabel<SessionCase>);

} // namespace
} // namespace korvane
