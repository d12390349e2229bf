// The catalog rules as a client sees them, batch by batch through Engine::runBatch.
#include "EngineFixture.h"

#include <algorithm>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;

// Reads in binary so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds nothing to the fixture; it keeps these tests in a suite apart from the parameterised
// refusals.
class EngineTest : public EngineFixture {};

TEST_F(EngineTest, FreshServerListsTheSystemDatabases) {
    // The column name comes back in the letter case the query used, so FileName is expected below
    // as typed here.
    const BatchResponse r = run(u"select name,FileName from sysdatabases order by name");
    EXPECT_FALSE(r.hadError);
    ASSERT_EQ(r.items.size(), 1u);
    // std::get throws if the item is something other than a row set, which fails the test at this
    // point.
    const auto& rows = std::get<RowSet>(r.items[0]);
    ASSERT_EQ(rows.columns.size(), 2u);
    EXPECT_EQ(u8(rows.columns[0].name), "name");
    // Clients size their buffers from this metadata, so the lengths and the nullable flags are
    // checked as well as the rows.
    EXPECT_EQ(rows.columns[0].maxChars, 128);
    EXPECT_FALSE(rows.columns[0].nullable);
    EXPECT_EQ(u8(rows.columns[1].name), "FileName");
    EXPECT_EQ(rows.columns[1].maxChars, 260);
    EXPECT_TRUE(rows.columns[1].nullable);

    // The server lists its own files below the resolved data folder, so the expected paths start
    // from the canonical form and not from dataDir_ as written.
    const std::string dir = std::filesystem::weakly_canonical(dataDir_).string();
    // Sorted by name, tempdb comes last; in the query without ORDER BY further down it is second,
    // since its database id is 2.
    const std::vector<std::vector<std::string>> expected = {{"master", dir + "/master.mdf"},
                                                            {"model", dir + "/model.mdf"},
                                                            {"msdb", dir + "/MSDBData.mdf"},
                                                            {"tempdb", dir + "/tempdb.mdf"}};
    EXPECT_EQ(rowsOf(r), expected);
    // Four databases with a data file and a log apiece. The names are irregular, such as
    // mastlog.ldf for master, so they are written out.
    for (const char* f : {"master.mdf", "mastlog.ldf", "tempdb.mdf", "templog.ldf", "model.mdf",
                          "modellog.ldf", "MSDBData.mdf", "MSDBLog.ldf"}) {
        EXPECT_TRUE(std::filesystem::exists(dataDir_ / f)) << f;
    }
    // Without ORDER BY the rows come in database id order.
    EXPECT_EQ(rowsOf(run(u"select name from master.dbo.sysdatabases")),
              (std::vector<std::vector<std::string>>{{"master"}, {"tempdb"}, {"model"}, {"msdb"}}));
}

TEST_F(EngineTest, GuardedAttachWithBothFilesThenGuardSkipsAnyCase) {
    createFilePair(u"Sales", filesDir_);
    EXPECT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "Sales", "tempdb"}));
    // The filter SALES finds Sales because names compare without regard to case. The path is
    // returned as the client spelled it in the attach.
    EXPECT_EQ(rowsOf(run(u"select FileName from sysdatabases where name = N'SALES'")),
              (std::vector<std::vector<std::string>>{{u8(file("Sales.mdf"))}}));

    // The database exists (in another letter case): the guard runs nothing, reports nothing.
    const BatchResponse again = run(attachBatch(u"sALES", file("Sales.mdf"), file("Sales_log.ldf")));
    // Not even a return status may appear, because the procedure inside the guard never ran.
    EXPECT_TRUE(again.items.empty());
    EXPECT_FALSE(again.hadError);
}

TEST_F(EngineTest, SingleFileAttachUsesTheLogTheDataFileNames) {
    createFilePair(u"Sales", filesDir_);
    EXPECT_EQ(describe(run(singleFileBatch(u"Sales", file("Sales.mdf")))), Lines{"return 0"});
    // Still two files: the existing log was used and no new one was built. The count has to come
    // before the next pair is created in the same folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(filesDir_), {}), 2);
    // sp_attach_db with only the primary file does the same.
    createFilePair(u"Other", filesDir_);
    EXPECT_EQ(describe(run(u"exec sp_attach_db N'Other', N'" + file("Other.mdf") + u"'")), Lines{"return 0"});
}

