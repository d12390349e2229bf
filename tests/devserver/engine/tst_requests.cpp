// What drivers send besides plain batches, at the engine: remote procedure calls with typed
// parameters and output values, prepared statements, transactions and their descriptors,
// SET options a later statement sees, typed columns, and a file path longer than a data
// file parameter holds.
#include "EngineFixture.h"

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;

CallArgument text(std::u16string name, std::optional<std::u16string> value, bool output = false) {
    CallArgument a;
    a.name = std::move(name);
    a.value.text = std::move(value);
    a.output = output;
    return a;
}

CallArgument integer(std::u16string name, std::optional<int64_t> value, bool output = false) {
    CallArgument a;
    a.name = std::move(name);
    if (value)
        a.value.text = u16(std::to_string(*value));
    a.value.integer = true;
    a.output = output;
    return a;
}

class RequestsTest : public EngineFixture {
  protected:
    CallResponse call(std::u16string name, std::vector<CallArgument> args) {
        return engine_->runCall(*main_, ProcedureCall{std::move(name), std::move(args)});
    }
};

TEST_F(RequestsTest, ExecuteSqlBindsTypedParametersAndReturnsOutputs) {
    const CallResponse r =
        call(u"sp_executesql",
             {text({}, u"set @out = @name; select name, dbid from sysdatabases where dbid = @id"),
              text({}, u"@id int, @name nvarchar(5), @out nvarchar(10) output"), integer(u"@id", 3),
              text(u"@name", u"cut-to-five"), text(u"@out", u"old", true)});
    EXPECT_EQ(describe(r.body), Lines{"rows name,dbid x1"});
    EXPECT_EQ(rowsOf(r.body), (std::vector<Lines>{{"model", "3"}}));
    ASSERT_EQ(std::get<RowSet>(r.body.items[0]).columns[1].type, SqlType::SmallInt);
    EXPECT_EQ(r.returnStatus, 0);
    ASSERT_EQ(r.returnValues.size(), 1u);
    EXPECT_EQ(r.returnValues[0].ordinal, 4);
    EXPECT_EQ(r.returnValues[0].value, u"cut-t"); // the nvarchar(5) parameter cut the text
}

// Parameter names compare as SQL Server's default (case-insensitive) collation compares them:
// the argument's name, the declaration and the statement's use of it may differ in case.
struct NameCaseRow {
    const char* name;
    std::u16string statement;
    std::u16string declarations;
    std::u16string argument;
};

void PrintTo(const NameCaseRow& c, std::ostream* os) {
    *os << c.name;
}

class ExecuteSqlNames : public RequestsTest, public ::testing::WithParamInterface<NameCaseRow> {};

