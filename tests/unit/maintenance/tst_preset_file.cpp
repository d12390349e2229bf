// The presets file: where it is, the reader's table of good and bad files, and the writer's
// promises (read back equal, the previous file kept, a failed save leaves the old file).
#include "maintenance/PresetFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvane {

void PrintTo(const QString& s, std::ostream* os);

// gtest finds this printer through the type of its argument, so it has to stand in the namespace
// of PresetEntry and not in the unnamed one below. The caption is cut at 40 UTF-16 units because
// longCaption holds 100,002 of them and would bury a failure message.
void PrintTo(const PresetEntry& p, std::ostream* os) {
    *os << "{" << p.caption.left(40).toStdString() << (p.caption.size() > 40 ? "..." : "") << " | "
        << p.database.toStdString() << " | " << p.dataFile.toStdString() << " | " << p.logFile.toStdString()
        << "}";
}

namespace {

// Turns the label of a row into the last part of the test's name. gtest takes only letters, digits
// and underscores there and wants no name twice in one suite, so labels are written in camel case
// and a new row needs a label of its own.
template <class Case> std::string caseLabel(const testing::TestParamInfo<Case>& row) {
    return row.param.label;
}

// The name handed to the reader and writer for use in messages. It differs from the temporary path
// that is really opened, so an expected error that starts with it also proves that the real path
// is not what the user is told.
const QString shown = u"~/.config/korvane/presets.json"_s;

// Gives the raw bytes, without any line-end translation. A file that cannot be opened gives a
// marker and not an empty array, so a comparison with an empty file cannot pass by mistake.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Gives the permission bits alone, as 07777 masks off the file type. stat follows links, so a link
// reports the mode of its target. A failed stat gives 0, which none of the modes expected below
// equals.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Opening with WriteOnly empties a file that is already there but leaves its mode alone. It makes
// no folders, so the parent must exist. The file is closed on return, so the bytes are on hand for
// the code under test.
bool put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// 100,000 Persian letters and an emoji: kept whole, never cut.
const QString longCaption = QString(100000, QChar(0x06A9)) + u"\U0001F600"_s;

// One file and what must come of reading it. Good rows leave the error empty; bad rows leave the
// presets empty, which makes the test demand that a faulty file gives no presets at all, not even
// those before the fault.
struct ReadCase {
    const char* label;
    QByteArray file;
    QList<PresetEntry> presets;
    QString error; // after "~/.config/korvane/presets.json, line "
};

class Reader : public testing::TestWithParam<ReadCase> {};

// Runs once for each row of Good and Bad. The row is written to a fresh folder, so no file of
// another row can be seen.
TEST_P(Reader, GivesThePresetsOrSaysWhereTheFileIsWrong) {
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"presets.json"_s);
    ASSERT_TRUE(put(path, c.file));
    const PresetRead read = readPresetFile(path, shown);
    EXPECT_EQ(read.presets, c.presets);
    EXPECT_EQ(read.error, c.error.isEmpty() ? QString() : shown + u", line " + c.error);
    // True for the bad rows too: the flag tells that a file was there, not that it could be used.
    // Only the error tells the two apart.
    EXPECT_TRUE(read.fromFile);
    // Read, never rewritten.
    EXPECT_EQ(bytesOf(path), c.file);
}

// The C++ literal doubles its backslashes, so the value holds single ones. The JSON in the raw
// string of oneWithLog doubles them again for JSON's own sake, and both must come to the same
// path.
const PresetEntry issueExample{u"Before cheques"_s, u"Tarvo"_s, u"D:\\Work DB\\Tarvo_Data.MDF"_s,
                               u"D:\\Work DB\\Tarvo_Log.LDF"_s};