TEST_F(EngineTest, SingleFileAttachBuildsANewLogWithoutOverwriting) {
    createFilePair(u"Sales", filesDir_);
    // With the log gone, the path recorded in the data file leads nowhere, which is what makes the
    // server build a new one.
    std::filesystem::remove(filesDir_ / "Sales_log.ldf");
    // A stranger already holds the obvious name: it must survive untouched.
    { std::ofstream(filesDir_ / "Tarvo_log.ldf") << "someone else's file"; }
    // Renaming the file does not change its header, which still records Sales_log.ldf; that old
    // name is the one in message 5111 below.
    std::filesystem::rename(filesDir_ / "Sales.mdf", filesDir_ / "Tarvo_Data.MDF");

    // Tarvo_log.ldf is taken by the stranger's file, so the next candidate with the number 1 is
    // expected.
    const std::string newLog = u8(file("Tarvo_log_1.ldf"));
    EXPECT_EQ(
        describe(run(singleFileBatch(u"Tarvo", file("Tarvo_Data.MDF")))),
        (Lines{"I5111/10/1 L1 sp_attach_single_file_db: File activation failure. The physical file name \"" +
                   u8(file("Sales_log.ldf")) + "\" may be incorrect.",
               "I5182/10/1 L1 sp_attach_single_file_db: New log file '" + newLog + "' was created.",
               "return 0"}));
    EXPECT_EQ(readAll(filesDir_ / "Tarvo_log.ldf"), "someone else's file");

    // The data file now remembers its new log: detach and attach again finds it.
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Tarvo'")), Lines{"return 0"});
    // The lone return status shows that the header now holds the new log path: if it still named
    // Sales_log.ldf, messages 5111 and 5182 would appear again.
    EXPECT_EQ(describe(run(singleFileBatch(u"Tarvo", file("Tarvo_Data.MDF")))), Lines{"return 0"});
}

TEST_F(EngineTest, WindowsLookingPathsAreFileNamesRelativeToTheWorkingDirectory) {
#ifndef _WIN32
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the results are checked.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(filesDir_);
    // Outside Windows a backslash is an ordinary character, so this whole text is the start of one
    // long file name, not a chain of folders.
    const std::u16string dir = u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\";
    // The pair is created in the current directory, now filesDir_, under names that contain the
    // drive letter and the backslashes.
    createFilePair(dir + u"Tarvo_Data", ".");
    startServer(); // the catalog resolves against the directory it started in
    const std::u16string data = dir + u"Tarvo_Data.mdf";
    const std::u16string log = dir + u"Tarvo_Data_log.ldf";
    // The response is kept in a variable because the attach needs the changed directory while the
    // checks do not.
    const auto response = describe(run(attachBatch(u"Tarvo", data, log)));
    std::filesystem::current_path(previous);
    EXPECT_EQ(response, Lines{"return 0"});
    // The path comes back exactly as sent, although the working directory has changed since the
    // attach.
    EXPECT_EQ(rowsOf(run(u"select filename from sysdatabases where name='tarvo'")),
              (std::vector<std::vector<std::string>>{{u8(data)}}));
#endif
}

// Every refusal of attach, detach and the procedure call itself, against one setup:
// pairs Sales and Other in $F, a foreign file junk.mdf, and Busy attached from $F.
struct Refusal {
    const char* name;
    // May contain $F for the test folder and $D for the data folder. The paths differ in each run,
    // so the table cannot hold them; expand fills them in.
    std::string sql;
    Lines expected;
};

