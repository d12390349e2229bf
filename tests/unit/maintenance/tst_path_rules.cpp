// Path rules in both styles, and the local existence tests.
#include "maintenance/PathRules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

void PrintTo(const QString& s, std::ostream* os);

namespace {

// Names each row of a parameter table after its label.
template <class Case> std::string caseLabel(const testing::TestParamInfo<Case>& row) {
    return row.param.label;
}

struct PathCase {
    const char* label;
    PathStyle style;
    QString path;
    QString directory;
    QString fileName;
    QString nameWithoutExtension; // withoutExtension(fileNamePart(path))
};

class Paths : public testing::TestWithParam<PathCase> {};

TEST_P(Paths, SplitByTheStylesRules) {
    const PathCase& c = GetParam();
    EXPECT_EQ(directoryPart(c.path, c.style), c.directory);
    EXPECT_EQ(fileNamePart(c.path, c.style), c.fileName);
    EXPECT_EQ(withoutExtension(fileNamePart(c.path, c.style), c.style), c.nameWithoutExtension);
}

constexpr auto W = PathStyle::Windows;
constexpr auto P = PathStyle::Posix;

INSTANTIATE_TEST_SUITE_P(
    Windows, Paths,
    testing::Values(
        PathCase{"folder", W, u"C:\\Data\\a.mdf"_s, u"C:\\Data"_s, u"a.mdf"_s, u"a"_s},
        PathCase{"driveRoot", W, u"C:\\a.mdf"_s, u"C:\\"_s, u"a.mdf"_s, u"a"_s},
        PathCase{"driveRelative", W, u"C:a.mdf"_s, u"C:"_s, u"a.mdf"_s, u"a"_s},
        PathCase{"root", W, u"\\a.mdf"_s, u"\\"_s, u"a.mdf"_s, u"a"_s},
        PathCase{"bare", W, u"a.mdf"_s, u""_s, u"a.mdf"_s, u"a"_s},
        PathCase{"empty", W, u""_s, u""_s, u""_s, u""_s},
        PathCase{"twoDots", W, u"C:\\Data\\Sales.old.mdf"_s, u"C:\\Data"_s, u"Sales.old.mdf"_s,
                 u"Sales.old"_s},
        PathCase{"dotInFolderOnly", W, u"C:\\a.b\\c"_s, u"C:\\a.b"_s, u"c"_s, u"c"_s},
        PathCase{"doubledSeparatorKept", W, u"C:\\Data\\\\a.mdf"_s, u"C:\\Data\\\\"_s, u"a.mdf"_s, u"a"_s},
        PathCase{"unc", W, u"\\\\srv\\share\\a.mdf"_s, u"\\\\srv\\share"_s, u"a.mdf"_s, u"a"_s},
        PathCase{"slashIsNoDelimiter", W, u"C:/Data/a.mdf"_s, u"C:"_s, u"/Data/a.mdf"_s, u"/Data/a"_s},
        PathCase{"trailingSeparator", W, u"C:\\Data\\"_s, u"C:\\Data"_s, u""_s, u""_s},
        PathCase{"preset", W,
                 u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Data.MDF"_s,
                 u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB"_s, u"Tarvo_Data.MDF"_s,
                 u"Tarvo_Data"_s}),
    caseLabel<PathCase>);

INSTANTIATE_TEST_SUITE_P(
    Posix, Paths,
    testing::Values(PathCase{"folder", P, u"/data/a.mdf"_s, u"/data"_s, u"a.mdf"_s, u"a"_s},
                    PathCase{"root", P, u"/a.mdf"_s, u"/"_s, u"a.mdf"_s, u"a"_s},
                    PathCase{"bare", P, u"a.mdf"_s, u""_s, u"a.mdf"_s, u"a"_s},
                    PathCase{"empty", P, u""_s, u""_s, u""_s, u""_s},
                    PathCase{"relative", P, u"data/a.mdf"_s, u"data"_s, u"a.mdf"_s, u"a"_s},
                    PathCase{"twoDots", P, u"/data/Sales.old.mdf"_s, u"/data"_s, u"Sales.old.mdf"_s,
                             u"Sales.old"_s},
                    PathCase{"dotInFolderOnly", P, u"/a.b/c"_s, u"/a.b"_s, u"c"_s, u"c"_s},
                    PathCase{"doubledSeparatorKept", P, u"/data//a.mdf"_s, u"/data//"_s, u"a.mdf"_s, u"a"_s},
                    PathCase{"leadingDoubleSlash", P, u"//a.mdf"_s, u"//"_s, u"a.mdf"_s, u"a"_s},
                    PathCase{"hiddenFile", P, u"/data/.mdf"_s, u"/data"_s, u".mdf"_s, u""_s},
                    // A Windows path is one file name under POSIX rules: the colon and the backslash
                    // are ordinary characters there.
                    PathCase{"windowsPathIsOneName", P, u"C:\\Data\\Sales.mdf"_s, u""_s,
                             u"C:\\Data\\Sales.mdf"_s, u"C:\\Data\\Sales"_s},
                    PathCase{"persian", P, u"/\u0628\u0627\u0646\u0643/\u0641\u0639.mdf"_s,
                             u"/\u0628\u0627\u0646\u0643"_s, u"\u0641\u0639.mdf"_s, u"\u0641\u0639"_s}),
    caseLabel<PathCase>);

TEST(WithoutExtension, CutsOnlyADotAfterTheLastDelimiter) {
    EXPECT_EQ(withoutExtension(u"C:\\a.b\\c"_s, W), u"C:\\a.b\\c"_s);
    EXPECT_EQ(withoutExtension(u"C:\\a.b\\c.d"_s, W), u"C:\\a.b\\c"_s);
    EXPECT_EQ(withoutExtension(u"/a.b/c"_s, P), u"/a.b/c"_s);
    EXPECT_EQ(withoutExtension(u"/a.b/c.d.e"_s, P), u"/a.b/c.d"_s);
}

struct FolderCase {
    const char* label;
    PathStyle style;
    QString path;
    std::optional<QString> parent;
    bool root;
};

class Folders : public testing::TestWithParam<FolderCase> {};

TEST_P(Folders, WalkUpToTheRoot) {
    const FolderCase& c = GetParam();
    EXPECT_EQ(parentFolder(c.path, c.style), c.parent);
    EXPECT_EQ(isRoot(c.path, c.style), c.root);
}

INSTANTIATE_TEST_SUITE_P(
    Both, Folders,
    testing::Values(FolderCase{"winFolder", W, u"D:\\Work DB\\Tarvo"_s, u"D:\\Work DB"_s, false},
                    FolderCase{"winTrailing", W, u"D:\\Work DB\\"_s, u"D:\\"_s, false},
                    FolderCase{"winTwoTrailing", W, u"D:\\x\\y\\\\"_s, u"D:\\x"_s, false},
                    FolderCase{"winDriveRoot", W, u"D:\\"_s, std::nullopt, true},
                    FolderCase{"winDriveAlone", W, u"d:"_s, std::nullopt, true},
                    FolderCase{"winFolderOnDrive", W, u"D:\\x"_s, u"D:\\"_s, false},
                    FolderCase{"winRoot", W, u"\\"_s, std::nullopt, true},
                    FolderCase{"winShareRoot", W, u"\\\\srv\\share"_s, std::nullopt, true},
                    FolderCase{"winShareRootTrailing", W, u"\\\\srv\\share\\"_s, std::nullopt, true},
                    FolderCase{"winInShare", W, u"\\\\srv\\share\\x"_s, u"\\\\srv\\share"_s, false},
                    FolderCase{"winBareName", W, u"x"_s, std::nullopt, false},
                    FolderCase{"empty", W, u""_s, std::nullopt, false},
                    FolderCase{"posixFolder", P, u"/var/opt/mssql/data"_s, u"/var/opt/mssql"_s, false},
                    FolderCase{"posixTrailing", P, u"/var/opt/"_s, u"/var"_s, false},
                    FolderCase{"posixTop", P, u"/var"_s, u"/"_s, false},
                    FolderCase{"posixRoot", P, u"/"_s, std::nullopt, true},
                    FolderCase{"posixSlashes", P, u"//"_s, std::nullopt, true},
                    FolderCase{"posixBackslashIsAName", P, u"/d/a\\b"_s, u"/d"_s, false},
                    FolderCase{"posixDriveIsAName", P, u"D:"_s, std::nullopt, false}),
    caseLabel<FolderCase>);

struct JoinCase {
    const char* label;
    PathStyle style;
    QString folder;
    QString name;
    QString joined;
};

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, PutsOneSeparatorBetween) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(joinPath(c.folder, c.name, c.style), c.joined);
}

