// The catalog file survives restarts and crashes; the database file format pairs files.
#include "EngineFixture.h"
#include "engine/dbfile.h"

#include <fstream>

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;

// Adds no members; it gives these tests a suite name of their own and gives SaveStoppedAt a base
// to combine with a parameter.
class CatalogTest : public EngineFixture {};

TEST_F(CatalogTest, AttachedDatabasesSurviveARestart) {
    createFilePair(u"Sales", filesDir_);
    // The quote and the tab must come back from the saved catalog unchanged; the last check of
    // this test compares the name character for character.
    createFilePair(u"O'Neil\tTab", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    // The quote is doubled in the name and in the path because both stand inside SQL literals; the
    // file opened is the one created above, with a single quote.
    ASSERT_EQ(describe(run(u"exec sp_attach_single_file_db N'O''Neil\tTab', N'" + u16(filesDir_.string()) +
                           u"/O''Neil\tTab.mdf'")),
              Lines{"return 0"});
    // Taken after both attaches, so the comparison after the restart covers the names and primary
    // file paths of both user databases as well as the system ones.
    const auto before = list();

    startServer();
    EXPECT_EQ(list(), before);
    // The restored entries still guard their files and can be detached.
    EXPECT_EQ(describe(run(u"exec sp_attach_single_file_db 'X', '" + file("Sales.mdf") + u"'"))
                  .front()
                  .substr(0, 12),
              "E5120/16/101");
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Sales'")), Lines{"return 0"});
    // A second restart shows that the detach reached the disk and did not just change the list in
    // memory.
    startServer();
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "O'Neil\tTab", "tempdb"}));
}

// A save stopped at each step, as kill -9 would stop it: the catalog loads afterwards with the
// last saved state or the new one, never a mixture, and a torn temporary file is ignored.
struct CrashCase {
    const char* name;
    SaveStep step;
    bool tearTemp;       // cut the temporary file in half before the stop
    bool attachSurvives; // the stopped attach is in the reloaded catalog
};

// googletest finds this overload through the argument's namespace and prints the case name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

// CatalogTest already brings in testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class SaveStoppedAt : public CatalogTest, public ::testing::WithParamInterface<CrashCase> {};

// A type of its own, so that an ordinary exception from attach cannot satisfy the EXPECT_THROW
// below.
struct Crash {};

TEST_P(SaveStoppedAt, LeavesALoadableCatalog) {
    createFilePair(u"Kept", filesDir_);
    createFilePair(u"Stopped", filesDir_);
    // Kept goes through the normal server first, so the disk holds a saved state that the stopped
    // save could harm.
    ASSERT_EQ(describe(run(attachBatch(u"Kept", file("Kept.mdf"), file("Kept_log.ldf")))), Lines{"return 0"});
    {
        // A second Catalog on the same directory, with a hook called at the steps of a save. The
        // fixture's catalog_ takes no part in this attach, so the outcome is judged by what a
        // reload finds.
        Catalog crashing(dataDir_, [&](SaveStep step, const std::filesystem::path& temp) {
            // In the case after_the_rename the call for TempWritten passes through here, and the
            // throw comes at Renamed.
            if (step != GetParam().step)
                return;
            // Tearing fits TempWritten alone: after the rename the temporary path is gone, and
            // file_size would throw a filesystem error instead of Crash.
            if (GetParam().tearTemp)
                std::filesystem::resize_file(temp, std::filesystem::file_size(temp) / 2);
            throw Crash{};
        });
        AttachRequest request;
        request.procName = u"sp_attach_db";
        request.name = u"Stopped";
        request.primaryFile = file("Stopped.mdf");
        request.otherFiles = {file("Stopped_log.ldf")};
        EXPECT_THROW(crashing.attach(request), Crash);
    }
    startServer(); // loads what is on disk
    // The rename decides the outcome: both stops at TempWritten leave Kept alone, while the stop
    // at Renamed leaves Kept and Stopped.
    const Lines expected = GetParam().attachSurvives
                               ? Lines{"Kept", "master", "model", "msdb", "Stopped", "tempdb"}
                               : Lines{"Kept", "master", "model", "msdb", "tempdb"};
    EXPECT_EQ(names(), expected);
    // After a stop at TempWritten the temporary file stays on disk until the reload, so this shows
    // that starting the server clears it away.
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "catalog.kvc.tmp"));
}