INSTANTIATE_TEST_SUITE_P(
    Good, Reader,
    testing::Values(
        ReadCase{"oneWithLog",
                 R"({"presets": [
  {"caption": "Before cheques", "database": "Tarvo",
   "data_file": "D:\\Work DB\\Tarvo_Data.MDF", "log_file": "D:\\Work DB\\Tarvo_Log.LDF"}
]})",
                 {issueExample},
                 {}},
        ReadCase{"threeInFileOrderLogAbsentNullEmpty",
                 R"({"presets": [
  {"caption": "C", "database": "c", "data_file": "/m/c.mdf"},
  {"caption": "A", "database": "a", "data_file": "/m/a.mdf", "log_file": null},
  {"log_file": "", "data_file": "/m/b.mdf", "database": "b", "caption": "B"}
]})",
                 {{u"C"_s, u"c"_s, u"/m/c.mdf"_s, {}},
                  {u"A"_s, u"a"_s, u"/m/a.mdf"_s, {}},
                  {u"B"_s, u"b"_s, u"/m/b.mdf"_s, {}}},
                 {}},
        ReadCase{"emptyList", R"({"presets": []})", {}, {}},
        ReadCase{"unicodeRawAndEscaped",
                 "{\"presets\": [{\"caption\": \"\xda\x86\xda\xa9 \xd9\x88 \\u0628\\u0627\\u0646\\u06a9 "
                 "\\ud83d\\ude00 "
                 "&Save\", \"database\": \"\xd9\x81\", \"data_file\": \"/\xd8\xa8/\\\"q\\\"\\t.mdf\"}]}",
                 {{u"\u0686\u06A9 \u0648 \u0628\u0627\u0646\u06A9 \U0001F600 &Save"_s,
                   u"\u0641"_s,
                   u"/\u0628/\"q\"\t.mdf"_s,
                   {}}},
                 {}},
        ReadCase{"veryLongCaption",
                 "{\"presets\": [{\"caption\": \"" + longCaption.toUtf8() +
                     "\", \"database\": \"T\", \"data_file\": \"/t.mdf\"}]}",
                 {{longCaption, u"T"_s, u"/t.mdf"_s, {}}},
                 {}},
        ReadCase{"byteOrderMarkAndCrLf",
                 "\xEF\xBB\xBF{\"presets\": [\r\n {\"caption\": \"x\", \"database\": \"y\", \"data_file\": "
                 "\"z\"}\r\n]}\r\n",
                 {{u"x"_s, u"y"_s, u"z"_s, {}}},
                 {}}),
    caseLabel<ReadCase>);

