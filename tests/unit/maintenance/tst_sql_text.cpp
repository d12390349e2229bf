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
    return row.param.label;
}

struct LiteralCase {
    const char* label;
    QString value;
    QString quoted;   // QuotedStr
    QString national; // the form the program sends
};

class Literal : public testing::TestWithParam<LiteralCase> {};

TEST_P(Literal, QuotesDoublesAndMarksUnicode) {
    const LiteralCase& c = GetParam();
    EXPECT_EQ(QuotedStr(c.value), c.quoted);
    EXPECT_EQ(sqlStringLiteral(c.value), c.national);
    EXPECT_EQ(sqlStringLiteral(c.value, NonAsciiLiteral::Plain), c.quoted);
}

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

TEST(ListQuery, IsTheFixedText) {
    EXPECT_EQ(databaseListQuery(), u"select name,FileName from sysdatabases order by name"_s);
}

struct AttachCase {
    const char* label;
    QString name;
    QString dataFile;
    std::optional<QString> logFile;
    NonAsciiLiteral form;
    QString batch;
};

class Attach : public testing::TestWithParam<AttachCase> {};

TEST_P(Attach, ComposesTheGuardedBatch) {
    const AttachCase& c = GetParam();
    EXPECT_EQ(attachBatch(c.name, c.dataFile, c.logFile, c.form), c.batch);
}

constexpr auto N = NonAsciiLiteral::National;
constexpr auto P = NonAsciiLiteral::Plain;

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

struct DetachCase {
    const char* label;
    QString name;
    QString command;
};

class Detach : public testing::TestWithParam<DetachCase> {};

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

} // namespace
} // namespace korvane