INSTANTIATE_TEST_SUITE_P(
    Both, Join,
    testing::Values(JoinCase{"winFolder", W, u"D:\\Work DB"_s, u"a.mdf"_s, u"D:\\Work DB\\a.mdf"_s},
                    JoinCase{"winDriveRoot", W, u"D:\\"_s, u"a.mdf"_s, u"D:\\a.mdf"_s},
                    JoinCase{"winDriveAlone", W, u"D:"_s, u"a.mdf"_s, u"D:\\a.mdf"_s},
                    JoinCase{"winShare", W, u"\\\\srv\\share"_s, u"a.mdf"_s, u"\\\\srv\\share\\a.mdf"_s},
                    JoinCase{"emptyFolder", W, u""_s, u"a.mdf"_s, u"a.mdf"_s},
                    JoinCase{"posixFolder", P, u"/var/opt"_s, u"a.mdf"_s, u"/var/opt/a.mdf"_s},
                    JoinCase{"posixTrailing", P, u"/var/opt/"_s, u"a.mdf"_s, u"/var/opt/a.mdf"_s},
                    JoinCase{"posixRoot", P, u"/"_s, u"a.mdf"_s, u"/a.mdf"_s},
                    JoinCase{"persian", P, u"/\u0628"_s, u"\u0641.mdf"_s, u"/\u0628/\u0641.mdf"_s}),
    caseLabel<JoinCase>);

