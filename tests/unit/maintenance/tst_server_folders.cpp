// Browsing the server's folders: what a listing shows, where a picker starts, going up and
// into folders, and a typed path, against a small stand-in server that answers the real
// query texts and counts the round trips.
#include "maintenance/ServerFolders.h"

#include <QMap>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace korvane {

void PrintTo(const QString& s, std::ostream* os);
inline void PrintTo(const ServerEntry& e, std::ostream* os) {
    *os << (e.folder ? "folder " : "file ") << e.name.toStdString();
}

namespace {

ServerEntry folder(const QString& name) {
    return {name, true};
}
ServerEntry file(const QString& name) {
    return {name, false};
}

// A server's disk as folder -> entries, answering exactly the texts the core sends.
struct StandIn {
    QMap<QString, QList<ServerEntry>> folders;
    QString defaultData = u"/var/opt/mssql/data/"_s;
    QString defaultLog = u"/var/opt/mssql/log/"_s;
    QStringList drives;            // letters xp_fixeddrives lists
    bool hasFunctions = true;      // SQL Server 2017 and later
    bool deniesFunctions = false;  // 297 from the functions
    bool deniesProcedures = false; // 229 from the procedures
    bool failsDefaults = false;    // SERVERPROPERTY refused
    QStringList asked;

    ServerAnswer operator()(const QString& query) {
        asked << query;
        const bool functions = !query.startsWith(u"EXEC"_s);
        const bool isListing = query.contains(u"enumerate_filesystem"_s) || query.contains(u"xp_dirtree"_s);
        const bool isExists = query.contains(u"file_exists"_s) || query.contains(u"xp_fileexist"_s);
        if ((isListing || isExists) && functions && !hasFunctions)
            return {{}, u"Invalid object name"_s, false};
        if ((isListing || isExists) && functions && deniesFunctions)
            return {{}, u"The user does not have permission to perform this action."_s, true};
        if ((isListing || isExists || query == fixedDrivesQuery()) && !functions && deniesProcedures)
            return {{}, u"The EXECUTE permission was denied"_s, true};
        if (query == defaultFoldersQuery() && failsDefaults)
            return {{}, u"Incorrect syntax"_s};
        if (query == defaultFoldersQuery())
            return {{{defaultData, defaultLog}}};
        if (query == fixedDrivesQuery()) {
            ServerAnswer a;
            for (const QString& d : drives)
                a.rows.append({d, u"100"_s});
            return a;
        }
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            const FileApi api = functions ? FileApi::Functions : FileApi::Procedures;
            if (query == folderListQuery(it.key(), u"*"_s, api)) {
                ServerAnswer a;
                for (const ServerEntry& e : it.value())
                    a.rows.append(functions ? QStringList{e.name, e.folder ? u"1"_s : u"0"_s}
                                            : QStringList{e.name, u"1"_s, e.folder ? u"0"_s : u"1"_s});
                return a;
            }
            for (const ServerEntry& e : it.value()) {
                const PathStyle style = serverPathStyle(it.key());
                if (query == fileExistsBatch({joinPath(it.key(), e.name, style)}, api))
                    return {{{e.folder ? u"0"_s : u"1"_s, e.folder ? u"1"_s : u"0"_s, u"1"_s}}};
            }
        }
        if (isExists)
            return {{{u"0"_s, u"0"_s, u"0"_s}}};
        return {}; // a folder the server does not have lists nothing
    }
};

StandIn linuxServer() {
    StandIn s;
    s.folders[u"/var/opt/mssql/data"_s] = {file(u"master.mdf"_s), folder(u"old"_s), file(u"Sales.mdf"_s),
                                           file(u"Sales_log.ldf"_s)};
    s.folders[u"/var/opt/mssql/data/old"_s] = {file(u"Old.mdf"_s)};
    s.folders[u"/var/opt/mssql/log"_s] = {file(u"Sales_log.ldf"_s), file(u"errorlog"_s)};
    s.folders[u"/var/opt/mssql"_s] = {folder(u"data"_s), folder(u"log"_s)};
    s.folders[u"/srv/copies"_s] = {file(u"Copy.mdf"_s)};
    return s;
}

StandIn windowsServer() {
    StandIn s;
    s.defaultData = u"D:\\SQLData\\"_s;
    s.defaultLog = u"D:\\SQLLogs\\"_s;
    s.drives = {u"C"_s, u"D"_s};
    s.folders[u"D:\\SQLData"_s] = {file(u"SALES.MDF"_s), folder(u"Archive"_s), file(u"notes.txt"_s)};
    s.folders[u"D:\\SQLData\\Archive"_s] = {file(u"Y2020.mdf"_s)};
    s.folders[u"D:\\"_s] = {folder(u"SQLData"_s), folder(u"SQLLogs"_s)};
    s.folders[u"C:\\"_s] = {folder(u"Windows"_s)};
    return s;
}

