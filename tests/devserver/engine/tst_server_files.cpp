// The questions about the server's own files, in the texts the window sends: whether a path
// is a file (sys.dm_os_file_exists, xp_fileexist, several in one batch), what a folder holds
// (sys.dm_os_enumerate_filesystem, xp_dirtree), the drives (xp_fixeddrives), the default
// folders (SERVERPROPERTY), the host (sys.dm_os_host_info), and the refusals for a login
// without the server's rights.
#include "EngineFixture.h"

#include <fstream>

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

// Every row set of a response, each as its rows.
std::vector<Rows> allRows(const BatchResponse& r) {
    // A NULL value becomes the text NULL, so in the expected rows it looks the same as a string
    // with those letters. A row set without rows still adds an empty entry, which keeps the
    // positions in step with the statements of the batch.
    std::vector<Rows> out;
    for (const ResponseItem& item : r.items) {
        if (const auto* rows = std::get_if<RowSet>(&item)) {
            Rows set;
            for (const auto& row : rows->rows) {
                std::vector<std::string> values;
                for (const auto& v : row)
                    values.push_back(v ? u8(*v) : "NULL");
                set.push_back(values);
            }
            out.push_back(set);
        }
    }
    return out;
}

// Reads the names from the first row set and stops there; a batch that repeats one statement per
// path has the same columns each time. Without a row set the list is empty.
std::vector<std::string> columnsOf(const BatchResponse& r) {
    std::vector<std::string> out;
    for (const ResponseItem& item : r.items) {
        if (const auto* rows = std::get_if<RowSet>(&item)) {
            for (const ColumnInfo& c : rows->columns)
                out.push_back(u8(c.name));
            break;
        }
    }
    return out;
}

// Gives each test a small tree: the folder Data with a subfolder Old and three files. One of them
// has an apostrophe and a capital extension, so that quoting and letter case both come into play.
class ServerFilesTest : public EngineFixture {
  protected:
    void SetUp() override {
        // This override replaces the base's SetUp, which GoogleTest would otherwise call, so it
        // must be called here, before the folders are added.
        EngineFixture::SetUp();
        fs::create_directories(filesDir_ / "Data" / "Old");
        // Each stream is a temporary that closes at the end of its statement, so the file is
        // complete on disk before a test asks for it.
        std::ofstream(filesDir_ / "Data" / "Sales.mdf") << "x";
        std::ofstream(filesDir_ / "Data" / "Sales_log.ldf") << "x";
        std::ofstream(filesDir_ / "Data" / "O'Brien.MDF") << "x";
    }
    // The path goes into the literal as it is. A caller whose path holds a quote must double it
    // first, as the test below does with O''Brien.MDF.
    static std::u16string existsQuery(const std::u16string& path) {
        return u"select file_exists, file_is_a_directory, parent_directory_exists from "
               u"sys.dm_os_file_exists(N'" +
               path + u"')";
    }
};

TEST_F(ServerFilesTest, FileExistsAnswersPerPathInOneBatch) {
    const std::u16string data = file("Data");
    // The window's batch: a statement per path, joined by "; ".
    const BatchResponse r =
        run(existsQuery(data + u"/Sales.mdf") + u"; " + existsQuery(data) + u"; " +
            existsQuery(data + u"/None.mdf") + u"; " + existsQuery(data + u"/No/None.mdf") + u"; " +
            existsQuery(data + u"/O''Brien.MDF"));
    EXPECT_FALSE(r.hadError);
    EXPECT_EQ(columnsOf(r), (Lines{"file_exists", "file_is_a_directory", "parent_directory_exists"}));
    // In the order asked: a file; a folder, which counts as a directory and not as a file; a
    // missing name in a folder that exists; a missing name in a missing folder, where the parent
    // flag falls to 0 too; and the file with the apostrophe.
    EXPECT_EQ(
        allRows(r),
        (std::vector<Rows>{
            {{"1", "0", "1"}}, {{"0", "1", "1"}}, {{"0", "0", "1"}}, {{"0", "0", "0"}}, {{"1", "0", "1"}}}));
    const BatchResponse xp = run(u"EXEC master.dbo.xp_fileexist N'" + data +
                                 u"/Sales.mdf'; EXEC master.dbo.xp_fileexist N'" + data + u"/None.mdf'");
    EXPECT_EQ(columnsOf(xp), (Lines{"File Exists", "File is a Directory", "Parent Directory Exists"}));
    EXPECT_EQ(allRows(xp), (std::vector<Rows>{{{"1", "0", "1"}}, {{"0", "0", "1"}}}));
    // A procedure answers with its row set and then its return status, so two EXECs give four
    // items, where the two selects would give two.
    EXPECT_EQ(describe(xp),
              (Lines{"rows File Exists,File is a Directory,Parent Directory Exists x1", "return 0",
                     "rows File Exists,File is a Directory,Parent Directory Exists x1", "return 0"}));
}