// The case name becomes the suffix of the test name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveStoppedAt,
    ::testing::Values(CrashCase{"before_the_rename", SaveStep::TempWritten, false, false},
                      CrashCase{"torn_temporary_file", SaveStep::TempWritten, true, false},
                      CrashCase{"after_the_rename", SaveStep::Renamed, false, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(CatalogTest, LeftoverOrTornTempFileIsIgnored) {
    createFilePair(u"Sales", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    const auto before = list();
    catalog_.reset(); // (engine_ is not used again before startServer)

    // A complete temp file is an update that never committed (the rename is the commit).
    std::filesystem::copy_file(dataDir_ / "catalog.kvc", dataDir_ / "catalog.kvc.tmp");
    { std::ofstream(dataDir_ / "catalog.kvc.tmp", std::ios::app) << "garbage\n"; }
    engine_.reset();
    sessions_.clear();
    startServer();
    EXPECT_EQ(list(), before);
    EXPECT_FALSE(std::filesystem::exists(dataDir_ / "catalog.kvc.tmp"));

    // A torn one, as a kill -9 in the middle of writing leaves it.
    { std::ofstream(dataDir_ / "catalog.kvc.tmp") << "korvane-catalog 1\nHalf"; }
    // The temporary file now ends inside a line, with no newline after Half; starting must neither
    // fail on it nor take entries from it.
    startServer();
    EXPECT_EQ(list(), before);
}

TEST_F(CatalogTest, FirstStartWithOnlyATempFileStartsEmpty) {
    catalog_.reset();
    engine_.reset();
    sessions_.clear();
    // Leaves what a very first save stopped before its rename would leave: a temporary file and no
    // catalog.kvc.
    std::filesystem::remove(dataDir_ / "catalog.kvc");
    { std::ofstream(dataDir_ / "catalog.kvc.tmp") << "korvane-catalog 1\n"; }
    // Starting must not throw here. Without a committed catalog this is a first start, not a
    // damaged one.
    startServer();
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "tempdb"}));
}