const QStringList mdf = {u"*.mdf"_s};
const QStringList ldf = {u"*.ldf"_s};

TEST(ServerFolderListing, ShowsFoldersFirstThenTheFilesTheFilterAdmits) {
    struct Case {
        const char* label;
        QList<QStringList> rows;
        FileApi api;
        QStringList patterns;
        PathStyle style;
        QList<ServerEntry> shown;
    };
    const Case cases[] = {
        {"functions: folders first, each sorted ignoring case, dots dropped",
         {{u"b.mdf"_s, u"0"_s},
          {u"zeta"_s, u"1"_s},
          {u"A.mdf"_s, u"0"_s},
          {u"alpha"_s, u"1"_s},
          {u"."_s, u"1"_s},
          {u".."_s, u"1"_s},
          {u"x.ldf"_s, u"0"_s}},
         FileApi::Functions,
         mdf,
         PathStyle::Posix,
         {folder(u"alpha"_s), folder(u"zeta"_s), file(u"A.mdf"_s), file(u"b.mdf"_s)}},
        {"POSIX server: the pattern minds case",
         {{u"UPPER.MDF"_s, u"0"_s}, {u"lower.mdf"_s, u"0"_s}},
         FileApi::Functions,
         mdf,
         PathStyle::Posix,
         {file(u"lower.mdf"_s)}},
        {"Windows server: the pattern ignores case",
         {{u"UPPER.MDF"_s, u"0"_s}, {u"lower.mdf"_s, u"0"_s}},
         FileApi::Functions,
         mdf,
         PathStyle::Windows,
         {file(u"lower.mdf"_s), file(u"UPPER.MDF"_s)}},
        {"a folder named like a file is still a folder",
         {{u"backup.mdf"_s, u"1"_s}},
         FileApi::Functions,
         ldf,
         PathStyle::Posix,
         {folder(u"backup.mdf"_s)}},
        {"procedures: file column 1 is a file, deeper rows are not this folder's",
         {{u"sub"_s, u"1"_s, u"0"_s},
          {u"inner.mdf"_s, u"2"_s, u"1"_s},
          {u"a.mdf"_s, u"1"_s, u"1"_s},
          {u"a.txt"_s, u"1"_s, u"1"_s}},
         FileApi::Procedures,
         mdf,
         PathStyle::Posix,
         {folder(u"sub"_s), file(u"a.mdf"_s)}},
        {"no patterns: every file",
         {{u"a.txt"_s, u"0"_s}, {u"b"_s, u"0"_s}},
         FileApi::Functions,
         {},
         PathStyle::Posix,
         {file(u"a.txt"_s), file(u"b"_s)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(listingEntries(c.rows, c.api, c.patterns, c.style), c.shown);
    }
}

TEST(ServerFolderListing, FilterPatternsAndPathStyle) {
    EXPECT_EQ(filterPatterns(u"SQL Server Database (*.mdf)|*.mdf"_s), mdf);
    EXPECT_EQ(filterPatterns(u"Data|*.mdf; *.ndf|All|*.*"_s), (QStringList{u"*.mdf"_s, u"*.ndf"_s}));
    EXPECT_EQ(filterPatterns(u"no patterns"_s), QStringList());
    EXPECT_EQ(serverPathStyle(u"D:\\Data\\a.mdf"_s), PathStyle::Windows);
    EXPECT_EQ(serverPathStyle(u"d:"_s), PathStyle::Windows);
    EXPECT_EQ(serverPathStyle(u"\\\\srv\\share"_s), PathStyle::Windows);
    EXPECT_EQ(serverPathStyle(u"/var/opt/mssql/data/a.mdf"_s), PathStyle::Posix);
    EXPECT_EQ(folderWithoutTrailingSeparator(u"/var/opt/mssql/data/"_s, PathStyle::Posix),
              u"/var/opt/mssql/data"_s);
    EXPECT_EQ(folderWithoutTrailingSeparator(u"/"_s, PathStyle::Posix), u"/"_s);
    EXPECT_EQ(folderWithoutTrailingSeparator(u"D:\\SQLData\\"_s, PathStyle::Windows), u"D:\\SQLData"_s);
    EXPECT_EQ(folderWithoutTrailingSeparator(u"D:\\"_s, PathStyle::Windows), u"D:\\"_s);
}

TEST(ServerFolderStart, TheFieldsFolderElseTheServersDefaultInFewRoundTrips) {
    struct Case {
        const char* label;
        StandIn server;
        QString field;
        ServerFileKind kind;
        QStringList patterns;
        QString folder;
        int roundTrips;
    };
    const Case cases[] = {
        {"the field's folder on the server", linuxServer(), u"/srv/copies/Copy.mdf"_s, ServerFileKind::Data,
         mdf, u"/srv/copies"_s, 1},
        {"empty field: the default data folder",
         linuxServer(),
         {},
         ServerFileKind::Data,
         mdf,
         u"/var/opt/mssql/data"_s,
         2},
        {"empty field, log picker: the default log folder",
         linuxServer(),
         {},
         ServerFileKind::Log,
         ldf,
         u"/var/opt/mssql/log"_s,
         2},
        {"a folder the server does not have (this computer's path)", linuxServer(), u"/home/me/Sales.mdf"_s,
         ServerFileKind::Data, mdf, u"/var/opt/mssql/data"_s, 3},
        {"a bare file name names no folder", linuxServer(), u"Sales.mdf"_s, ServerFileKind::Data, mdf,
         u"/var/opt/mssql/data"_s, 2},
        {"Windows path in the field", windowsServer(), u"D:\\SQLData\\x.mdf"_s, ServerFileKind::Data, mdf,
         u"D:\\SQLData"_s, 1},
        {"Windows default folder", windowsServer(), {}, ServerFileKind::Data, mdf, u"D:\\SQLData"_s, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandIn server = c.server;
        ServerFolders browser(std::ref(server), c.patterns);
        ASSERT_TRUE(browser.start(c.field, c.kind)) << browser.problem().toStdString();
        EXPECT_EQ(browser.folder(), c.folder);
        EXPECT_EQ(browser.roundTrips(), c.roundTrips) << server.asked.join(u'\n').toStdString();
        EXPECT_TRUE(browser.problem().isEmpty());
    }
}

TEST(ServerFolderStart, AnOlderServerIsListedByTheProcedureFromThenOn) {
    StandIn server = linuxServer();
    server.hasFunctions = false;
    ServerFolders browser(std::ref(server), mdf);
    ASSERT_TRUE(browser.start(u"/var/opt/mssql/data/x.mdf"_s, ServerFileKind::Data));
    EXPECT_EQ(browser.entries(),
              (QList<ServerEntry>{folder(u"old"_s), file(u"master.mdf"_s), file(u"Sales.mdf"_s)}));
    EXPECT_EQ(browser.roundTrips(), 2); // the functions refused once, then xp_dirtree
    ASSERT_TRUE(browser.accept(u"old"_s).outcome == ServerFolders::Outcome::Opened);
    EXPECT_EQ(browser.roundTrips(), 3); // straight to xp_dirtree
    EXPECT_TRUE(server.asked.last().startsWith(u"EXEC master.sys.xp_dirtree"_s));
}

TEST(ServerFolderStart, ALoginWithoutRightsIsToldWhy) {
    StandIn server = linuxServer();
    server.deniesFunctions = true;
    server.deniesProcedures = true;
    ServerFolders browser(std::ref(server), mdf);
    EXPECT_FALSE(browser.start(u"/var/opt/mssql/data/x.mdf"_s, ServerFileKind::Data));
    EXPECT_TRUE(browser.denied());
    EXPECT_EQ(browser.problem(), u"The user does not have permission to perform this action."_s);
    EXPECT_EQ(browser.roundTrips(), 2); // no default-folder question after a refusal
    EXPECT_TRUE(browser.entries().isEmpty());
}

TEST(ServerFolderStart, AnEmptyFieldFolderStaysWhenTheDefaultsCannotBeRead) {
    StandIn server = linuxServer();
    server.folders[u"/srv/empty"_s] = {};
    server.failsDefaults = true;
    ServerFolders browser(std::ref(server), mdf);
    EXPECT_TRUE(browser.start(u"/srv/empty/a.mdf"_s, ServerFileKind::Data));
    EXPECT_EQ(browser.folder(), u"/srv/empty"_s);
    EXPECT_TRUE(browser.problem().isEmpty()) << browser.problem().toStdString();
    // Without a field's folder, the refusal is what the dialog shows.
    ServerFolders fresh(std::ref(server), mdf);
    EXPECT_FALSE(fresh.start({}, ServerFileKind::Data));
    EXPECT_EQ(fresh.problem(), u"Incorrect syntax"_s);
}

TEST(ServerFolderNavigation, IntoAndUpToTheRootAndTheDrives) {
    struct Step {
        const char* action; // "into NAME", "up", "drives"
        QString folder;     // where it is afterwards ("" at the drives)
        bool canGoUp;
    };
    struct Case {
        const char* label;
        StandIn server;
        QString start;
        QList<Step> steps;
    };
    const Case cases[] = {
        {"POSIX: into a folder, up to the root, no further",
         linuxServer(),
         u"/var/opt/mssql/data/a.mdf"_s,
         {{"into old", u"/var/opt/mssql/data/old"_s, true},
          {"up", u"/var/opt/mssql/data"_s, true},
          {"up", u"/var/opt/mssql"_s, true},
          {"up", u"/var/opt"_s, true},
          {"up", u"/var"_s, true},
          {"up", u"/"_s, false},
          {"up", u"/"_s, false}}},
        {"Windows: up from a drive root lists the drives, then into another drive",
         windowsServer(),
         u"D:\\SQLData\\SALES.MDF"_s,
         {{"into Archive", u"D:\\SQLData\\Archive"_s, true},
          {"up", u"D:\\SQLData"_s, true},
          {"up", u"D:\\"_s, true},
          {"up", QString(), false},
          {"into C:\\", u"C:\\"_s, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandIn server = c.server;
        ServerFolders browser(std::ref(server), mdf);
        ASSERT_TRUE(browser.start(c.start, ServerFileKind::Data));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.action);
            const QString action = QString::fromLatin1(step.action);
            if (action == u"up") {
                browser.up();
            } else {
                const QString name = action.mid(5);
                const auto it = std::find_if(browser.entries().cbegin(), browser.entries().cend(),
                                             [&](const ServerEntry& e) { return e.name == name; });
                ASSERT_NE(it, browser.entries().cend());
                EXPECT_EQ(browser.activate(*it).outcome, ServerFolders::Outcome::Opened);
            }
            EXPECT_EQ(browser.folder(), step.folder);
            EXPECT_EQ(browser.atDrives(), step.folder.isEmpty());
            EXPECT_EQ(browser.canGoUp(), step.canGoUp);
        }
    }
}

TEST(ServerFolderNavigation, ATypedPathOpensAFolderOrChoosesAFile) {
    using O = ServerFolders::Outcome;
    struct Case {
        const char* label;
        StandIn server;
        QString typed;
        O outcome;
        QString path;        // chosen file or opened folder
        int extraRoundTrips; // beyond the start's
    };
    const Case cases[] = {
        {"a listed file's name chooses it, nothing asked", linuxServer(), u"Sales.mdf"_s, O::Chosen,
         u"/var/opt/mssql/data/Sales.mdf"_s, 0},
        {"a listed folder's name opens it", linuxServer(), u"old"_s, O::Opened, u"/var/opt/mssql/data/old"_s,
         1},
        {"an absolute file path chooses it once the server says it is a file", linuxServer(),
         u"/srv/copies/Copy.mdf"_s, O::Chosen, u"/srv/copies/Copy.mdf"_s, 1},
        {"an absolute folder path opens it", linuxServer(), u"/var/opt/mssql/log"_s, O::Opened,
         u"/var/opt/mssql/log"_s, 2},
        {"a path ending in a separator opens without asking", linuxServer(), u"/srv/copies/"_s, O::Opened,
         u"/srv/copies"_s, 1},
        {"a path the server does not have is missing", linuxServer(), u"/home/me/Sales.mdf"_s, O::Missing,
         u"/home/me/Sales.mdf"_s, 1},
        {"Windows: a listed name in any case", windowsServer(), u"sales.mdf"_s, O::Chosen,
         u"D:\\SQLData\\SALES.MDF"_s, 0},
        {"Windows: a drive root typed", windowsServer(), u"C:\\"_s, O::Opened, u"C:\\"_s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandIn server = c.server;
        ServerFolders browser(std::ref(server), mdf);
        ASSERT_TRUE(browser.start({}, ServerFileKind::Data));
        const int before = browser.roundTrips();
        const ServerFolders::Accepted got = browser.accept(c.typed);
        EXPECT_EQ(got.outcome, c.outcome) << browser.problem().toStdString();
        EXPECT_EQ(c.outcome == O::Opened ? browser.folder() : got.path, c.path);
        EXPECT_EQ(browser.roundTrips() - before, c.extraRoundTrips);
        if (c.outcome == O::Missing) {
            EXPECT_EQ(browser.problem(), u"The server has no file or folder at /home/me/Sales.mdf"_s);
        }
    }
}

TEST(ServerFolderNavigation, WhenTheServerCannotSayTheFilterDecidesFileOrFolder) {
    StandIn server = linuxServer();
    ServerFolders browser(std::ref(server), mdf);
    ASSERT_TRUE(browser.start({}, ServerFileKind::Data));
    server.deniesFunctions = true;
    server.deniesProcedures = true;
    EXPECT_EQ(browser.accept(u"/srv/other/Y.mdf"_s).outcome, ServerFolders::Outcome::Chosen);
    const ServerFolders::Accepted folderTyped = browser.accept(u"/srv/other"_s);
    EXPECT_EQ(folderTyped.outcome, ServerFolders::Outcome::Failed);
    EXPECT_TRUE(browser.denied());
    EXPECT_EQ(browser.folder(), u"/var/opt/mssql/data"_s); // the listing stays
}

} // namespace
} // namespace korvane