TEST_F(ServerFilesTest, FolderListings) {
    const std::u16string data = file("Data");
    EXPECT_EQ(
        rowsOf(run(u"select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(N'" +
                   data + u"', N'*.mdf')")),
        (Rows{{"Sales.mdf", "0"}})); // case matters off a Windows drive
    // The query has no ORDER BY, so the listing's own order is under test. It goes by character
    // code: the apostrophe comes before l, and the dot of Sales.mdf before the underscore of
    // Sales_log.ldf.
    EXPECT_EQ(
        rowsOf(run(u"select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(N'" +
                   data + u"', N'*')")),
        (Rows{{"O'Brien.MDF", "0"}, {"Old", "1"}, {"Sales.mdf", "0"}, {"Sales_log.ldf", "0"}}));
    // The arguments after the path are the depth, here one level, and a 1 that asks for files as
    // well. Unlike the view above, the expected order puts the folder Old ahead of the files.
    const BatchResponse tree = run(u"EXEC master.sys.xp_dirtree N'" + data + u"', 1, 1");
    EXPECT_EQ(columnsOf(tree), (Lines{"subdirectory", "depth", "file"}));
    EXPECT_EQ(rowsOf(tree), (Rows{{"Old", "1", "0"},
                                  {"O'Brien.MDF", "1", "1"},
                                  {"Sales.mdf", "1", "1"},
                                  {"Sales_log.ldf", "1", "1"}}));
    // A folder that does not exist gives no rows.
    EXPECT_EQ(rowsOf(run(u"EXEC master.sys.xp_dirtree N'" + file("Nowhere") + u"', 1, 1")), Rows{});
    // Without drive letters there are no fixed drives to list.
    EXPECT_EQ(describe(run(u"EXEC master.dbo.xp_fixeddrives")), (Lines{"rows drive,MB free x0", "return 0"}));
}