// The server's paths say which rules split them: a Windows server's drive, share or backslash
// path, else POSIX (a backslash is an ordinary character in a POSIX path with slashes).
TEST(PathStyleOf, ReadsTheRulesFromThePath) {
    for (const auto& [path, style] :
         {std::pair{u"D:\\Work DB\\a.mdf"_s, W}, std::pair{u"d:a.mdf"_s, W}, std::pair{u"D:/x/a.mdf"_s, W},
          std::pair{u"\\\\srv\\share\\a.mdf"_s, W}, std::pair{u"Data\\a.mdf"_s, W},
          std::pair{u"/var/opt/a.mdf"_s, P}, std::pair{u"Data/a.mdf"_s, P}, std::pair{u"/o\\n/a.mdf"_s, P},
          std::pair{u"a.mdf"_s, P}, std::pair{u"\u0628:/a.mdf"_s, P}})
        EXPECT_EQ(pathStyleOf(path), style) << path.toStdString();
}

// Walking up from any path ends at a root or a bare name, and the parent joined with the
// path's file name is the path again.
TEST(Folders, ParentAndNameJoinBack) {
    for (const auto& [style, path] : {std::pair{W, u"D:\\a\\b\\c.mdf"_s}, std::pair{W, u"\\\\s\\h\\x\\y"_s},
                                      std::pair{P, u"/a/b/c.mdf"_s}}) {
        QString at = path;
        int steps = 0;
        while (const auto parent = parentFolder(at, style)) {
            EXPECT_EQ(joinPath(*parent, fileNamePart(at, style), style), at);
            at = *parent;
            ASSERT_LT(++steps, 10);
        }
        EXPECT_TRUE(isRoot(at, style)) << at.toStdString();
    }
}

// A scratch folder holding a file, a folder, a link to each and a dangling link.
class Existence : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QFile file(path(u"a.mdf"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir(dir.path()).mkdir(u"sub"_s));
        ASSERT_TRUE(QFile::link(path(u"a.mdf"_s), path(u"fileLink"_s)));
        ASSERT_TRUE(QFile::link(path(u"sub"_s), path(u"dirLink"_s)));
        ASSERT_TRUE(QFile::link(path(u"gone"_s), path(u"dangling"_s)));
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(Existence, FollowsLinksAndTellsFilesFromFolders) {
    struct Row {
        QString path;
        bool file;
        bool folder;
    };
    const Row rows[] = {
        {path(u"a.mdf"_s), true, false},
        {path(u"sub"_s), false, true},
        {path(u"fileLink"_s), true, false},
        {path(u"dirLink"_s), false, true},
        {path(u"dangling"_s), false, false},
        {path(u"missing.mdf"_s), false, false},
        {u""_s, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(fileExists(row.path), row.file);
        EXPECT_EQ(directoryExists(row.path), row.folder);
    }
}

} // namespace
} // namespace korvane