INSTANTIATE_TEST_SUITE_P(
    Bad, Reader,
    testing::Values(
        ReadCase{"emptyFile", "", {}, u"1: the file is empty"_s},
        ReadCase{
            "notJson",
            "presets = [1]\n",
            {},
            u"1: expected a value (a string in quotes, a number, true, false, null, a list or an object)"_s},
        ReadCase{
            "singleBackslashes",
            "{\"presets\": [\n  {\"caption\": \"x\", \"database\": \"Tarvo\",\n   \"data_file\": \"D:\\Work "
            "DB\\T.MDF\"}\n]}",
            {},
            u"3: a backslash starts no JSON escape here: write each backslash of a path twice (\"D:\\\\Work DB\")"_s},
        ReadCase{"missingComma",
                 "{\"presets\": [\n  {\"caption\": \"x\"\n   \"database\": \"y\", \"data_file\": \"z\"}\n]}",
                 {},
                 u"3: expected ',' or '}' in an object"_s},
        ReadCase{"notClosed",
                 "{\"presets\": [\n  {\"caption\": \"x\", \"database\": \"y\", \"data_file\": \"z\"}\n",
                 {},
                 u"3: a list is not closed with ']'"_s},
        ReadCase{"stringNotClosedOnItsLine",
                 "{\"presets\": [\n {\"caption\": \"x\n\"}]}",
                 {},
                 u"2: a string is not closed with '\"' on its line"_s},
        ReadCase{"trailingText", "{\"presets\": []}\n}\n", {}, u"2: text after the end of the JSON value"_s},
        ReadCase{"notUtf8",
                 "{\"presets\": [\n\n {\"caption\": \"\xff\", \"database\": \"y\", \"data_file\": \"z\"}]}",
                 {},
                 u"3: the text is not UTF-8"_s},
        // UTF-8 that encodes a surrogate, and an overlong '/': neither is a character.
        ReadCase{"utf8Surrogate",
                 "{\"presets\": [{\"caption\": \"\xed\xa0\x80\"}]}",
                 {},
                 u"1: the text is not UTF-8"_s},
        ReadCase{"utf8Overlong",
                 "{\"presets\": [{\"caption\": \"\xc0\xaf\"}]}",
                 {},
                 u"1: the text is not UTF-8"_s},
        ReadCase{"loneSurrogate",
                 "{\"presets\": [{\"caption\": \"\\ud83d\", \"database\": \"y\", \"data_file\": \"z\"}]}",
                 {},
                 u"1: a \\u escape gives half a character (a high surrogate alone)"_s},
        ReadCase{"rawTab",
                 "{\"presets\": [{\"caption\": \"a\tb\"}]}",
                 {},
                 u"1: a control character inside a string (write it as an escape)"_s},
        ReadCase{"fieldTwice",
                 "{\"presets\": [\n {\"caption\": \"x\", \"database\": \"y\",\n  \"caption\": \"w\", "
                 "\"data_file\": \"z\"}]}",
                 {},
                 u"3: \"caption\" is given twice"_s},
        ReadCase{"rootIsAList",
                 "\n[{\"caption\": \"x\", \"database\": \"y\", \"data_file\": \"z\"}]",
                 {},
                 u"2: the file must hold one object, {\"presets\": [...]}, not a list"_s},
        ReadCase{"noPresets", "{\n}", {}, u"1: there is no \"presets\" list"_s},
        ReadCase{"presetsNotAList",
                 "{\"presets\":\n {\"caption\": \"x\"}}",
                 {},
                 u"2: \"presets\" must be a list, not an object"_s},
        ReadCase{
            "unknownTopField", "{\"presets\": [],\n \"version\": 2}", {}, u"2: unknown field \"version\""_s},
        ReadCase{
            "presetNotAnObject",
            "{\"presets\": [\n {\"caption\": \"x\", \"database\": \"y\", \"data_file\": \"z\"},\n \"x\"]}",
            {},
            u"3: preset 2 must be an object, not a string"_s},
        ReadCase{"missingCaption",
                 "{\"presets\": [\n {\"database\": \"y\",\n  \"data_file\": \"z\"}]}",
                 {},
                 u"2: preset 1 has no \"caption\""_s},
        ReadCase{"missingDatabase",
                 "{\"presets\": [\n {\"caption\": \"x\", \"database\": \"y\", \"data_file\": \"z\"},\n\n "
                 "{\"caption\": \"x\",\n \"data_file\": \"z\"}]}",
                 {},
                 u"4: preset 2 has no \"database\""_s},
        ReadCase{"missingDataFile",
                 "{\"presets\": [{\"caption\": \"x\", \"database\": \"y\", \"log_file\": \"l\"}]}",
                 {},
                 u"1: preset 1 has no \"data_file\""_s},
        ReadCase{"captionANumber",
                 "{\"presets\": [{\"caption\":\n 12, \"database\": \"y\", \"data_file\": \"z\"}]}",
                 {},
                 u"2: preset 1: \"caption\" must be a string, not a number"_s},
        ReadCase{"databaseNull",
                 "{\"presets\": [{\"caption\": \"x\", \"database\": null, \"data_file\": \"z\"}]}",
                 {},
                 u"1: preset 1: \"database\" must be a string, not null"_s},
        ReadCase{"logFileAList",
                 "{\"presets\": [{\"caption\": \"x\", \"database\": \"y\", \"data_file\": \"z\",\n "
                 "\"log_file\": [\"l\"]}]}",
                 {},
                 u"2: preset 1: \"log_file\" must be a string, not a list"_s},
        ReadCase{"dataFileFalse",
                 "{\"presets\": [{\"caption\": \"x\", \"database\": \"y\", \"data_file\": false}]}",
                 {},
                 u"1: preset 1: \"data_file\" must be a string, not true or false"_s},
        ReadCase{"emptyCaption",
                 "{\"presets\": [{\"caption\": \"\", \"database\": \"y\", \"data_file\": \"z\"}]}",
                 {},
                 u"1: preset 1: \"caption\" is empty"_s},
        // A misspelt log_file would quietly attach without the log: it is an error instead.
        ReadCase{"misspeltField",
                 "{\"presets\": [{\"caption\": \"x\", \"database\": \"y\", \"data_file\": \"z\",\n "
                 "\"logfile\": \"l\"}]}",
                 {},
                 u"2: preset 1: unknown field \"logfile\""_s},
        ReadCase{"nestedTooDeeply",
                 "{\"presets\": " + QByteArray(100, '[') + QByteArray(100, ']') + "}",
                 {},
                 u"1: lists and objects are nested too deeply"_s},
        ReadCase{
            "badNumber",
            "{\"presets\": [{\"caption\": 01}]}",
            {},
            u"1: expected a value (a string in quotes, a number, true, false, null, a list or an object)"_s}),
    caseLabel<ReadCase>);

