// Databases of several files: the files create-files writes, sp_attach_db with up to 16 of
// them and CREATE DATABASE ... FOR ATTACH with any number, sys.master_files listing each, DBCC
// CHECKPRIMARYFILE reading what a primary file records, and paths on a mapped Windows drive.
#include "EngineFixture.h"

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

// Builds the two attach statements as text and reads the attached files back through SQL, so a
// test can compare what it sent with what the server lists.
class DatabaseFilesTest : public EngineFixture {
  protected:
    // The guard and the procedure as the window sends them.
    static std::u16string guardedAttach(const std::u16string& nameLiteral,
                                        const std::vector<std::u16string>& files) {
        // The name goes into two literals as it stands, so the caller doubles its quotes: O''Sales
        // for a database called O'Sales.
        std::u16string sql = u"If Not(exists(Select name from sysdatabases where name=N'" + nameLiteral +
                             u"')) EXEC sp_attach_db @dbname = N'" + nameLiteral + u"'";
        // Parameters count from 1, so two files become @filename1 and @filename2. There is no
        // upper limit here, which lets a test send one parameter too many.
        for (size_t i = 0; i < files.size(); ++i) {
            sql += u",@filename" + u16(std::to_string(i + 1)) + u" = N'" + files[i] + u"'";
        }
        return sql;
    }
    // The name comes with its brackets and with a closing bracket inside it doubled: [Odd]]Name]
    // means Odd]Name. The tail selects the form of attach.
    static std::u16string forAttach(const std::u16string& bracketed, const std::vector<std::u16string>& data,
                                    const std::vector<std::u16string>& logs,
                                    const char16_t* tail = u" FOR ATTACH") {
        auto list = [](const std::vector<std::u16string>& paths) {
            std::u16string out;
            for (const auto& p : paths) {
                // The separator goes before an entry unless it is the first, giving (FILENAME =
                // 'a'), (FILENAME = 'b'). The std::u16string is needed because two character
                // pointers cannot be added.
                out += (out.empty() ? u"" : u", ") + std::u16string(u"(FILENAME = '") + p + u"')";
            }
            return out;
        };
        std::u16string sql = u"CREATE DATABASE " + bracketed + u" ON " + list(data);
        // With no logs the whole clause is left out; LOG ON followed by nothing would not parse.
        if (!logs.empty())
            sql += u" LOG ON " + list(logs);
        return sql + tail;
    }
    // The order by file_id fixes the rows the tests index: primary, first log, further data files,
    // further logs. Type is 0 for data and 1 for a log.
    Rows masterFiles(const std::u16string& nameLiteral) {
        return rowsOf(
            run(u"select name, type, physical_name from sys.master_files where database_id = db_id(N'" +
                nameLiteral + u"') order by file_id"));
    }
    // The path as the server records it, with links in the folder resolved, where file() gives the
    // spelling a client sends. An empty dir adds nothing, so in("", "Sales.mdf") lies directly in
    // filesDir_.
    std::string in(const std::string& dir, const std::string& name) const {
        return (fs::weakly_canonical(filesDir_) / dir / name).string();
    }
};

TEST_F(DatabaseFilesTest, CreateFilesNamesEveryFileAndCheckPrimaryFileListsThem) {
    createDatabaseFiles(u"Sales", filesDir_ / "a", 3, 2);
    // The first data file and the first log have no number; further ones count from 2, so three
    // data files and two logs end at Sales_3 and Sales_log_2.
    for (const char* name : {"Sales.mdf", "Sales_2.ndf", "Sales_3.ndf", "Sales_log.ldf", "Sales_log_2.ldf"}) {
        EXPECT_TRUE(fs::exists(filesDir_ / "a" / name)) << name;
    }
    // Status 2 a disk file, 0x40 more for a log; file ids as CREATE DATABASE gives them.
    const BatchResponse r = run(u"DBCC CHECKPRIMARYFILE(N'" + file("a/Sales.mdf") + u"', 3)");
    EXPECT_EQ(describe(r), (Lines{"rows status,fileid,name,filename x5",
                                  "I2528/10/1 L1 : DBCC execution completed. If DBCC printed error messages, "
                                  "contact your system administrator."}));
    // 66 is 2 + 0x40, a log. The first log takes id 2 ahead of the second data file, so the ids
    // run Sales 1, Sales_log 2, Sales_2 3, Sales_3 4, Sales_log_2 5.
    EXPECT_EQ(rowsOf(r), (Rows{{"2", "1", "Sales", in("a", "Sales.mdf")},
                               {"66", "2", "Sales_log", in("a", "Sales_log.ldf")},
                               {"2", "3", "Sales_2", in("a", "Sales_2.ndf")},
                               {"2", "4", "Sales_3", in("a", "Sales_3.ndf")},
                               {"66", "5", "Sales_log_2", in("a", "Sales_log_2.ldf")}}));
    // One data file and one log: the pair of old, byte for byte the same format.
    createDatabaseFiles(u"Pair", filesDir_ / "b", 1, 1);
    EXPECT_EQ(
        rowsOf(run(u"DBCC CHECKPRIMARYFILE(N'" + file("b/Pair.mdf") + u"', 3) WITH NO_INFOMSGS")),
        (Rows{{"2", "1", "Pair", in("b", "Pair.mdf")}, {"66", "2", "Pair_log", in("b", "Pair_log.ldf")}}));
}

