// Where a database's files are found before an attach, and the texts that ask the server
// about them.
#include "maintenance/DatabaseFiles.h"

#include <QSet>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace korvane {

void PrintTo(const QString& s, std::ostream* os);

void PrintTo(const AttachFiles& files, std::ostream* os) {
    *os << "data [" << files.data.join(u", "_s).toStdString() << "] logs ["
        << files.logs.join(u", "_s).toStdString() << "]";
}

void PrintTo(const MissingFile& file, std::ostream* os) {
    *os << file.logicalName.toStdString() << " at " << file.recordedPath.toStdString() << " / "
        << file.besidePrimary.toStdString();
}

namespace {

template <class Case> std::string caseLabel(const testing::TestParamInfo<Case>& row) {
    return row.param.label;
}

constexpr auto D = FileKind::Data;
constexpr auto L = FileKind::Log;

// A database of two data and two log files as it was attached under /old.
const QList<RecordedFile> fourFiles{
    {u"S"_s, D, u"/old/S.mdf"_s},
    {u"S_2"_s, D, u"/old/S_2.ndf"_s},
    {u"S_log"_s, L, u"/old/S_log.ldf"_s},
    {u"S_log_2"_s, L, u"/old/S_log_2.ldf"_s},
};

struct LocateCase {
    const char* label;
    PathStyle style;
    QString primary;
    QList<RecordedFile> recorded;
    std::optional<QString> typedLog;
    QSet<QString> existing;
    AttachFiles files;
    QList<MissingFile> missing;
};

class Locate : public testing::TestWithParam<LocateCase> {};

TEST_P(Locate, FindsEachFileAtItsRecordedPathElseBesideThePrimary) {
    const LocateCase& c = GetParam();
    QStringList asked;
    const LocatedFiles located = locateFiles(
        c.primary, c.recorded, c.typedLog,
        [&](const QString& path) {
            asked.append(path);
            return c.existing.contains(path);
        },
        c.style);
    EXPECT_EQ(located.files, c.files);
    EXPECT_EQ(located.missing, c.missing);
    // Every question is one the caller could have put to the server beforehand.
    const QStringList candidates = candidatePaths(c.primary, c.recorded, c.typedLog, c.style);
    for (const QString& path : asked)
        EXPECT_TRUE(candidates.contains(path)) << path.toStdString();
}

constexpr auto W = PathStyle::Windows;
constexpr auto P = PathStyle::Posix;

INSTANTIATE_TEST_SUITE_P(
    Cases, Locate,
    testing::Values(
        LocateCase{"twoFilesTypedLog",
                   P,
                   u"/new/S.mdf"_s,
                   {fourFiles[0], fourFiles[2]},
                   u"/new/S_log.ldf"_s,
                   {},
                   {{u"/new/S.mdf"_s}, {u"/new/S_log.ldf"_s}},
                   {}},
        LocateCase{"twoFilesNoLog",
                   P,
                   u"/new/S.mdf"_s,
                   {fourFiles[0], fourFiles[2]},
                   std::nullopt,
                   {},
                   {{u"/new/S.mdf"_s}, {}},
                   {}},
        LocateCase{"noRecordsKeepsTheFields",
                   P,
                   u"/new/S.mdf"_s,
                   {},
                   u"/l/x.ldf"_s,
                   {},
                   {{u"/new/S.mdf"_s}, {u"/l/x.ldf"_s}},
                   {}},
        LocateCase{"fourAtRecordedPaths",
                   P,
                   u"/old/S.mdf"_s,
                   fourFiles,
                   u"/old/S_log.ldf"_s,
                   {u"/old/S_2.ndf"_s, u"/old/S_log_2.ldf"_s},
                   {{u"/old/S.mdf"_s, u"/old/S_2.ndf"_s}, {u"/old/S_log.ldf"_s, u"/old/S_log_2.ldf"_s}},
                   {}},
        LocateCase{"fourMovedTogether",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   u"/new/S_log.ldf"_s,
                   {u"/new/S_2.ndf"_s, u"/new/S_log_2.ldf"_s},
                   {{u"/new/S.mdf"_s, u"/new/S_2.ndf"_s}, {u"/new/S_log.ldf"_s, u"/new/S_log_2.ldf"_s}},
                   {}},
        LocateCase{"recordedPathWinsOverBeside",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   u"/new/S_log.ldf"_s,
                   {u"/old/S_2.ndf"_s, u"/new/S_2.ndf"_s, u"/old/S_log_2.ldf"_s, u"/new/S_log_2.ldf"_s},
                   {{u"/new/S.mdf"_s, u"/old/S_2.ndf"_s}, {u"/new/S_log.ldf"_s, u"/old/S_log_2.ldf"_s}},
                   {}},
        LocateCase{"oneFoundNowhere",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   u"/new/S_log.ldf"_s,
                   {u"/new/S_log_2.ldf"_s},
                   {{u"/new/S.mdf"_s}, {u"/new/S_log.ldf"_s, u"/new/S_log_2.ldf"_s}},
                   {{u"S_2"_s, u"/old/S_2.ndf"_s, u"/new/S_2.ndf"_s}}},
        LocateCase{"typedLogTakesTheSameName",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   u"/x/S_log_2.ldf"_s,
                   {u"/new/S_2.ndf"_s, u"/new/S_log.ldf"_s},
                   {{u"/new/S.mdf"_s, u"/new/S_2.ndf"_s}, {u"/new/S_log.ldf"_s, u"/x/S_log_2.ldf"_s}},
                   {}},
        LocateCase{"typedLogOfOtherNameTakesTheFirst",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   u"/x/other.ldf"_s,
                   {u"/new/S_2.ndf"_s, u"/new/S_log_2.ldf"_s},
                   {{u"/new/S.mdf"_s, u"/new/S_2.ndf"_s}, {u"/x/other.ldf"_s, u"/new/S_log_2.ldf"_s}},
                   {}},
        // Without a typed log a bigger database's logs are looked for too: moved together, they
        // are named where they are now, not left behind for a new log.
        LocateCase{"noTypedLogFindsTheLogsToo",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   std::nullopt,
                   {u"/new/S_2.ndf"_s, u"/new/S_log.ldf"_s, u"/new/S_log_2.ldf"_s},
                   {{u"/new/S.mdf"_s, u"/new/S_2.ndf"_s}, {u"/new/S_log.ldf"_s, u"/new/S_log_2.ldf"_s}},
                   {}},
        // No log anywhere: none is named, the server builds one as in the single-file form.
        LocateCase{"noTypedLogAndNoLogAnywhere",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   std::nullopt,
                   {u"/new/S_2.ndf"_s},
                   {{u"/new/S.mdf"_s, u"/new/S_2.ndf"_s}, {}},
                   {}},
        // One log found and one not: the database is not whole, the missing log is named.
        LocateCase{"noTypedLogOneLogMissing",
                   P,
                   u"/new/S.mdf"_s,
                   fourFiles,
                   std::nullopt,
                   {u"/new/S_2.ndf"_s, u"/new/S_log.ldf"_s},
                   {{u"/new/S.mdf"_s, u"/new/S_2.ndf"_s}, {u"/new/S_log.ldf"_s}},
                   {{u"S_log_2"_s, u"/old/S_log_2.ldf"_s, u"/new/S_log_2.ldf"_s}}},
        // A two-file database keeps the single-file form even with its log beside the primary.
        LocateCase{"twoFilesNoTypedLogNamesNone",
                   P,
                   u"/new/S.mdf"_s,
                   {fourFiles[0], fourFiles[2]},
                   std::nullopt,
                   {u"/new/S_log.ldf"_s},
                   {{u"/new/S.mdf"_s}, {}},
                   {}},
        LocateCase{"windowsRecordsOnALinuxServer",
                   P,
                   u"/var/opt/mssql/data/S.mdf"_s,
                   {{u"S"_s, D, u"D:\\Data\\S.mdf"_s}, {u"S_2"_s, D, u"D:\\Data\\S_2.ndf"_s}},
                   std::nullopt,
                   {u"/var/opt/mssql/data/S_2.ndf"_s},
                   {{u"/var/opt/mssql/data/S.mdf"_s, u"/var/opt/mssql/data/S_2.ndf"_s}, {}},
                   {}},
        LocateCase{"windowsTypedLogIgnoresCase",
                   W,
                   u"E:\\New\\S.mdf"_s,
                   fourFiles,
                   u"E:\\L\\s_LOG_2.LDF"_s,
                   {u"E:\\New\\S_2.ndf"_s, u"E:\\New\\S_log.ldf"_s},
                   {{u"E:\\New\\S.mdf"_s, u"E:\\New\\S_2.ndf"_s},
                    {u"E:\\New\\S_log.ldf"_s, u"E:\\L\\s_LOG_2.LDF"_s}},
                   {}},
        LocateCase{"windowsDriveRootPrimary",
                   W,
                   u"E:\\S.mdf"_s,
                   {fourFiles[0], fourFiles[1]},
                   std::nullopt,
                   {},
                   {{u"E:\\S.mdf"_s}, {}},
                   {{u"S_2"_s, u"/old/S_2.ndf"_s, u"E:\\S_2.ndf"_s}}},
        LocateCase{"persianNames",
                   P,
                   u"/\u0628/\u0641.mdf"_s,
                   {{u"\u0641"_s, D, u"/a/\u0641.mdf"_s}, {u"\u0641_2"_s, D, u"/a/\u0641_2.ndf"_s}},
                   std::nullopt,
                   {u"/\u0628/\u0641_2.ndf"_s},
                   {{u"/\u0628/\u0641.mdf"_s, u"/\u0628/\u0641_2.ndf"_s}, {}},
                   {}}),
    caseLabel<LocateCase>);

// A database of two files found from its primary gives exactly the batch of the two fields.
TEST(Locate, TwoFilesGiveTheFieldsBatch) {
    const auto none = [](const QString&) { return false; };
    const QList<RecordedFile> two{fourFiles[0], fourFiles[2]};
    EXPECT_EQ(attachBatch(u"S"_s, locateFiles(u"/n/S.mdf"_s, two, u"/n/S_log.ldf"_s, none, P).files),
              attachBatch(u"S"_s, u"/n/S.mdf"_s, u"/n/S_log.ldf"_s));
    EXPECT_EQ(attachBatch(u"S"_s, locateFiles(u"/n/S.mdf"_s, two, std::nullopt, none, P).files),
              attachBatch(u"S"_s, u"/n/S.mdf"_s, std::nullopt));
}

TEST(Locate, AsksEachPlaceOnceInOneList) {
    EXPECT_EQ(
        candidatePaths(u"/new/S.mdf"_s, fourFiles, u"/new/S_log.ldf"_s, P),
        (QStringList{u"/old/S_2.ndf"_s, u"/new/S_2.ndf"_s, u"/old/S_log_2.ldf"_s, u"/new/S_log_2.ldf"_s}));
    // Files already beside the primary are asked about once.
    EXPECT_EQ(candidatePaths(u"/old/S.mdf"_s, fourFiles, std::nullopt, P),
              (QStringList{u"/old/S_2.ndf"_s, u"/old/S_log.ldf"_s, u"/old/S_log_2.ldf"_s}));
}

TEST(Missing, NamesEachFileAndWhereItWasLookedFor) {
    EXPECT_EQ(missingFilesMessage({{u"S_2"_s, u"/old/S_2.ndf"_s, u"/new/S_2.ndf"_s},
                                   {u"S_log_2"_s, u"/new/S_log_2.ldf"_s, u"/new/S_log_2.ldf"_s}}),
              u"database file not found:\n"
              u"S_2: not at /old/S_2.ndf, nor at /new/S_2.ndf\n"
              u"S_log_2: not at /new/S_log_2.ldf"_s);
}

TEST(Recorded, AttachAgainAtTheirPaths) {
    const QList<RecordedFile> mixed{fourFiles[0], fourFiles[2], fourFiles[1], fourFiles[3]};
    EXPECT_EQ(attachFilesOf(mixed), (AttachFiles{{u"/old/S.mdf"_s, u"/old/S_2.ndf"_s},
                                                 {u"/old/S_log.ldf"_s, u"/old/S_log_2.ldf"_s}}));
}

TEST(Recorded, KindsFromTheServersAnswers) {
    EXPECT_EQ(fileKindFromStatus(0x2), D);
    EXPECT_EQ(fileKindFromStatus(0x42), L);
    EXPECT_EQ(fileKindFromStatus(0x100042), L);
    EXPECT_EQ(fileKindFromType(0), D);
    EXPECT_EQ(fileKindFromType(1), L);
    EXPECT_EQ(fileKindFromType(2), std::nullopt); // FILESTREAM
    EXPECT_EQ(fileKindFromType(4), std::nullopt); // full-text
}

struct QueryCase {
    const char* label;
    QString value;
    QString primaryFile;   // primaryFileQuery(value)
    QString databaseFiles; // databaseFilesQuery(value)
};

class Queries : public testing::TestWithParam<QueryCase> {};

TEST_P(Queries, QuoteTheValue) {
    EXPECT_EQ(primaryFileQuery(GetParam().value), GetParam().primaryFile);
    EXPECT_EQ(databaseFilesQuery(GetParam().value), GetParam().databaseFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Queries,
    testing::Values(QueryCase{"plain", u"D:\\Data\\S.mdf"_s,
                              u"DBCC CHECKPRIMARYFILE(N'D:\\Data\\S.mdf', 3)"_s,
                              u"select name, type, physical_name from sys.master_files where database_id = "
                              u"db_id('D:\\Data\\S.mdf') order by file_id"_s},
                    QueryCase{"quote", u"/d/O'N.mdf"_s, u"DBCC CHECKPRIMARYFILE(N'/d/O''N.mdf', 3)"_s,
                              u"select name, type, physical_name from sys.master_files where database_id = "
                              u"db_id('/d/O''N.mdf') order by file_id"_s},
                    QueryCase{"persian", u"\u0641]"_s, u"DBCC CHECKPRIMARYFILE(N'\u0641]', 3)"_s,
                              u"select name, type, physical_name from sys.master_files where database_id = "
                              u"db_id(N'\u0641]') order by file_id"_s}),
    caseLabel<QueryCase>);

} // namespace
} // namespace korvane