TEST(ReaderWithoutAFile, GivesTheBuiltInPresets) {
    QTemporaryDir dir;
    // Neither the file nor its korvane folder exists. That is the ordinary first start, so it must
    // bring the built-in presets and no error.
    const PresetRead read = readPresetFile(dir.filePath(u"korvane/presets.json"_s), shown);
    EXPECT_FALSE(read.fromFile);
    EXPECT_EQ(read.error, QString());
    // Written out in full and not taken from builtInPresets(), so a change to the built-in list
    // has to be made here as well. Captions are compared by code point: the Arabic kaf U+0643 used
    // here does not equal the Persian U+06A9 of longCaption.
    const QList<PresetEntry> expected{
        {u"\u0641\u0639\u0644\u064A"_s, u"Tarvo"_s,
         u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before "
         u"Cheque\\Database\\Work "
         u"DB\\Tarvo_Data.MDF"_s,
         u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before "
         u"Cheque\\Database\\Work "
         u"DB\\Tarvo_Log.LDF"_s},
        {u"\u0686\u0643 \u0648 \u0628\u0627\u0646\u0643"_s, u"Tarvo"_s,
         u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Data.MDF"_s,
         u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Log.LDF"_s},
    };
    EXPECT_EQ(read.presets, expected);
    EXPECT_EQ(builtInPresets(), expected);
}

// A file that is there but cannot be read is told, and offers no presets (not the built-in
// ones either: the user meant to have their own).
TEST(ReaderOfAnUnreadableFile, SaysWhyAndOffersNothing) {
    QTemporaryDir dir;
    const QString linkToNothing = dir.filePath(u"vanished.json"_s);
    // A link whose target is missing. Following it fails in the same way as a file that is not
    // there, yet it must give an error and not the built-in presets, so the reader has to tell the
    // link from its target.
    ASSERT_TRUE(QFile::link(dir.filePath(u"gone.json"_s), linkToNothing));
    const QString folder = dir.filePath(u"folder.json"_s);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder.json"_s));
    const QString pipe = dir.filePath(u"pipe.json"_s);
    // Opening a pipe for reading normally blocks until somebody opens it for writing. A reader
    // that opened first and looked at the file type afterwards would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString underAFile = dir.filePath(u"plain/presets.json"_s);
    // A regular file where a folder is expected. The system answers "Not a directory" and not "No
    // such file or directory", so this must not pass for a missing presets file.
    ASSERT_TRUE(put(dir.filePath(u"plain"_s), "x"));
    const struct {
        QString path;
        QString error;
    } rows[] = {
        {linkToNothing, shown + u": links to " + dir.filePath(u"gone.json"_s) + u", which does not exist"},
        {folder, shown + u": is a folder, not a file"},
        {pipe, shown + u": is not a regular file"}, // and the start does not wait for a writer
        {underAFile, shown + u": cannot be read: Not a directory"},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, as the expectations in the loop share the same
        // source lines.
        SCOPED_TRACE(row.path.toStdString());
        const PresetRead read = readPresetFile(row.path, shown);
        EXPECT_EQ(read.error, row.error);
        EXPECT_TRUE(read.presets.isEmpty());
    }
}

TEST(ReaderOfAnUnreadableFile, WithoutPermission) {
    // Root passes over the permission bits, so the read would succeed and the expected error never
    // come. The effective user id is the one the kernel's check goes by.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file of mode 000";
    QTemporaryDir dir;
    const QString path = dir.filePath(u"presets.json"_s);
    ASSERT_TRUE(put(path, "{\"presets\": []}"));
    // An empty set of permissions is mode 000. The content is a valid file, so the error can come
    // only from the mode. The temporary folder can still be removed, because deleting a file needs
    // rights on its folder and not on the file.
    ASSERT_TRUE(QFile::setPermissions(path, {}));
    const PresetRead read = readPresetFile(path, shown);
    EXPECT_EQ(read.error, shown + u": cannot be read: Permission denied");
    EXPECT_TRUE(read.presets.isEmpty());
}

struct LocationCase {
    const char* label;
    // An empty string stands for a variable that is not set, as in the rows labelled unset,
    // homeTrailingSlash and homeIsRoot.
    QString xdgConfigHome;
    QString home;
    QString path;
    QString shownPath;
};

class Location : public testing::TestWithParam<LocationCase> {};

// Checks two steps in a chain: the path worked out from the environment is itself the input for
// the form shown to the user.
TEST_P(Location, FollowsTheBaseDirectoryRules) {
    const LocationCase& c = GetParam();
    const QString path = presetFilePath(c.xdgConfigHome, c.home);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(pathForUser(path, c.home), c.shownPath);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, Location,
    testing::Values(
        LocationCase{"unset", u""_s, u"/home/me"_s, u"/home/me/.config/korvane/presets.json"_s,
                     u"~/.config/korvane/presets.json"_s},
        LocationCase{"set", u"/home/me/cfg"_s, u"/home/me"_s, u"/home/me/cfg/korvane/presets.json"_s,
                     u"~/cfg/korvane/presets.json"_s},
        LocationCase{"setTrailingSlash", u"/srv/cfg/"_s, u"/home/me"_s, u"/srv/cfg/korvane/presets.json"_s,
                     u"/srv/cfg/korvane/presets.json"_s},
        LocationCase{"relativeIsIgnored", u"cfg"_s, u"/home/me"_s, u"/home/me/.config/korvane/presets.json"_s,
                     u"~/.config/korvane/presets.json"_s},
        LocationCase{"homeTrailingSlash", u""_s, u"/home/me/"_s, u"/home/me/.config/korvane/presets.json"_s,
                     u"~/.config/korvane/presets.json"_s},
        LocationCase{"homeIsAPrefixOnly", u"/home/meg/cfg"_s, u"/home/me"_s,
                     u"/home/meg/cfg/korvane/presets.json"_s, u"/home/meg/cfg/korvane/presets.json"_s},
        LocationCase{"homeIsRoot", u""_s, u"/"_s, u"/.config/korvane/presets.json"_s,
                     u"/.config/korvane/presets.json"_s}),
    caseLabel<LocationCase>);

// Sets an environment variable for one test, or unsets it; puts it back after.
class ScopedEnv {
  public:
    // The old state is read in the initialiser list, before the body changes the variable. Whether
    // it was set is kept apart from its value, since qgetenv alone does not tell an unset variable
    // from an empty one by its content.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Puts back the state seen at construction. Guards for the same variable must therefore end in
    // the reverse order of their making, which block scope ensures.
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps after somebody else had set it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The user's file is found through the environment and named with ~ in errors.
TEST(UserPresets, LiveWhereTheEnvironmentSays) {
    QTemporaryDir home;
    // Declared after the temporary folder, so HOME is put back before that folder is removed. The
    // environment belongs to the whole process, and without the guard later tests would see this
    // home.
    const ScopedEnv homeEnv("HOME", QFile::encodeName(home.path()));
    {
        // XDG_CONFIG_HOME may be set on the machine that runs the tests, so it has to be unset for
        // the fallback to ~/.config to be seen. The inner block ends this guard before the next
        // one for the same variable starts.
        const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_FALSE(readUserPresets().fromFile);
        ASSERT_EQ(writeUserPresets({issueExample}), QString());
        EXPECT_EQ(bytesOf(home.filePath(u".config/korvane/presets.json"_s)), presetsJson({issueExample}));
        // Valid JSON without the list, put there to draw an error whose text shows the path with ~
        // in place of the temporary home.
        ASSERT_TRUE(put(home.filePath(u".config/korvane/presets.json"_s), "{}"));
        EXPECT_EQ(readUserPresets().error,
                  u"~/.config/korvane/presets.json, line 1: there is no \"presets\" list"_s);
    }
    const ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"cfg"_s)));
    ASSERT_EQ(writeUserPresets({}), QString());
    EXPECT_EQ(bytesOf(home.filePath(u"cfg/korvane/presets.json"_s)), presetsJson({}));
    // An empty list saved by the user counts as the user's file and is not taken for a missing
    // one.
    EXPECT_TRUE(readUserPresets().fromFile);
}