// Without this, googletest would print the bytes of the struct when a case fails.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class Refusals : public EngineFixture, public ::testing::WithParamInterface<Refusal> {
  protected:
    // Takes its text by value and edits that copy, so the shared parameter stays as written for
    // the expected lines and the SQL alike.
    std::string expand(std::string s) const {
        // The test folder is used as spelled, since messages repeat the client's path; the data
        // folder is in its resolved form, the way the server lists it.
        const std::string f = filesDir_.string();
        const std::string d = std::filesystem::weakly_canonical(dataDir_).string();
        // The search starts again from the beginning after each replacement, so it ends only
        // because the inserted path does not itself contain $F.
        for (size_t p; (p = s.find("$F")) != std::string::npos;) {
            s.replace(p, 2, f);
        }
        for (size_t p; (p = s.find("$D")) != std::string::npos;) {
            s.replace(p, 2, d);
        }
        return s;
    }
};

// Sends one statement or batch, compares the full response and then the list of databases, so a
// refusal that is worded correctly but still changes something fails as well.
TEST_P(Refusals, AnswerAsSqlServerDoes) {
    createFilePair(u"Sales", filesDir_);
    createFilePair(u"Other", filesDir_);
    createFilePair(u"Busy", filesDir_);
    { std::ofstream(filesDir_ / "junk.mdf") << "not a database file at all"; }
    // Busy has to be attached before the batch: it supplies the taken name, the files in use and
    // the target of the malformed detach calls.
    ASSERT_EQ(describe(run(attachBatch(u"Busy", file("Busy.mdf"), file("Busy_log.ldf")))), Lines{"return 0"});
    const auto before = names();

    const BatchResponse r = run(u16(expand(GetParam().sql)));
    Lines expected;
    for (const std::string& line : GetParam().expected) {
        expected.push_back(expand(line));
    }
    EXPECT_EQ(describe(r), expected);
    // The flag must agree with the lines: set when at least one starts with E, and not set by
    // information, row sets or a return status alone.
    EXPECT_EQ(r.hadError, std::any_of(expected.begin(), expected.end(),
                                      [](const std::string& l) { return l[0] == 'E'; }));
    // Holds for the detach cases too, so Busy must still be attached after all the calls that name
    // it wrongly.
    EXPECT_EQ(names(), before);
}

// The ends of messages that several cases share. As std::string objects they can be joined to the
// literals in the table with +.
const std::string kNotFound = "Operating system error 2: \"2(The system cannot find the file specified.)\".";
// Error 32 is expected for files of a database already attached, in contrast to error 2 for a path
// with no file and error 5 for a folder.
const std::string kInUse = "Operating system error 32: \"32(The process cannot access the file because it is "
                           "being used by another process.)\".";
const std::string kMismatch = "One or more files do not match the primary file of the database. If you are "
                              "attempting to attach a database, retry "
                              "the operation with the correct files. If this is an existing database, the "
                              "file may be corrupted and should be "
                              "restored from a backup.";