TEST_F(DatabaseFilesTest, CheckPrimaryFileOptionsAndRefusals) {
    createDatabaseFiles(u"Sales", filesDir_, 2, 1);
    const std::u16string mdf = file("Sales.mdf");
    const std::u16string ndf = file("Sales_2.ndf");
    // Option 0 asks whether the file is a primary one: 1 for the mdf. The next check leaves the
    // option out and gets the same kind of answer, 0 for the ndf.
    EXPECT_EQ(rowsOf(run(u"DBCC CHECKPRIMARYFILE(N'" + mdf + u"', 0)")), (Rows{{"1"}}));
    EXPECT_EQ(rowsOf(run(u"DBCC CHECKPRIMARYFILE('" + ndf + u"')")), (Rows{{"0"}}));
    EXPECT_EQ(rowsOf(run(u"DBCC CHECKPRIMARYFILE(N'" + mdf + u"', 2)")),
              (Rows{{"Database name", "Sales"},
                    {"Database version", "957"},
                    {"Collation", "SQL_Latin1_General_CP1_CI_AS"}}));
    // Option 1 is checked by its row count alone, three as for option 2.
    EXPECT_EQ(rowsOf(run(u"DBCC CHECKPRIMARYFILE(N'" + mdf + u"', 1)")).size(), 3u);
    // Each refusal must be the only line of its response, so no completion message may follow it.
    // The secondary file that merely gave 0 above is an error with option 3.
    const struct {
        std::u16string sql;
        std::string expected;
    } refusals[] = {
        {u"DBCC CHECKPRIMARYFILE(N'" + ndf + u"', 3)",
         "E5171/16/1 L1 : " + u8(ndf) + " is not a primary database file."},
        {u"DBCC CHECKPRIMARYFILE(N'" + mdf + u"', 4)",
         "E2560/16/9 L1 : Parameter 2 is incorrect for this DBCC statement."},
        {u"DBCC CHECKPRIMARYFILE(N'" + file("none.mdf") + u"', 3)",
         "E5120/16/101 L1 : Unable to open the physical file \"" + u8(file("none.mdf")) +
             "\". Operating system error 2: \"2(The system cannot find the file specified.)\"."},
        {u"DBCC CHECKDB",
         "E2526/16/3 L1 : Incorrect DBCC statement. Check the documentation for the correct DBCC "
         "syntax and options."},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(describe(run(r.sql)), Lines{r.expected}) << u8(r.sql);
    }
}

TEST_F(DatabaseFilesTest, FourFilesAttachListDetachAndAttachAgainFromAnotherFolder) {
    createDatabaseFiles(u"Sales", filesDir_ / "old", 2, 2);
    // Named with a quote: the literal rule doubles it.
    EXPECT_EQ(
        describe(run(guardedAttach(u"O''Sales", {file("old/Sales.mdf"), file("old/Sales_2.ndf"),
                                                 file("old/Sales_log.ldf"), file("old/Sales_log_2.ldf")}))),
        Lines{"return 0"});
    // The files were sent as mdf, ndf, log, log 2 but are listed by file id, which puts the first
    // log before the second data file.
    EXPECT_EQ(masterFiles(u"O''Sales"), (Rows{{"Sales", "0", in("old", "Sales.mdf")},
                                              {"Sales_log", "1", in("old", "Sales_log.ldf")},
                                              {"Sales_2", "0", in("old", "Sales_2.ndf")},
                                              {"Sales_log_2", "1", in("old", "Sales_log_2.ldf")}}));
    // Attached, the files are in use: another database cannot take one.
    createDatabaseFiles(u"Other", filesDir_ / "other", 1, 1);
    // The detach comes before the move, while the recorded paths still hold.
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db N'O''Sales'")), Lines{"return 0"});

    // Moved together: the window names every file where it is now.
    fs::rename(filesDir_ / "old", filesDir_ / "new");
    // The database takes a new name and still attaches, since the name recorded in the files need
    // not match. CREATE DATABASE has no return status, so success is an empty response.
    EXPECT_EQ(describe(run(forAttach(u"[Odd]]Name]", {file("new/Sales.mdf"), file("new/Sales_2.ndf")},
                                     {file("new/Sales_log.ldf"), file("new/Sales_log_2.ldf")}))),
              Lines{});
    // The logical name stays Sales_log_2 although the database is now called Odd]Name; the path is
    // the new one.
    EXPECT_EQ(masterFiles(u"Odd]Name").at(3),
              (std::vector<std::string>{"Sales_log_2", "1", in("new", "Sales_log_2.ldf")}));
    // The primary now records the new places: named alone, the rest are found there.
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db N'Odd]Name'")), Lines{"return 0"});
    // The folder old is gone, so an attach that still followed the first recorded paths would fail
    // here.
    EXPECT_EQ(describe(run(guardedAttach(u"Sales", {file("new/Sales.mdf")}))), Lines{"return 0"});
    EXPECT_EQ(masterFiles(u"Sales").size(), 4u);
    // The guard skips the attach when the name is taken.
    EXPECT_EQ(describe(run(guardedAttach(u"Sales", {file("new/Sales.mdf")}))), Lines{});
}