TEST(Writer, WritesTheFieldsInOrderAndNoEmptyLog) {
    EXPECT_EQ(presetsJson({issueExample, {u"\u0641 \"q\""_s, u"b"_s, u"/b\\c.mdf"_s, {}}}),
              QByteArray("{\n"
                         "  \"presets\": [\n"
                         "    {\n"
                         "      \"caption\": \"Before cheques\",\n"
                         "      \"database\": \"Tarvo\",\n"
                         "      \"data_file\": \"D:\\\\Work DB\\\\Tarvo_Data.MDF\",\n"
                         "      \"log_file\": \"D:\\\\Work DB\\\\Tarvo_Log.LDF\"\n"
                         "    },\n"
                         "    {\n"
                         "      \"caption\": \"\xd9\x81 \\\"q\\\"\",\n"
                         "      \"database\": \"b\",\n"
                         "      \"data_file\": \"/b\\\\c.mdf\"\n"
                         "    }\n"
                         "  ]\n"
                         "}\n"));
    EXPECT_EQ(presetsJson({}), QByteArray("{\n  \"presets\": []\n}\n"));
}

struct RoundTripCase {
    const char* label;
    QList<PresetEntry> presets;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackEqualInAFolderItMade) {
    QTemporaryDir dir;
    // Neither config nor config/korvane exists yet, so the writer has to make both levels.
    const QString path = dir.filePath(u"config/korvane/presets.json"_s);
    ASSERT_EQ(writePresetFile(path, GetParam().presets, shown), QString());
    const PresetRead read = readPresetFile(path, shown);
    EXPECT_EQ(read.error, QString());
    EXPECT_TRUE(read.fromFile);
    EXPECT_EQ(read.presets, GetParam().presets);
    // The folders it made are the user's alone; nothing else is left beside the file.
    EXPECT_EQ(modeOf(dir.filePath(u"config"_s)), 0700u);
    EXPECT_EQ(modeOf(dir.filePath(u"config/korvane"_s)), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // caught, as would a .bak from a first save.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"presets.json"_s});
}

// awkwardText covers what JSON must escape (quote, backslash, control characters such as U+0001)
// next to what it may leave as is (/, U+007F, U+2028). The doubled backslash in C:\x\\y.mdf must
// come back doubled and not folded into one.
INSTANTIATE_TEST_SUITE_P(
    Lists, RoundTrip,
    testing::Values(RoundTripCase{"builtIn", builtInPresets()}, RoundTripCase{"empty", {}},
                    RoundTripCase{"awkwardText",
                                  {{u"\"q\" \\ / \t\n\r\u0001\u001F\u007F\u2028 \U0001F600 &x"_s, u"a]b'c"_s,
                                    u"C:\\x\\\\y.mdf"_s, u"/l/\u0628.ldf"_s}}},
                    RoundTripCase{"longCaptionNoLog", {{longCaption, u"T"_s, u"/t.mdf"_s, {}}}}),
    caseLabel<RoundTripCase>);

TEST(Writer, KeepsThePreviousFileAsBak) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"presets.json"_s);
    const QList<PresetEntry> a{issueExample};
    const QList<PresetEntry> b{{u"B"_s, u"b"_s, u"/b.mdf"_s, {}}};
    ASSERT_EQ(writePresetFile(path, a, shown), QString());
    EXPECT_FALSE(QFileInfo::exists(path + u".bak"_s)); // nothing to keep the first time
    // A hand-written file is kept byte for byte, and its mode stays the file's.
    ASSERT_TRUE(put(path, "{\"presets\": [] }  // by hand\n"));
    // 0604 differs from the 0600 that a new file gets, so a writer that replaced the file without
    // carrying the mode over would be noticed. The text after the list is not valid JSON either:
    // an old file the reader would refuse must still be kept.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    ASSERT_EQ(writePresetFile(path, b, shown), QString());
    EXPECT_EQ(bytesOf(path + u".bak"_s), QByteArray("{\"presets\": [] }  // by hand\n"));
    EXPECT_EQ(bytesOf(path), presetsJson(b));
    EXPECT_EQ(modeOf(path), 0604u);
    EXPECT_EQ(modeOf(path + u".bak"_s), 0604u);
    // Only one older version is kept. This third save puts b into the .bak, and the hand-written
    // text that was there is gone.
    ASSERT_EQ(writePresetFile(path, a, shown), QString());
    EXPECT_EQ(bytesOf(path + u".bak"_s), presetsJson(b));
    EXPECT_EQ(readPresetFile(path, shown).presets, a);
}

