// Asking the server about its own files, and the attach decision from its answer and this
// machine's.
#include "maintenance/ServerFiles.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace korvane {

void PrintTo(const QString& s, std::ostream* os);

namespace {

template <class Case> std::string caseLabel(const testing::TestParamInfo<Case>& row) {
    return row.param.label;
}

const QString dataPath = u"/home/me/Sales.mdf"_s;
const QString logPath = u"/home/me/Sales_log.ldf"_s;

// Which message the decision gives.
enum class Says { None, NotFound, CannotSeeData, CannotSeeLog };

QString textOf(Says says) {
    switch (says) {
    case Says::None:
        return {};
    case Says::NotFound:
        return u"database file not found"_s;
    case Says::CannotSeeData:
        return u"the server cannot see /home/me/Sales.mdf, which exists on this computer: the server runs in "
               u"a "
               u"container or on another machine; give the path as the server sees it"_s;
    case Says::CannotSeeLog:
        return u"the server cannot see /home/me/Sales_log.ldf, which exists on this computer: the server "
               u"runs in a "
               u"container or on another machine; give the path as the server sees it"_s;
    }
    return {};
}

struct DecisionCase {
    const char* label;
    Presence serverData;
    bool localData;
    bool logGiven; // the log field holds logPath, else it is empty
    Presence serverLog;
    bool localLog;
    AttachForm form;
    Says says;
};

class Decision : public testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, TheServersAnswerDecidesWhenItHasOne) {
    const DecisionCase& c = GetParam();
    const AttachDecision decision = decideAttach(dataPath, c.serverData, c.localData,
                                                 c.logGiven ? logPath : QString(), c.serverLog, c.localLog);
    EXPECT_EQ(decision.form, c.form);
    EXPECT_EQ(decision.message, textOf(c.says));
}

constexpr auto E = Presence::Exists;
constexpr auto M = Presence::Missing;
constexpr auto U = Presence::Unknown;

// Every combination: the server's answer (exists, missing, unknown) and this machine's for the
// data file, then for no log or a log file.
INSTANTIATE_TEST_SUITE_P(AllCombinations, Decision,
                         testing::Values(DecisionCase{"dataExistsHere_noLog", E, true, false, U, false,
                                                      AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataExistsHere_logExistsHere", E, true, true, E, true,
                                                      AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataExistsHere_logExistsNotHere", E, true, true, E,
                                                      false, AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataExistsHere_logMissingHere", E, true, true, M, true,
                                                      AttachForm::Refuse, Says::CannotSeeLog},
                                         DecisionCase{"dataExistsHere_logMissingNotHere", E, true, true, M,
                                                      false, AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataExistsHere_logUnknownHere", E, true, true, U, true,
                                                      AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataExistsHere_logUnknownNotHere", E, true, true, U,
                                                      false, AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataExistsNotHere_noLog", E, false, false, U, false,
                                                      AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataExistsNotHere_logExistsHere", E, false, true, E,
                                                      true, AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataExistsNotHere_logExistsNotHere", E, false, true, E,
                                                      false, AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataExistsNotHere_logMissingHere", E, false, true, M,
                                                      true, AttachForm::Refuse, Says::CannotSeeLog},
                                         DecisionCase{"dataExistsNotHere_logMissingNotHere", E, false, true,
                                                      M, false, AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataExistsNotHere_logUnknownHere", E, false, true, U,
                                                      true, AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataExistsNotHere_logUnknownNotHere", E, false, true,
                                                      U, false, AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataMissingHere_noLog", M, true, false, U, false,
                                                      AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingHere_logExistsHere", M, true, true, E, true,
                                                      AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingHere_logExistsNotHere", M, true, true, E,
                                                      false, AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingHere_logMissingHere", M, true, true, M,
                                                      true, AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingHere_logMissingNotHere", M, true, true, M,
                                                      false, AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingHere_logUnknownHere", M, true, true, U,
                                                      true, AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingHere_logUnknownNotHere", M, true, true, U,
                                                      false, AttachForm::Refuse, Says::CannotSeeData},
                                         DecisionCase{"dataMissingNotHere_noLog", M, false, false, U, false,
                                                      AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataMissingNotHere_logExistsHere", M, false, true, E,
                                                      true, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataMissingNotHere_logExistsNotHere", M, false, true,
                                                      E, false, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataMissingNotHere_logMissingHere", M, false, true, M,
                                                      true, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataMissingNotHere_logMissingNotHere", M, false, true,
                                                      M, false, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataMissingNotHere_logUnknownHere", M, false, true, U,
                                                      true, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataMissingNotHere_logUnknownNotHere", M, false, true,
                                                      U, false, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownHere_noLog", U, true, false, U, false,
                                                      AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataUnknownHere_logExistsHere", U, true, true, E, true,
                                                      AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataUnknownHere_logExistsNotHere", U, true, true, E,
                                                      false, AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataUnknownHere_logMissingHere", U, true, true, M,
                                                      true, AttachForm::Refuse, Says::CannotSeeLog},
                                         DecisionCase{"dataUnknownHere_logMissingNotHere", U, true, true, M,
                                                      false, AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataUnknownHere_logUnknownHere", U, true, true, U,
                                                      true, AttachForm::TwoFile, Says::None},
                                         DecisionCase{"dataUnknownHere_logUnknownNotHere", U, true, true, U,
                                                      false, AttachForm::SingleFile, Says::None},
                                         DecisionCase{"dataUnknownNotHere_noLog", U, false, false, U, false,
                                                      AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownNotHere_logExistsHere", U, false, true, E,
                                                      true, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownNotHere_logExistsNotHere", U, false, true,
                                                      E, false, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownNotHere_logMissingHere", U, false, true, M,
                                                      true, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownNotHere_logMissingNotHere", U, false, true,
                                                      M, false, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownNotHere_logUnknownHere", U, false, true, U,
                                                      true, AttachForm::Refuse, Says::NotFound},
                                         DecisionCase{"dataUnknownNotHere_logUnknownNotHere", U, false, true,
                                                      U, false, AttachForm::Refuse, Says::NotFound}),
                         caseLabel<DecisionCase>);