INSTANTIATE_TEST_SUITE_P(
    Catalog, Refusals,
    ::testing::Values(
        Refusal{
            "name_exists_any_case",
            "exec sp_attach_db 'BUSY', '$F/Sales.mdf', '$F/Sales_log.ldf'",
            {"E1801/16/3 L1 sp_attach_db: Database 'BUSY' already exists. Choose a different database name.",
             "return 1 error"}},
        Refusal{"name_exists_trailing_space",
                "exec sp_attach_single_file_db 'Busy  ', '$F/Sales.mdf'",
                {"E1801/16/3 L1 sp_attach_single_file_db: Database 'Busy  ' already exists. Choose a "
                 "different database name.",
                 "return 1 error"}},
        Refusal{"system_name_exists",
                "exec sp_attach_single_file_db 'Model', '$F/Sales.mdf'",
                {"E1801/16/3 L1 sp_attach_single_file_db: Database 'Model' already exists. Choose a "
                 "different database name.",
                 "return 1 error"}},
        Refusal{
            "data_file_missing",
            "exec sp_attach_single_file_db 'X', '$F/nope.mdf'",
            {"E5120/16/101 L1 sp_attach_single_file_db: Unable to open the physical file \"$F/nope.mdf\". " +
                 kNotFound,
             "E1832/16/1 L1 sp_attach_single_file_db: Cannot attach the file '$F/nope.mdf' as database 'X'.",
             "return 1 error"}},
        Refusal{
            "log_file_missing",
            "exec sp_attach_db 'X', '$F/Sales.mdf', '$F/nope.ldf'",
            {"E5120/16/101 L1 sp_attach_db: Unable to open the physical file \"$F/nope.ldf\". " + kNotFound,
             "E1832/16/1 L1 sp_attach_db: Cannot attach the file '$F/Sales.mdf' as database 'X'.",
             "return 1 error"}},
        Refusal{"folder_given_as_data_file",
                "exec sp_attach_single_file_db 'X', '$F'",
                {"E5120/16/101 L1 sp_attach_single_file_db: Unable to open the physical file \"$F\". "
                 "Operating system "
                 "error 5: \"5(Access is denied.)\".",
                 "E1832/16/1 L1 sp_attach_single_file_db: Cannot attach the file '$F' as database 'X'.",
                 "return 1 error"}},
        Refusal{"data_file_of_attached_database",
                "exec sp_attach_db 'X', '$F/Busy.mdf'",
                {"E5120/16/101 L1 sp_attach_db: Unable to open the physical file \"$F/Busy.mdf\". " + kInUse,
                 "E1832/16/1 L1 sp_attach_db: Cannot attach the file '$F/Busy.mdf' as database 'X'.",
                 "return 1 error"}},
        Refusal{"same_file_by_another_spelling",
                "exec sp_attach_single_file_db 'X', '$F/./Busy.mdf'",
                {"E5120/16/101 L1 sp_attach_single_file_db: Unable to open the physical file "
                 "\"$F/./Busy.mdf\". " +
                     kInUse,
                 "E1832/16/1 L1 sp_attach_single_file_db: Cannot attach the file '$F/./Busy.mdf' as database "
                 "'X'.",
                 "return 1 error"}},
        Refusal{"system_database_file",
                "exec sp_attach_single_file_db 'X', '$D/master.mdf'",
                {"E5120/16/101 L1 sp_attach_single_file_db: Unable to open the physical file "
                 "\"$D/master.mdf\". " +
                     kInUse,
                 "E1832/16/1 L1 sp_attach_single_file_db: Cannot attach the file '$D/master.mdf' as database "
                 "'X'.",
                 "return 1 error"}},
        Refusal{
            "log_of_attached_database",
            "exec sp_attach_db 'X', '$F/Sales.mdf', '$F/Busy_log.ldf'",
            {"E5120/16/101 L1 sp_attach_db: Unable to open the physical file \"$F/Busy_log.ldf\". " + kInUse,
             "E1832/16/1 L1 sp_attach_db: Cannot attach the file '$F/Sales.mdf' as database 'X'.",
             "return 1 error"}},
        Refusal{"foreign_file",
                "exec sp_attach_single_file_db 'X', '$F/junk.mdf'",
                {"E5171/16/1 L1 sp_attach_single_file_db: $F/junk.mdf is not a primary database file.",
                 "return 1 error"}},
        Refusal{"log_given_as_data_file",
                "exec sp_attach_db 'X', '$F/Sales_log.ldf', '$F/Sales.mdf'",
                {"E5171/16/1 L1 sp_attach_db: $F/Sales_log.ldf is not a primary database file.",
                 "return 1 error"}},
        Refusal{"log_of_another_database",
                "exec sp_attach_db 'X', '$F/Sales.mdf', '$F/Other_log.ldf'",
                {"E5173/16/1 L1 sp_attach_db: " + kMismatch,
                 "E1813/16/2 L1 sp_attach_db: Could not open new database 'X'. CREATE DATABASE is aborted.",
                 "return 1 error"}},
        Refusal{"two_data_files",
                "exec sp_attach_db 'X', '$F/Sales.mdf', '$F/Other.mdf'",
                {"E5173/16/1 L1 sp_attach_db: " + kMismatch,
                 "E1813/16/2 L1 sp_attach_db: Could not open new database 'X'. CREATE DATABASE is aborted.",
                 "return 1 error"}},
        Refusal{"empty_name",
                "exec sp_attach_single_file_db '', '$F/Sales.mdf'",
                {"E1038/15/4 L1 sp_attach_single_file_db: An object or column name is missing or empty. For "
                 "SELECT INTO "
                 "statements, verify each column has a name. For other statements, look for empty alias "
                 "names. Aliases "
                 "defined as \"\" or [] are not allowed. Change the alias to a valid name.",
                 "return 1 error"}},
        Refusal{"name_too_long",
                "exec sp_attach_single_file_db '" + std::string(129, 'n') + "', '$F/Sales.mdf'",
                {"E103/15/4 L1 sp_attach_single_file_db: The identifier that starts with '" +
                     std::string(128, 'n') + "' is too long. Maximum length is 128.",
                 "return 1 error"}},
        Refusal{"detach_unknown",
                "EXEC sp_detach_db 'Nope'",
                {"E15010/16/1 L1 sp_detach_db: The database 'Nope' does not exist. Supply a valid database "
                 "name. To see "
                 "available databases, use sys.databases.",
                 "return 1 error"}},
        Refusal{"detach_null",
                "EXEC sp_detach_db",
                {"E15010/16/1 L1 sp_detach_db: The database '(null)' does not exist. Supply a valid database "
                 "name. To see "
                 "available databases, use sys.databases.",
                 "return 1 error"}},
        Refusal{"detach_system",
                "EXEC master.dbo.sp_detach_db 'MSDB'",
                {"E7940/16/1 L1 sp_detach_db: System databases master, model, msdb, and tempdb cannot be "
                 "detached.",
                 "return 1 error"}},
        Refusal{"unknown_procedure_batch_goes_on",
                "exec sp_nope 'x'\nselect name from sysdatabases where name='busy'",
                {"E2812/16/62 L1 : Could not find stored procedure 'sp_nope'.", "rows name x1"}},
        // Dynamic SQL compiles on its own: a statement that does not compile fails its EXEC
        // alone, and the batch goes on (the way clients ask a question an older server may lack).
        Refusal{"dynamic_sql_that_does_not_compile_batch_goes_on",
                "exec sp_executesql N'select nosuch_function(1) as x'\nselect name from sysdatabases where "
                "name='busy'",
                {"E195/15/10 L1 : 'nosuch_function' is not a recognized built-in function name.",
                 "rows name x1"}},
        Refusal{"procedure_in_unknown_database",
                "exec nodb.dbo.sp_detach_db 'Busy'",
                {"E2812/16/62 L1 : Could not find stored procedure 'nodb.dbo.sp_detach_db'."}},
        Refusal{"too_many_arguments",
                "exec sp_detach_db 'a', 'b', 'c', 'd'",
                {"E8144/16/2 L0 sp_detach_db: Procedure or function sp_detach_db has too many arguments "
                 "specified."}},
        Refusal{"missing_parameter",
                "exec sp_attach_single_file_db @dbname = 'X'",
                {"E201/16/4 L0 sp_attach_single_file_db: Procedure or function 'sp_attach_single_file_db' "
                 "expects "
                 "parameter '@physname', which was not supplied."}},
        Refusal{"unknown_parameter",
                "exec sp_detach_db @name = 'Busy'",
                {"E8145/16/2 L0 sp_detach_db: @name is not a parameter for procedure sp_detach_db."}},
        Refusal{"parameter_twice",
                "exec sp_detach_db 'Busy', @DBNAME = 'Busy'",
                {"E8143/16/1 L0 sp_detach_db: Parameter '@DBNAME' was supplied multiple times."}},
        Refusal{"positional_after_named",
                "exec sp_detach_db @dbname = 'Busy', 'true'",
                {"E119/15/1 L1 : Must pass parameter number 2 and subsequent parameters as '@name = value'. "
                 "After the "
                 "form '@name = value' has been used, all subsequent parameters must be passed in the form "
                 "'@name = "
                 "value'."}},
        Refusal{
            "use_unknown_database_batch_goes_on",
            "use [No DB]\nselect db_name()",
            {"E911/16/1 L1 : Database 'No DB' does not exist. Make sure that the name is entered correctly.",
             "rows  x1"}},
        Refusal{"unknown_table_stops_the_batch",
                "select 1\nselect name from sysobjects\nexec sp_detach_db 'Busy'",
                {"rows  x1", "E208/16/1 L2 : Invalid object name 'sysobjects'."}},
        Refusal{"sysdatabases_of_unknown_database",
                "select name from nodb..sysdatabases",
                {"E208/16/1 L1 : Invalid object name 'nodb..sysdatabases'."}},
        Refusal{"syntax_error_runs_nothing",
                "exec sp_detach_db 'Busy'\nselect name from",
                {"E156/15/1 L2 : Incorrect syntax near the keyword 'from'."}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EngineTest, AttachFailsWithAccessDeniedForAReadOnlyFile) {
#ifndef _WIN32
    createFilePair(u"Sales", filesDir_);
    const auto data = filesDir_ / "Sales.mdf";
    // Leaves the owner the right to read and takes away writing. The file can still be read, so
    // the refusal comes from an attach needing to write.
    std::filesystem::permissions(data, std::filesystem::perms::owner_read);
    const std::u16string batch = u"exec sp_attach_single_file_db 'S', '" + file("Sales.mdf") + u"'";
    const Lines expected{"E5120/16/101 L1 sp_attach_single_file_db: Unable to open the physical file \"" +
                             u8(file("Sales.mdf")) +
                             "\". Operating system error 5: \"5(Access is denied.)\".",
                         "E1832/16/1 L1 sp_attach_single_file_db: Cannot attach the file '" +
                             u8(file("Sales.mdf")) + "' as database 'S'.",
                         "return 1 error"};
    // An ordinary user is bound by the permission bits, so the answer can be checked directly in
    // this process.
    if (::geteuid() != 0) {
        EXPECT_EQ(describe(run(batch)), expected);
        return;
    }
    // Root opens a read-only file for writing all the same: the attach runs in a child process
    // that has become an unprivileged user owning the file (nobody), and reports back its answer.
    constexpr uid_t kNobody = 65534;
    // Permission was left to the owner alone, so the child's user has to own the file. Otherwise
    // it could not even read it, and the refusal would say nothing about writing.
    ASSERT_EQ(::chown(data.c_str(), kNobody, kNobody), 0);
    // Made before the fork so that both processes hold its two ends; the child writes its answer
    // to one and the parent reads from the other.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child gets its own copy of the engine and the session, so whatever the attach does to
    // them there is not seen by the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: groups first, then the group id and the user id last, because a
        // process that has given up root may no longer change its groups. Exit status 3 tells the
        // parent that this step failed.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(3);
        // The lines travel as one text with a newline after each, which the parent splits again;
        // none of the expected lines contains a newline.
        std::string out;
        for (const std::string& line : describe(run(batch)))
            out += line + "\n";
        // A short write counts as a failure and ends with status 4. The child leaves through
        // _exit, so it does not run the cleanup of the test program it was copied from.
        const bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; while any copy of that end stayed open, the
    // read loop below would never see the end of the data.
    std::string answer;
    char buffer[4096];
    // A read may return just part of the answer, so the pieces are joined until read returns 0,
    // when the child has ended.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    // Waiting comes after reading. The other way round, a child with more output than the pipe
    // holds would block and both would wait forever.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Anything but a normal exit with 0 means the answer cannot be relied on; the status printed
    // tells 3, no change of user, from 4, no complete write.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    Lines lines;
    // Each round takes the text up to the next newline and starts again behind it, so a\nb\n gives
    // a and b. Text after the last newline would be dropped, but the child ends every line with
    // one.
    for (size_t at = 0, nl; (nl = answer.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(answer.substr(at, nl - at));
    EXPECT_EQ(lines, expected);
#endif
}

TEST_F(EngineTest, DetachRemovesTheDatabaseAndLeavesItsFilesAlone) {
    createFilePair(u"Sales", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    // Read after the attach, because attaching may itself write to the data file, for instance to
    // record a new log path. The comparison is to cover the detach alone.
    const std::string data = readAll(filesDir_ / "Sales.mdf");
    const std::string log = readAll(filesDir_ / "Sales_log.ldf");

    // The name in another letter case must find the database here as it does in a query.
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'sales'")), Lines{"return 0"});
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "tempdb"}));
    EXPECT_EQ(readAll(filesDir_ / "Sales.mdf"), data);
    EXPECT_EQ(readAll(filesDir_ / "Sales_log.ldf"), log);
    // Free again: the same files attach under another name.
    EXPECT_EQ(describe(run(attachBatch(u"Sales2", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
}

TEST_F(EngineTest, DetachIsRefusedWhileAnySessionUsesTheDatabase) {
    createFilePair(u"Sales", filesDir_);
    ASSERT_EQ(describe(run(attachBatch(u"Sales", file("Sales.mdf"), file("Sales_log.ldf")))),
              Lines{"return 0"});
    // The message names the database as it was attached, and the refusal ends with the return
    // status 1 of the procedure.
    const Lines inUse = {
        "E3703/16/2 L1 sp_detach_db: Cannot detach the database 'Sales' because it is currently in use.",
        "return 1 error"};

    // A second session on the same engine, needed because the database in use is a property of the
    // session and not of the server.
    SessionState& other = newSession();
    // The answer gives the stored spelling Sales although the statement said SALES, and also names
    // the database that was left.
    EXPECT_EQ(describe(run(other, u"use SALES")), Lines{"use Sales from master"});
    EXPECT_EQ(rowsOf(run(other, u"select db_name()")), (std::vector<std::vector<std::string>>{{"Sales"}}));
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Sales'")), inUse);

    // The other session steps out before the fixture's own steps in, so the next refusal can have
    // no cause but the session that asks.
    EXPECT_EQ(describe(run(other, u"use master")), Lines{"use master from Sales"});
    EXPECT_EQ(describe(run(u"use Sales")), Lines{"use Sales from master"});
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Sales'")), inUse); // its own session counts too

    // The roles change again: now the other session alone holds Sales, and ending it has to be
    // enough for the detach to succeed.
    EXPECT_EQ(describe(run(u"use master")), Lines{"use master from Sales"});
    EXPECT_EQ(describe(run(other, u"use Sales")), Lines{"use Sales from master"});
    engine_->closeSession(other); // a session that ends releases its database
    // The object is still reachable after its session has ended, so its database name is emptied
    // by hand to match the release.
    other.database.clear();
    EXPECT_EQ(describe(run(u"EXEC sp_detach_db 'Sales'")), Lines{"return 0"});
}

TEST_F(EngineTest, OrderByNameIsCaseInsensitiveWithSystemDatabasesInTheirPlace) {
    // Mixed letter case and an accent tell a collation from a comparison of code units, which
    // would put ZED before beta and éclair behind all the others.
    for (const char16_t* name : {u"beta", u"Alpha", u"ZED", u"éclair", u"Mango"}) {
        createFilePair(name, filesDir_);
        // The name is needed as a string object, once inside the literal and once converted to
        // build the file name.
        const std::u16string n(name);
        ASSERT_EQ(
            describe(run(u"exec sp_attach_single_file_db N'" + n + u"', N'" + file(u8(n) + ".mdf") + u"'")),
            Lines{"return 0"});
    }
    // é sorts with e, between beta and Mango, and Mango precedes master because n comes before s.
    // The system databases get no place of their own.
    EXPECT_EQ(names(),
              (Lines{"Alpha", "beta", "éclair", "Mango", "master", "model", "msdb", "tempdb", "ZED"}));
    // Equality follows the same rule as sorting: É and é are one letter in two cases.
    EXPECT_EQ(rowsOf(run(u"select name from sysdatabases where name = 'ÉCLAIR'")),
              (std::vector<std::vector<std::string>>{{"éclair"}}));
    // Checking both ends is enough to show that the direction was reversed.
    const auto desc = rowsOf(run(u"select name from sysdatabases order by name desc"));
    EXPECT_EQ(desc.front()[0], "ZED");
    EXPECT_EQ(desc.back()[0], "Alpha");
}

TEST_F(EngineTest, VarcharNamesLoseWhatCodePage1252CannotHold) {
    // Two pairs are needed, since both databases stay attached together and a file can belong to
    // one of them only.
    createFilePair(u"a", filesDir_);
    createFilePair(u"b", filesDir_);
    // Without the N prefix the literal is varchar, so it passes through the code page: the Greek
    // letter becomes ?, and so does the emoji, one ? for the whole character although it takes two
    // UTF-16 units.
    EXPECT_EQ(describe(run(u"exec sp_attach_single_file_db 'Ωmega😀', '" + file("a.mdf") + u"'")),
              Lines{"return 0"});
    // The same text with N keeps every character. It does not clash with the first database, whose
    // stored name is ?mega?.
    EXPECT_EQ(describe(run(u"exec sp_attach_single_file_db N'Ωmega😀', N'" + file("b.mdf") + u"'")),
              Lines{"return 0"});
    // The question mark sorts before the letters, and the Greek letter after the Latin ones.
    EXPECT_EQ(names(), (Lines{"?mega?", "master", "model", "msdb", "tempdb", "Ωmega😀"}));
}

TEST_F(EngineTest, ScalarSelectsAndSetStatements) {
    // Covers a session variable, a function, the server name and three literals in one row. The
    // doubled quote stands for one, so 'x''y' gives x'y, and NULL is shown by rowsOf as the word.
    EXPECT_EQ(rowsOf(run(u"select @@spid, db_name() as db, @@servername, 'x''y', N'z', NULL")),
              (std::vector<std::vector<std::string>>{{"51", "master", "KORVANE-DEV", "x'y", "z", "NULL"}}));
    const auto version = rowsOf(run(u"select @@version"));
    ASSERT_EQ(version.size(), 1u);
    // rfind with start position 0 can match at the beginning alone, so this tests a prefix and
    // leaves the rest of the version text open.
    EXPECT_EQ(version[0][0].rfind("Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n\t", 0), 0u)
        << version[0][0];

    EXPECT_EQ(describe(run(u"set textsize 2147483647\nset language us_english\nset transaction isolation "
                           u"level read committed")),
              Lines{"I5703/10/1 L2 : Changed language setting to us_english."});
}

TEST_F(EngineTest, ManySessionsRacingToAttachOneNameGiveOneWinner) {
    createFilePair(u"Race", filesDir_);
    // Enough threads at once to make attaches overlap if the name check and the insertion were not
    // one step.
    constexpr int kThreads = 16;
    std::vector<SessionState*> sessions;
    for (int i = 0; i < kThreads; ++i) {
        // All sessions are made here, before any thread starts, so newSession is not called from
        // several threads.
        sessions.push_back(&newSession());
    }
    // Sized in advance so that each thread writes to its own element; no lock is needed as long as
    // the vector does not grow.
    std::vector<Lines> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on counting while the thread runs; by
        // reference, threads could share an index or read past the end.
        threads.emplace_back([&, i] {
            // Every racer passes the guard (no one has attached yet) or sees the winner.
            results[static_cast<size_t>(i)] = describe(
                engine_->runBatch(*sessions[static_cast<size_t>(i)],
                                  u"EXEC sp_attach_db @dbname = 'Race',@filename1 = '" + file("Race.mdf") +
                                      u"',@filename2 = '" + file("Race_log.ldf") + u"'"));
        });
    }
    // Results may be read only after the joins, which also make the writes of the threads visible
    // here.
    for (auto& t : threads) {
        t.join();
    }
    int winners = 0;
    // The losers must be told that the name exists. The files are in use by then as well, so
    // getting 1801 and not 5120 shows that the name is checked before the files.
    for (const Lines& r : results) {
        if (r == Lines{"return 0"}) {
            ++winners;
        } else {
            EXPECT_EQ(r, (Lines{"E1801/16/3 L1 sp_attach_db: Database 'Race' already exists. Choose a "
                                "different database name.",
                                "return 1 error"}));
        }
    }
    // Fifteen refusals and one success are expected; two successes would mean two threads passed
    // the name check together, and none that they blocked each other.
    EXPECT_EQ(winners, 1);
    // The list must show Race once, so no second entry was added behind a correct response.
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "Race", "tempdb"}));
}

} // namespace
} // namespace korvane::devserver::testing