// A presets file kept elsewhere through a link stays a link; its target is what is replaced.
TEST(Writer, ReplacesALinksTarget) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"dotfiles"_s));
    const QString target = dir.filePath(u"dotfiles/presets.json"_s);
    const QString link = dir.filePath(u"presets.json"_s);
    ASSERT_TRUE(put(target, "{\"presets\": []}"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_EQ(writePresetFile(link, {issueExample}, shown), QString());
    // Replacing a file by renaming a new one over the link's own path would turn the link into a
    // plain file, so the writer has to find the target first.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(bytesOf(target), presetsJson({issueExample}));
    // The kept copy is looked for beside the target, in dotfiles, and not beside the link.
    EXPECT_EQ(bytesOf(target + u".bak"_s), QByteArray("{\"presets\": []}"));
}

// The file system refuses mid-write (a file size limit stands in for a full disk, and holds
// for root too): the old file stays as it was, no .bak is made, no temporary is left.
TEST(Writer, AFailedWriteLeavesTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"presets.json"_s);
    ASSERT_EQ(writePresetFile(path, {issueExample}, shown), QString());
    const QByteArray before = bytesOf(path);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead, and the writer can report it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; a process without privileges may raise it again up to the
    // unchanged hard limit. The long caption takes 100,000 times 2 bytes plus 4 for the emoji,
    // 200,004 in UTF-8, so the save cannot fit in 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = writePresetFile(path, {{longCaption, u"T"_s, u"/t.mdf"_s, {}}}, shown);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler hold for the whole process, so both are put back before the checks, which
    // may themselves cause output to be written.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error, shown + u": cannot be saved: File too large");
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"presets.json"_s});
}