TEST(FileApi, FunctionsFromSqlServer2017) {
    EXPECT_EQ(fileApiFor(10), FileApi::Procedures);
    EXPECT_EQ(fileApiFor(13), FileApi::Procedures);
    EXPECT_EQ(fileApiFor(14), FileApi::Functions);
    EXPECT_EQ(fileApiFor(16), FileApi::Functions);
}

struct TextCase {
    const char* label;
    QString text;
    QString golden;
};

class Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreTheGoldenText) {
    EXPECT_EQ(GetParam().text, GetParam().golden);
}

constexpr auto F = FileApi::Functions;
constexpr auto X = FileApi::Procedures;

INSTANTIATE_TEST_SUITE_P(
    Queries, Texts,
    testing::Values(
        TextCase{"existsTwoPathsFunctions", fileExistsBatch({u"/var/opt/a.mdf"_s, u"D:\\O'N\\b.ldf"_s}, F),
                 u"select file_exists, file_is_a_directory, parent_directory_exists from "
                 u"sys.dm_os_file_exists(N'/var/opt/a.mdf'); "
                 u"select file_exists, file_is_a_directory, parent_directory_exists from "
                 u"sys.dm_os_file_exists(N'D:\\O''N\\b.ldf')"_s},
        TextCase{
            "existsTwoPathsProcedures", fileExistsBatch({u"/var/opt/a.mdf"_s, u"D:\\O'N\\b.ldf"_s}, X),
            u"EXEC master.dbo.xp_fileexist N'/var/opt/a.mdf'; EXEC master.dbo.xp_fileexist N'D:\\O''N\\b.ldf'"_s},
        TextCase{"existsOnePersian", fileExistsBatch({u"/\u0628/\u0641.mdf"_s}, F),
                 u"select file_exists, file_is_a_directory, parent_directory_exists from "
                 u"sys.dm_os_file_exists(N'/\u0628/\u0641.mdf')"_s},
        TextCase{"existsNothing", fileExistsBatch({}, X), u""_s},
        TextCase{"listFunctions", folderListQuery(u"D:\\Work DB"_s, u"*.mdf"_s, F),
                 u"select file_or_directory_name, is_directory from "
                 u"sys.dm_os_enumerate_filesystem(N'D:\\Work DB', N'*.mdf')"_s},
        TextCase{
            "listFunctionsQuote", folderListQuery(u"/o'n"_s, u"*"_s, F),
            u"select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(N'/o''n', N'*')"_s},
        TextCase{"listProcedures", folderListQuery(u"/o'n/\u0628"_s, u"*.mdf"_s, X),
                 u"EXEC master.sys.xp_dirtree N'/o''n/\u0628', 1, 1"_s},
        TextCase{
            "defaultFolders", defaultFoldersQuery(),
            u"select SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"_s},
        TextCase{"fixedDrives", fixedDrivesQuery(), u"EXEC master.dbo.xp_fixeddrives"_s},
        TextCase{"attachQuestions",
                 attachQuestionsBatch({u"/var/opt/a.mdf"_s, u"/var/opt/a_log.ldf"_s}, X, u"/var/opt/a.mdf"_s),
                 u"EXEC master.dbo.xp_fileexist N'/var/opt/a.mdf'; EXEC master.dbo.xp_fileexist "
                 u"N'/var/opt/a_log.ldf'; DBCC CHECKPRIMARYFILE(N'/var/opt/a.mdf', 3)"_s},
        TextCase{"presetQuestions",
                 presetQuestionsBatch({u"D:\\O'N\\a.mdf"_s}, F, u"Tarvo"_s, u"D:\\O'N\\a.mdf"_s),
                 u"select file_exists, file_is_a_directory, parent_directory_exists from "
                 u"sys.dm_os_file_exists(N'D:\\O''N\\a.mdf'); select name, type, physical_name from "
                 u"sys.master_files "
                 u"where database_id = db_id('Tarvo') order by file_id; DBCC "
                 u"CHECKPRIMARYFILE(N'D:\\O''N\\a.mdf', 3); "
                 u"EXEC sp_executesql N'select "
                 u"HAS_PERMS_BY_NAME(NULL, NULL, ''CREATE ANY DATABASE'') as may_create_database'"_s}),
    caseLabel<TextCase>);