TEST_F(DatabaseFilesTest, FilesThatDoNotBelongOrAreMissingAreRefused) {
    createDatabaseFiles(u"Sales", filesDir_ / "s", 2, 2);
    createDatabaseFiles(u"Other", filesDir_ / "o", 2, 2);
    // A mismatch gives two errors, the cause and then the abandoned database, followed by the
    // return status of the procedure.
    const Lines foreign = {
        "E5173/16/1 L1 sp_attach_db: One or more files do not match the primary file of the database. If you "
        "are "
        "attempting to attach a database, retry the operation with the correct files. If this is an existing "
        "database, the file may be corrupted and should be restored from a backup.",
        "E1813/16/2 L1 sp_attach_db: Could not open new database 'Sales'. CREATE DATABASE is aborted.",
        "return 1 error"};
    // The last case passes the primary of another database where a secondary file is expected; its
    // kind and its guid are both wrong for that place.
    const struct {
        const char* why;
        std::vector<std::u16string> files;
        Lines expected;
    } cases[] = {
        {"another database's file", {file("s/Sales.mdf"), file("o/Other_2.ndf")}, foreign},
        {"the same file twice", {file("s/Sales.mdf"), file("s/Sales_2.ndf"), file("s/Sales_2.ndf")}, foreign},
        {"the primary as a secondary",
         {file("s/Sales.mdf"), file("s/Sales_log.ldf"), file("o/Other.mdf")},
         foreign},
    };
    // The cases share one session and one name without cleaning up. Had one of them attached
    // Sales, the guard would skip the next and its response would be empty.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(guardedAttach(u"Sales", c.files))), c.expected) << c.why;
    }
    // A secondary file found nowhere: its recorded path is named.
    fs::remove(filesDir_ / "s" / "Sales_2.ndf");
    // The first error names the recorded path, so it is built with in(); the second repeats the
    // primary as the client spelled it, so it uses file().
    const std::string ndf = in("s", "Sales_2.ndf");
    EXPECT_EQ(describe(run(guardedAttach(u"Sales", {file("s/Sales.mdf")}))),
              (Lines{"E5120/16/101 L1 sp_attach_db: Unable to open the physical file \"" + ndf +
                         "\". Operating system error 2: \"2(The system cannot find the file specified.)\".",
                     "E1832/16/1 L1 sp_attach_db: Cannot attach the file '" + u8(file("s/Sales.mdf")) +
                         "' as database 'Sales'.",
                     "return 1 error"}));
    // Neither the mismatches nor the missing file may leave a half-attached database behind.
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "tempdb"}));
}

TEST_F(DatabaseFilesTest, CreateDatabaseForAttachTakesMoreThanSixteenFiles) {
    // Twelve data files and six logs make 18, two more than the procedure has parameters for.
    createDatabaseFiles(u"Big", filesDir_, 12, 6);
    std::vector<std::u16string> data{file("Big.mdf")};
    for (int i = 2; i <= 12; ++i)
        data.push_back(file("Big_" + std::to_string(i) + ".ndf"));
    std::vector<std::u16string> logs{file("Big_log.ldf")};
    for (int i = 2; i <= 6; ++i)
        logs.push_back(file("Big_log_" + std::to_string(i) + ".ldf"));
    // With the twelve data files first, the seventeenth entry is Big_log_5.ldf. The refusal names
    // that parameter, the first one too many, and not the eighteenth.
    std::vector<std::u16string> all = data;
    all.insert(all.end(), logs.begin(), logs.end());
    // sp_attach_db has sixteen file parameters.
    EXPECT_EQ(describe(run(guardedAttach(u"Big", all))).front(),
              "E8145/16/2 L0 sp_attach_db: @filename17 is not a parameter for procedure sp_attach_db.");
    // This succeeds with the same files, so the refused call before it attached nothing.
    EXPECT_EQ(describe(run(u"If Not(exists(Select name from sysdatabases where name=N'Big')) " +
                           forAttach(u"[Big]", data, logs))),
              Lines{});
    EXPECT_EQ(masterFiles(u"Big").size(), 18u);
    // Big already holds these files, yet the answer is error 226 alone, so the transaction is
    // checked before any file is opened.
    EXPECT_EQ(
        describe(run(u"begin tran " + forAttach(u"[Again]", data, logs) + u" rollback")),
        Lines{"E226/16/6 L1 : CREATE DATABASE statement not allowed within multi-statement transaction."});
}