// What the file could not give back is refused before the old file is touched.
TEST(Writer, RefusesPresetsTheFileCannotHold) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"presets.json"_s);
    ASSERT_EQ(writePresetFile(path, {issueExample}, shown), QString());
    const QByteArray before = bytesOf(path);
    // The faulty preset is saved second, after the good issueExample, which is why the errors
    // speak of preset 2. Empty fields are named one by one; the lone surrogate is not empty, and
    // is caught only because the written text is read back and compared.
    const struct {
        PresetEntry preset;
        QString error;
    } rows[] = {
        {{u""_s, u"T"_s, u"/t.mdf"_s, {}}, shown + u": cannot be saved: preset 2: \"caption\" is empty"},
        {{u"c"_s, u""_s, u"/t.mdf"_s, {}}, shown + u": cannot be saved: preset 2: \"database\" is empty"},
        {{u"c"_s, u"T"_s, u""_s, {}}, shown + u": cannot be saved: preset 2: \"data_file\" is empty"},
        // Half a character has no UTF-8 form.
        {{QString(QChar(0xD83D)), u"T"_s, u"/t.mdf"_s, {}},
         shown + u": cannot be saved: the file written does not read back as the presets saved"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error.toStdString());
        EXPECT_EQ(writePresetFile(path, {issueExample, row.preset}, shown), row.error);
        EXPECT_EQ(bytesOf(path), before);
        // The old file exists, so a save that went through would have made a .bak. Its absence
        // shows that the refusal came before the step that keeps the old file.
        EXPECT_FALSE(QFileInfo::exists(path + u".bak"_s));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"presets.json"_s});
}

TEST(Writer, SaysWhatStoodInTheWay) {
    QTemporaryDir dir;
    ASSERT_TRUE(put(dir.filePath(u"plain"_s), "x"));
    // The message names plain, the component that is in the way, and not the deeper korvane folder
    // that was wanted.
    EXPECT_EQ(writePresetFile(dir.filePath(u"plain/korvane/presets.json"_s), {issueExample}, shown),
              shown + u": cannot be saved: the folder " + dir.filePath(u"plain"_s) +
                  u" cannot be made: Not a directory");
    // Here a folder has the presets file's own name. The writer must say so and not try to replace
    // it.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"presets.json"_s));
    EXPECT_EQ(writePresetFile(dir.filePath(u"presets.json"_s), {issueExample}, shown),
              shown + u": cannot be saved: it is not a regular file");
}

} // namespace
} // namespace korvane