TEST_F(CatalogTest, DamagedCatalogIsNeverSilentlyReplaced) {
    createFilePair(u"Sales", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    sessions_.clear();
    engine_.reset();
    catalog_.reset();
    std::string text;
    {
        // Binary mode on reading and writing keeps line ends as they are, so the byte changed
        // below is the one difference.
        std::ifstream in(dataDir_ / "catalog.kvc", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Sales becomes Xales: the length and the line structure stay the same, so a reader that
    // looked at the shape alone would accept the file. The search relies on the attach above
    // having put the name there.
    text[text.find("Sales")] = 'X';
    { std::ofstream(dataDir_ / "catalog.kvc", std::ios::binary) << text; }
    // The Catalog is built directly so that its exception can be caught. Starting with an empty
    // list instead would let the next save overwrite the remaining entries.
    EXPECT_THROW(Catalog{dataDir_}, std::runtime_error);
}

TEST_F(CatalogTest, SystemDatabaseFilesAreCreatedOnceAndKept) {
    const DbFileRead master = readDbFile(dataDir_ / "master.mdf");
    ASSERT_TRUE(master.ours);
    EXPECT_EQ(master.header.kind, DbFileKind::PrimaryData);
    const DbFileRead masterLog = readDbFile(dataDir_ / "mastlog.ldf");
    ASSERT_TRUE(masterLog.ours);
    EXPECT_EQ(masterLog.header.kind, DbFileKind::Log);
    // The shared guid is what ties a log to its data file.
    EXPECT_EQ(masterLog.header.guid, master.header.guid);
    startServer();
    // A file created anew would carry a new guid, so an equal guid shows that the second start
    // kept the old file.
    EXPECT_EQ(readDbFile(dataDir_ / "master.mdf").header.guid, master.header.guid);
}

TEST(DbFile, PairsCarryKindGuidNameAndLogPath) {
    // The random suffix keeps runs at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvane-dbfile-" + std::to_string(std::random_device{}()));
    createFilePair(u"Sales", dir);
    createFilePair(u"Other", dir);
    const DbFileRead data = readDbFile(dir / "Sales.mdf");
    const DbFileRead log = readDbFile(dir / "Sales_log.ldf");
    // Stops here if either file is not recognised, since the header fields below mean nothing
    // then.
    ASSERT_TRUE(data.ours && log.ours);
    EXPECT_EQ(data.header.kind, DbFileKind::PrimaryData);
    EXPECT_EQ(log.header.kind, DbFileKind::Log);
    EXPECT_EQ(data.header.guid, log.header.guid);
    EXPECT_EQ(u8(data.header.databaseName), "Sales");
    // The log path is recorded absolute and normalized, so it does not depend on the working
    // directory of whoever reads it.
    EXPECT_EQ(u8(data.header.logPath),
              std::filesystem::absolute(dir / "Sales_log.ldf").lexically_normal().string());
    EXPECT_NE(readDbFile(dir / "Other.mdf").header.guid, data.header.guid);
    EXPECT_THROW(createFilePair(u"Sales", dir), std::runtime_error); // never overwrites

    // A flipped byte in the header makes the file foreign.
    std::vector<uint8_t> bytes = encodeHeader(data.header);
    DbFileHeader decoded;
    // The untouched bytes must decode first; otherwise the refusal after the flip would prove
    // nothing.
    EXPECT_TRUE(decodeHeader(bytes, decoded));
    bytes[20] ^= 1;
    EXPECT_FALSE(decodeHeader(bytes, decoded));
    // A missing file is reported in the result, not thrown.
    EXPECT_EQ(readDbFile(dir / "missing.mdf").error, OsError::FileNotFound);
    std::filesystem::remove_all(dir);
}

// A login the server was told may not create databases: every form of attach is refused with
// 262 and attaches nothing, HAS_PERMS_BY_NAME says 0, and it may still detach.
TEST_F(CatalogTest, ALoginThatMayNotCreateDatabasesMayNotAttachButMayDetach) {
    createFilePair(u"Sales", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    createFilePair(u"Other", filesDir_);
    catalog_->setCreateDatabaseDenied({u"CLERK"});
    SessionState& clerk = newSession();
    clerk.login = u"clerk"; // names compare as the server collation does
    const std::string denied =
        "E262/14/1 L1 sp_attach_db: CREATE DATABASE permission denied in database 'master'.";
    // The two procedures name themselves in the message and end with a return status; the CREATE
    // DATABASE statement has neither, hence the blank before its colon and the single line.
    const struct {
        std::u16string sql;
        Lines response;
    } attaches[] = {
        {attachBatch(u"Other", file("Other.mdf"), file("Other_log.ldf")), {denied, "return 1 error"}},
        {singleFileBatch(u"Other", file("Other.mdf")),
         {"E262/14/1 L1 sp_attach_single_file_db: CREATE DATABASE permission denied in database 'master'.",
          "return 1 error"}},
        {u"CREATE DATABASE Other ON (FILENAME = '" + file("Other.mdf") + u"') FOR ATTACH_REBUILD_LOG",
         {"E262/14/1 L1 : CREATE DATABASE permission denied in database 'master'."}},
    };
    for (const auto& a : attaches) {
        EXPECT_EQ(describe(run(clerk, a.sql)), a.response) << u8(a.sql);
    }
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "Sales", "tempdb"}));
    const std::u16string perms = u"select HAS_PERMS_BY_NAME(NULL, NULL, 'CREATE ANY DATABASE'), "
                                 u"has_perms_by_name(null, null, 'VIEW SERVER STATE'), "
                                 u"has_perms_by_name('Sales', 'DATABASE', 'ALTER'), "
                                 u"has_perms_by_name('Nowhere', 'DATABASE', 'ALTER')";
    // The denial touches the first column alone: the other permissions stay 1, and a database that
    // does not exist gives NULL, not 0.
    EXPECT_EQ(rowsOf(run(clerk, perms)), (std::vector<Lines>{{"0", "1", "1", "NULL"}}));
    EXPECT_EQ(rowsOf(run(perms)), (std::vector<Lines>{{"1", "1", "1", "NULL"}}));
    EXPECT_EQ(describe(run(clerk, u"EXEC sp_detach_db 'Sales'")), Lines{"return 0"});
    // The same files attach from the fixture's session, so the refusals above left them free.
    EXPECT_EQ(describe(run(attachBatch(u"Other", file("Other.mdf"), file("Other_log.ldf")))),
              Lines{"return 0"});
}

// sys.databases and DATABASEPROPERTYEX tell a single-user database from the others.
TEST_F(CatalogTest, UserAccessFollowsSingleAndMultiUser) {
    createFilePair(u"Sales", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    // Ordered by name, model comes first and Sales second; model is there to show that the change
    // stays with the one database altered.
    const std::u16string query =
        u"select name, user_access, user_access_desc, databasepropertyex(name, "
        u"'UserAccess') from sys.databases where name in ('Sales', 'model') order by name";
    EXPECT_EQ(rowsOf(run(query)), (std::vector<Lines>{{"model", "0", "MULTI_USER", "MULTI_USER"},
                                                      {"Sales", "0", "MULTI_USER", "MULTI_USER"}}));
    ASSERT_FALSE(run(u"ALTER DATABASE Sales SET SINGLE_USER").hadError);
    EXPECT_EQ(rowsOf(run(query)), (std::vector<Lines>{{"model", "0", "MULTI_USER", "MULTI_USER"},
                                                      {"Sales", "1", "SINGLE_USER", "SINGLE_USER"}}));
    ASSERT_FALSE(run(u"ALTER DATABASE Sales SET MULTI_USER").hadError);
    EXPECT_EQ(rowsOf(run(query)).at(1), (Lines{"Sales", "0", "MULTI_USER", "MULTI_USER"}));
}

} // namespace
} // namespace korvane::devserver::testing