TEST_F(DatabaseFilesTest, AttachRebuildLogBuildsOneLogWhenTheLogsAreGone) {
    createDatabaseFiles(u"Sales", filesDir_, 2, 2);
    fs::remove(filesDir_ / "Sales_log.ldf");
    fs::remove(filesDir_ / "Sales_log_2.ldf");
    // FOR ATTACH with its logs named cannot open them.
    EXPECT_EQ(describe(run(forAttach(u"[Sales]", {file("Sales.mdf"), file("Sales_2.ndf")},
                                     {file("Sales_log.ldf")})))
                  .front()
                  .substr(0, 10),
              "E5120/16/1");
    // The failed attach above left the name and the data files free. An empty log list makes
    // forAttach leave out LOG ON, so the server has to choose the new log itself.
    const Lines rebuilt = describe(
        run(forAttach(u"[Sales]", {file("Sales.mdf"), file("Sales_2.ndf")}, {}, u" FOR ATTACH_REBUILD_LOG")));
    EXPECT_EQ(rebuilt, Lines{"I5182/10/1 L1 : New log file '" + in("", "Sales_log.ldf") + "' was created."});
    // One log replaces the two recorded ones: it takes file id 2, between the data files, and
    // Sales_log_2 is no longer listed.
    EXPECT_EQ(masterFiles(u"Sales"), (Rows{{"Sales", "0", in("", "Sales.mdf")},
                                           {"Sales_log", "1", in("", "Sales_log.ldf")},
                                           {"Sales_2", "0", in("", "Sales_2.ndf")}}));
}

TEST_F(DatabaseFilesTest, WindowsDrivePathsMapUnderTheirFolderInAnyCase) {
    // Maps drive D to the test folder, so D:\Data\Sales.mdf stands for Data/Sales.mdf below it.
    catalog_->setWindowsDrives({{u'D', filesDir_}});
    createDatabaseFiles(u"Sales", filesDir_ / "Data", 2, 1);
    // The C++ source doubles the backslashes; the server receives d:\DATA\sales.MDF. It finds the
    // file in spite of the letter case and answers with an upper-case drive and the case found on
    // disk.
    EXPECT_EQ(rowsOf(run(u"DBCC CHECKPRIMARYFILE(N'd:\\DATA\\sales.MDF', 3) WITH NO_INFOMSGS")),
              (Rows{{"2", "1", "Sales", "D:\\Data\\Sales.mdf"},
                    {"66", "2", "Sales_log", "D:\\Data\\Sales_log.ldf"},
                    {"2", "3", "Sales_2", "D:\\Data\\Sales_2.ndf"}}));
    // Backslashes, forward slashes and mixed case all lead to the right file. The log is not
    // named, so it has to be found through the primary.
    EXPECT_EQ(describe(run(guardedAttach(u"Sales", {u"D:\\Data\\Sales.mdf", u"d:/data/SALES_2.ndf"}))),
              Lines{"return 0"});
    EXPECT_EQ(list().at(3),
              (std::vector<std::string>{"Sales", "D:\\Data\\Sales.mdf"})); // by name: after msdb
    // Sales_2 is third because the log has file id 2. Its path appears as on disk, not as the
    // client spelled it.
    EXPECT_EQ(masterFiles(u"Sales").at(2),
              (std::vector<std::string>{"Sales_2", "0", "D:\\Data\\Sales_2.ndf"}));
    // ".." stops at the drive's root, as on Windows: nothing outside the folder is reached.
    fs::create_directories(root_ / "outside");
    // Out.mdf is a real primary file, so if the path escaped the mapped folder the answer would be
    // the row 1 instead of an error.
    createDatabaseFiles(u"Out", root_ / "outside", 1, 1);
    EXPECT_EQ(describe(run(u"DBCC CHECKPRIMARYFILE(N'D:\\..\\outside\\Out.mdf', 0)")).front().substr(0, 10),
              "E5120/16/1");
}

} // namespace
} // namespace korvane::devserver::testing