TEST_P(ExecuteSqlNames, MatchIgnoringCase) {
    const CallResponse r =
        call(u"sp_executesql", {text({}, GetParam().statement), text({}, GetParam().declarations),
                                integer(GetParam().argument, 3)});
    EXPECT_EQ(describe(r.body), Lines{"rows name x1"});
    EXPECT_EQ(rowsOf(r.body), (std::vector<Lines>{{"model"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExecuteSqlNames,
    ::testing::Values(
        NameCaseRow{"argument_lower", u"select name from sysdatabases where dbid = @P1", u"@P1 int", u"@p1"},
        NameCaseRow{"argument_upper", u"select name from sysdatabases where dbid = @Id", u"@Id int", u"@ID"},
        NameCaseRow{"statement_other_case", u"select name from sysdatabases where dbid = @id", u"@ID int",
                    u"@Id"}),
    [](const auto& row) { return std::string(row.param.name); });

// A bare name assigned to a variable names a column of no view: 207 when the statement
// compiles, not a fault of the server when it runs.
TEST_F(RequestsTest, AssigningAColumnOutsideASelectIsAnInvalidColumn) {
    const CallResponse r =
        call(u"sp_executesql", {text({}, u"set @x = name"), text({}, u"@x nvarchar(10)"), text(u"@x", u"v")});
    ASSERT_FALSE(r.body.items.empty());
    const auto* error = std::get_if<ServerMessage>(&r.body.items[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->number, 207);
    EXPECT_TRUE(r.body.hadError);
}

struct CallCase {
    const char* name;
    std::u16string declarations;
    std::vector<CallArgument> values;
    Lines expected;
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecuteSqlRefuses : public RequestsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ExecuteSqlRefuses, WithSqlServersError) {
    std::vector<CallArgument> args{text({}, u"select @a"), text({}, GetParam().declarations)};
    args.insert(args.end(), GetParam().values.begin(), GetParam().values.end());
    const CallResponse r = call(u"sp_executesql", args);
    EXPECT_EQ(describe(r.body), GetParam().expected);
    EXPECT_TRUE(r.body.hadError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecuteSqlRefuses,
    ::testing::Values(
        CallCase{"missing_value",
                 u"@a int",
                 {},
                 {"E8178/16/1 L1 : The parameterized query '(@a int)select @a' expects the parameter '@a', "
                  "which was not supplied."}},
        CallCase{
            "text_into_int",
            u"@a int",
            {text(u"@a", u"x1")},
            {"E245/16/1 L1 : Conversion failed when converting the nvarchar value 'x1' to data type int."}},
        CallCase{"overflow",
                 u"@a tinyint",
                 {integer(u"@a", 256)},
                 {"E220/16/2 L1 : Arithmetic overflow error for data type tinyint, value = 256."}},
        CallCase{"unknown_type",
                 u"@a notatype",
                 {integer(u"@a", 1)},
                 {"E2715/16/3 L1 : Column, parameter, or variable #1: Cannot find data type notatype."}},
        CallCase{"undeclared_name",
                 u"@a int",
                 {integer(u"@b", 1)},
                 {"E8145/16/2 L1 sp_executesql: @b is not a parameter for procedure sp_executesql."}},
        CallCase{"too_many",
                 u"@a int",
                 {integer({}, 1), integer({}, 2)},
                 {"E8144/16/2 L1 sp_executesql: Procedure or function sp_executesql has too many arguments "
                  "specified."}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RequestsTest, PreparedStatementsRunByHandleUntilUnprepared) {
    const CallResponse prepared =
        call(u"sp_prepare", {integer(u"@handle", std::nullopt, true), text({}, u"@P1 int"),
                             text({}, u"select name from sysdatabases where dbid = @P1")});
    ASSERT_EQ(prepared.returnValues.size(), 1u);
    const std::u16string handle = prepared.returnValues[0].value.value();
    for (const auto& [id, name] : {std::pair{1, "master"}, std::pair{4, "msdb"}}) {
        const CallResponse r = call(u"sp_execute", {integer({}, std::stoll(u8(handle))), integer({}, id)});
        EXPECT_EQ(rowsOf(r.body), (std::vector<Lines>{{name}}));
    }
    EXPECT_FALSE(call(u"sp_unprepare", {integer({}, std::stoll(u8(handle)))}).body.hadError);
    EXPECT_EQ(describe(call(u"sp_execute", {integer({}, std::stoll(u8(handle))), integer({}, 1)}).body),
              Lines{"E8179/16/4 L1 : Could not find prepared statement with handle " + u8(handle) + "."});
}

TEST_F(RequestsTest, SystemProceduresByRpcAndUnknownOnes) {
    createFilePair(u"Sales", filesDir_);
    const CallResponse attach =
        call(u"master.dbo.sp_attach_db",
             {text({}, u"Sales"), text({}, file("Sales.mdf")), text({}, file("Sales_log.ldf"))});
    EXPECT_EQ(attach.returnStatus, 0);
    EXPECT_EQ(call(u"sp_detach_db", {text(u"@dbname", u"Sales")}).returnStatus, 0);
    const CallResponse unknown = call(u"sp_nothing", {});
    EXPECT_EQ(describe(unknown.body),
              Lines{"E2812/16/62 L1 : Could not find stored procedure 'sp_nothing'."});
    EXPECT_FALSE(unknown.returnStatus);
}

// A data file parameter is nvarchar(260): a longer path is cut to 260 characters and the cut
// path is what the attach looks for, so it is refused rather than listed cut short.
TEST_F(RequestsTest, APathLongerThan260CharactersIsCutAndNotFound) {
    const std::u16string dir = file("") + std::u16string(250, u'd');
    const std::u16string path = dir + u"/Sales.mdf";
    const Lines lines = describe(run(u"exec sp_attach_single_file_db 'Long', '" + path + u"'"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(u8(path.substr(0, 260)) + "\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines.back(), "return 1 error");
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "tempdb"}));
}

TEST_F(RequestsTest, TransactionsCountDescriptorsAndRefuseAttachInside) {
    EXPECT_EQ(describe(engine_->runTransactionRequest(*main_, {})), Lines{});
    const uint64_t descriptor = main_->transactionDescriptor;
    EXPECT_NE(descriptor, 0u);
    EXPECT_EQ(rowsOf(run(u"begin tran; select @@trancount")), (std::vector<Lines>{{"2"}}));
    EXPECT_EQ(describe(run(u"exec sp_detach_db 'msdb'")),
              (Lines{"E226/16/6 L1 sp_detach_db: ALTER DATABASE statement not allowed within multi-statement "
                     "transaction.",
                     "return 1 error"}));
    EXPECT_FALSE(engine_->checkTransactionDescriptor(*main_, descriptor));
    EXPECT_EQ(engine_->checkTransactionDescriptor(*main_, descriptor + 1).value().number, 3971);
    TransactionRequest rollback;
    rollback.kind = TransactionRequest::Kind::Rollback;
    engine_->runTransactionRequest(*main_, rollback);
    EXPECT_EQ(rowsOf(run(u"select @@trancount")), (std::vector<Lines>{{"0"}}));
    EXPECT_EQ(
        u8(engine_->checkTransactionDescriptor(*main_, descriptor).value().text),
        "The server failed to resume the transaction. Desc:" +
            [&] {
                char b[24];
                std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(descriptor));
                return std::string(b);
            }() +
            ".");
    EXPECT_EQ(
        describe(run(u"rollback")),
        Lines{"E3903/16/1 L1 : The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."});
    TransactionRequest dtc;
    dtc.kind = TransactionRequest::Kind::Dtc;
    EXPECT_EQ(describe(engine_->runTransactionRequest(*main_, dtc)),
              Lines{"E8501/16/3 L1 : MSDTC on server 'KORVANE-DEV' is unavailable."});
}

TEST_F(RequestsTest, SetOptionsAreKeptPerSessionAndSeenByLaterStatements) {
    run(u"set nocount on; set ansi_nulls, quoted_identifier on; set rowcount 2; set textsize 0");
    EXPECT_EQ(rowsOf(run(u"select @@options, @@textsize")), (std::vector<Lines>{{"800", "4096"}}));
    const BatchResponse limited = run(u"select name from sysdatabases order by name");
    EXPECT_EQ(rowsOf(limited), (std::vector<Lines>{{"master"}, {"model"}}));
    EXPECT_FALSE(std::get<RowSet>(limited.items[0]).countRows);
    EXPECT_EQ(rowsOf(run(u"select @@rowcount")), (std::vector<Lines>{{"2"}}));
    SessionState& other = newSession();
    EXPECT_EQ(rowsOf(run(other, u"select @@options")), (std::vector<Lines>{{"0"}}));
}

TEST_F(RequestsTest, ColumnsCarrySqlServersTypes) {
    const BatchResponse r =
        run(u"select @@spid, @@trancount, @@max_precision, db_id(), db_name(), @@identity, "
            u"serverproperty('EngineEdition'), 'v', 1");
    const auto& columns = std::get<RowSet>(r.items[0]).columns;
    std::vector<SqlType> types;
    for (const auto& c : columns)
        types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<SqlType>{SqlType::SmallInt, SqlType::Int, SqlType::TinyInt,
                                           SqlType::SmallInt, SqlType::NVarChar, SqlType::Numeric,
                                           SqlType::Variant, SqlType::VarChar, SqlType::Int}));
    EXPECT_EQ(columns[6].variantBase, SqlType::Int);
    EXPECT_EQ(rowsOf(r), (std::vector<Lines>{{"51", "0", "38", "1", "master", "NULL", "3", "v", "1"}}));
}

TEST_F(RequestsTest, TheLoginsInitialDatabase) {
    SessionState s;
    s.login = u"sa";
    s.spid = 60;
    EXPECT_FALSE(engine_->openSession(s, u"MSDB"));
    EXPECT_EQ(s.database, u"msdb");
    engine_->closeSession(s);
    SessionState nowhere;
    const auto refused = engine_->openSession(nowhere, u"Nowhere");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 4060);
    EXPECT_EQ(u8(refused->text),
              "Cannot open database \"Nowhere\" requested by the login. The login failed.");
}

} // namespace
} // namespace korvane::devserver::testing