TEST_F(ServerFilesTest, AWindowsDriveListsInAnyCaseAndStaysInsideItsFolder) {
    // The letters are given in both cases on purpose: the drive registered as 'e' must come back
    // as E below.
    catalog_->setWindowsDrives({{u'D', filesDir_}, {u'e', root_ / "data"}});
    EXPECT_EQ(
        rowsOf(run(
            u"select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(N'd:\\data', "
            u"N'*.mdf')")),
        (Rows{{"O'Brien.MDF", "0"}, {"Sales.mdf", "0"}}));
    // The pattern is typed as sales.MDF, but the answer has the file's own spelling, Sales.mdf,
    // under the drive path instead of the folder the drive stands for.
    EXPECT_EQ(
        rowsOf(run(
            u"select full_filesystem_path, parent_directory from sys.dm_os_enumerate_filesystem(N'D:\\Data', "
            u"N'sales.MDF')")),
        (Rows{{"D:\\Data\\Sales.mdf", "D:\\Data"}}));
    // The first path differs from the disk in case alone and is found. The second climbs above the
    // folder behind D: and gets three zeros, the parent flag included, so nothing outside is
    // reported. Q: is no registered drive and answers the same way.
    EXPECT_EQ(
        allRows(run(existsQuery(u"D:\\DATA\\SALES.MDF") + u"; " + existsQuery(u"D:\\..\\..\\etc\\passwd") +
                    u"; " + existsQuery(u"Q:\\Data\\Sales.mdf"))),
        (std::vector<Rows>{{{"1", "0", "1"}}, {{"0", "0", "0"}}, {{"0", "0", "0"}}}));
    const Rows drives = rowsOf(run(u"EXEC master.dbo.xp_fixeddrives"));
    // ASSERT, since the lines after it index both rows.
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0][0], "D");
    EXPECT_EQ(drives[1][0], "E");
    // The free space depends on the machine that runs the test, so it is just required to be a
    // number above zero.
    EXPECT_GT(std::stoll(drives[0][1]), 0);
    // The default folders are the data directory, under drive E here, as SQL Server writes them.
    EXPECT_EQ(
        rowsOf(run(
            u"select SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')")),
        (Rows{{"E:\\", "E:\\"}}));
    // Registering drives also changes the platform reported; without them the next test gets
    // Linux.
    EXPECT_EQ(rowsOf(run(u"select host_platform from sys.dm_os_host_info")), (Rows{{"Windows"}}));
}

TEST_F(ServerFilesTest, DefaultFoldersMachineNameAndHost) {
    // The expected path is resolved the same way as the answer: if the temporary folder is reached
    // through a symbolic link, the unresolved text would differ. The closing slash is part of the
    // value.
    const std::string dir = fs::weakly_canonical(dataDir_).string() + "/";
    EXPECT_EQ(
        rowsOf(run(
            u"select SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath'), "
            u"SERVERPROPERTY('MachineName')")),
        (Rows{{dir, dir, "KORVANE-DEV"}}));
    EXPECT_EQ(rowsOf(run(u"select host_platform, os_language_version from sys.dm_os_host_info")),
              (Rows{{"Linux", "1033"}}));
}

TEST_F(ServerFilesTest, ALoginWithoutTheServersRightsIsRefused) {
    SessionState& plain = newSession();
    plain.serverRights = false;
    // One refused statement gives two errors, 300 for the missing right and then 297. Both views
    // are expected to answer with this same pair.
    const Lines viewRefused = {
        "E300/14/1 L1 : VIEW SERVER STATE permission was denied on object 'server', database "
        "'master'.",
        "E297/16/1 L1 : The user does not have permission to perform this action."};
    EXPECT_EQ(describe(run(plain, existsQuery(file("Data")))), viewRefused);
    EXPECT_EQ(
        describe(
            run(plain, u"select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(N'" +
                           file("Data") + u"', N'*')")),
        viewRefused);
    for (const char16_t* xp : {u"master.dbo.xp_fileexist N'x'", u"master.sys.xp_dirtree N'x', 1, 1",
                               u"master.dbo.xp_fixeddrives"}) {
        const Lines got = describe(run(plain, u"EXEC " + std::u16string(xp)));
        ASSERT_FALSE(got.empty());
        // Nine characters cover number, severity and state, and leave out the line and the text,
        // which names a different procedure in each pass.
        EXPECT_EQ(got.front().substr(0, 9), "E229/14/5") << u8(xp);
        EXPECT_NE(got.front().find("The EXECUTE permission was denied on the object 'xp_"),
                  std::string::npos);
    }
    // The default folders need no right.
    EXPECT_FALSE(run(plain, u"select SERVERPROPERTY('InstanceDefaultDataPath')").hadError);
    // A refused permission ends its statement, not the batch: the question after it answers.
    Lines goesOn = viewRefused;
    // The expected lines are the two errors of the first statement followed by the row set of the
    // second.
    goesOn.push_back("rows a x1");
    EXPECT_EQ(describe(run(plain, existsQuery(file("Data")) + u"; select 1 as a")), goesOn);
}

} // namespace
} // namespace korvane::devserver::testing