struct AnswerCase {
    const char* label;
    QStringList row;
    FileApi api;
    Presence presence;
};

class Answer : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, ReadsTheServersRow) {
    EXPECT_EQ(presenceFromAnswer(GetParam().row, GetParam().api), GetParam().presence);
}

// A folder is no file to attach; the procedure's all-zero row is what a login that may not look
// gets, so it decides nothing; the function fails instead, so its zeros are an answer.
INSTANTIATE_TEST_SUITE_P(
    Rows, Answer,
    testing::Values(AnswerCase{"fileFunctions", {u"1"_s, u"0"_s, u"1"_s}, F, Presence::Exists},
                    AnswerCase{"fileProcedures", {u"1"_s, u"0"_s, u"1"_s}, X, Presence::Exists},
                    AnswerCase{"missingInFolder", {u"0"_s, u"0"_s, u"1"_s}, X, Presence::Missing},
                    AnswerCase{"folderIsNoFile", {u"1"_s, u"1"_s, u"1"_s}, F, Presence::Missing},
                    AnswerCase{"folderProcedures", {u"0"_s, u"1"_s, u"1"_s}, X, Presence::Missing},
                    AnswerCase{"allZeroProcedures", {u"0"_s, u"0"_s, u"0"_s}, X, Presence::Unknown},
                    AnswerCase{"allZeroFunctions", {u"0"_s, u"0"_s, u"0"_s}, F, Presence::Missing},
                    AnswerCase{"nullCell", {u"1"_s, u""_s, u"1"_s}, F, Presence::Unknown},
                    AnswerCase{"shortRow", {u"1"_s}, F, Presence::Unknown}),
    caseLabel<AnswerCase>);

struct PatternCase {
    const char* label;
    QString name;
    QString pattern;
    PathStyle style;
    bool matches;
};

class Pattern : public testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, MatchesLikeTheServersOwn) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(matchesPattern(c.name, c.pattern, c.style), c.matches);
}

constexpr auto W = PathStyle::Windows;
constexpr auto P = PathStyle::Posix;

INSTANTIATE_TEST_SUITE_P(
    Names, Pattern,
    testing::Values(PatternCase{"extension", u"Sales.mdf"_s, u"*.mdf"_s, P, true},
                    PatternCase{"otherExtension", u"Sales.ldf"_s, u"*.mdf"_s, P, false},
                    PatternCase{"extensionMidName", u"Sales.mdf.bak"_s, u"*.mdf"_s, P, false},
                    PatternCase{"caseOnPosix", u"TARVO_DATA.MDF"_s, u"*.mdf"_s, P, false},
                    PatternCase{"caseOnWindows", u"TARVO_DATA.MDF"_s, u"*.mdf"_s, W, true},
                    PatternCase{"questionMark", u"a1.ndf"_s, u"a?.ndf"_s, P, true},
                    PatternCase{"bracketIsLiteral", u"[a].mdf"_s, u"[a].mdf"_s, P, true},
                    PatternCase{"starsBackTrack", u"S_log_2_log.ldf"_s, u"*_log*.ldf"_s, P, true},
                    PatternCase{"tooShort", u"ab"_s, u"abc*"_s, P, false},
                    PatternCase{"emptyBoth", u""_s, u""_s, P, true},
                    PatternCase{"persianCase", u"\u0641.MDF"_s, u"\u0641.mdf"_s, W, true},
                    PatternCase{"everything", u"\u0641 b.mdf"_s, u"*"_s, P, true}),
    caseLabel<PatternCase>);

} // namespace
} // namespace korvane
