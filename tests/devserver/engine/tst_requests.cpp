// What drivers send besides plain batches, at the engine: remote procedure calls with typed
// parameters and output values, prepared statements, transactions and their descriptors,
// SET options a later statement sees, typed columns, and a file path longer than a data
// file parameter holds.
#include "EngineFixture.h"
#include "engine/values.h"

namespace korvane::devserver::testing {
namespace {

using Lines = std::vector<std::string>;

// An empty name makes the argument positional, which is how the tests pass the statement and the
// declarations; a value of nullopt is passed on as is, with no text. No SQL type is set here, and
// the conversion errors expected further down call such a value nvarchar.
CallArgument text(std::u16string name, std::optional<std::u16string> value, bool output = false) {
    CallArgument a;
    a.name = std::move(name);
    a.value.text = std::move(value);
    a.output = output;
    return a;
}

// The number travels as decimal text with the integer flag set, so 256 becomes "256". With nullopt
// the text stays unset but the flag is still on, which suits an output argument that has no value
// before the call, such as the handle of sp_prepare.
CallArgument integer(std::u16string name, std::optional<int64_t> value, bool output = false) {
    CallArgument a;
    a.name = std::move(name);
    if (value)
        a.value.text = u16(std::to_string(*value));
    a.value.integer = true;
    a.output = output;
    return a;
}

// A value sent as one of the types beyond integers and characters, in its canonical text.
CallArgument scalar(std::u16string name, SqlType type, std::u16string value, uint8_t precision = 0,
                    uint8_t scale = 0, uint16_t length = 16) {
    CallArgument a;
    a.name = std::move(name);
    a.value.text = std::move(value);
    // Precision and scale are filled in after the column description is built and before it is
    // copied into the value; set later, they would miss the copy. A decimal such as 9.995 needs 4
    // and 3 here, while a date can leave both at 0.
    ColumnInfo c = typed(type, true, length);
    c.precision = precision;
    c.scale = scale;
    a.value.sqlType = c;
    // The name comes from the same description as the type, so the two cannot disagree.
    a.value.typeName = typeName(c);
    return a;
}

// "decimal(5,2)", "time(3)", "varbinary(8)", "int".
std::string typeText(const ColumnInfo& c) {
    std::string out = u8(typeName(c));
    switch (c.type) {
    case SqlType::Decimal:
    case SqlType::Numeric:
        return out + "(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    // For these types the scale is the number of fractional second digits, so time(3) prints its 3
    // from the scale and the precision is left out.
    case SqlType::Time:
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset:
        return out + "(" + std::to_string(c.scale) + ")";
    // The length is in maxChars for the binary types too, where it counts bytes. The max flag is
    // tested first, so varbinary(max) prints the word and not a number.
    case SqlType::VarBinary:
    case SqlType::Binary:
    case SqlType::NVarChar:
        return out + "(" + (c.max ? std::string("max") : std::to_string(c.maxChars)) + ")";
    // A type without a label above prints its bare name. That includes varchar, so a length on it
    // would go unchecked unless a label is added.
    default:
        return out;
    }
}

class RequestsTest : public EngineFixture {
  protected:
    // Runs the call on the fixture's main session, so what one call leaves there, such as a
    // prepared handle or an open transaction, is still there for the next call or batch in the
    // same test.
    CallResponse call(std::u16string name, std::vector<CallArgument> args) {
        return engine_->runCall(*main_, ProcedureCall{std::move(name), std::move(args)});
    }
};

TEST_F(RequestsTest, ExecuteSqlBindsTypedParametersAndReturnsOutputs) {
    // The statement comes first, the declarations second and the values after them, here matched
    // by name. The SET runs before the SELECT and produces no item of its own, so the body holds
    // one row set and @out comes back separately.
    const CallResponse r =
        call(u"sp_executesql",
             {text({}, u"set @out = @name; select name, dbid from sysdatabases where dbid = @id"),
              text({}, u"@id int, @name nvarchar(5), @out nvarchar(10) output"), integer(u"@id", 3),
              text(u"@name", u"cut-to-five"), text(u"@out", u"old", true)});
    EXPECT_EQ(describe(r.body), Lines{"rows name,dbid x1"});
    EXPECT_EQ(rowsOf(r.body), (std::vector<Lines>{{"model", "3"}}));
    // The type is that of the view's dbid column. The int parameter it is compared with must not
    // widen it.
    ASSERT_EQ(std::get<RowSet>(r.body.items[0]).columns[1].type, SqlType::SmallInt);
    EXPECT_EQ(r.returnStatus, 0);
    ASSERT_EQ(r.returnValues.size(), 1u);
    // The ordinal is the zero-based place in the whole argument list: statement 0, declarations 1,
    // @id 2, @name 3, @out 4.
    EXPECT_EQ(r.returnValues[0].ordinal, 4);
    // The old value sent with @out is replaced. The text is cut when it is bound to @name, so the
    // ten characters @out could hold do not bring the rest back.
    EXPECT_EQ(r.returnValues[0].value, u"cut-t"); // the nvarchar(5) parameter cut the text
}

// Parameter names compare as SQL Server's default (case-insensitive) collation compares them:
// the argument's name, the declaration and the statement's use of it may differ in case.
struct NameCaseRow {
    const char* name;
    std::u16string statement;
    std::u16string declarations;
    // In the last row the statement, the declaration and the argument spell the name in three
    // ways: @id, @ID and @Id.
    std::u16string argument;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCaseRow& c, std::ostream* os) {
    *os << c.name;
}

class ExecuteSqlNames : public RequestsTest, public ::testing::WithParamInterface<NameCaseRow> {};

// A name that failed to match would give an error line in place of the row set, so the first check
// tells a binding failure from a wrong row.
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

// A value of one type bound to a parameter of another converts as SQL Server's implicit
// conversions do; the parameter comes back typed as a column (SELECT @p) and as an output
// parameter.
struct TypedCase {
    const char* name;
    std::u16string declaration; // the parameter's type
    // The test overwrites the name and the output flag, so the cases leave the name empty and give
    // just the type and the text.
    CallArgument value;
    // This is the normalised form and can differ from the declaration: datetimeoffset comes back
    // as datetimeoffset(7), and "decimal(4, 2)" loses its space.
    std::string type; // the column's and the output parameter's
    // Binary values are written as 0x and hex digits. The int 258 becomes the four bytes
    // 0x00000102, not padded to eight; 0x41004200 read as little-endian UTF-16 gives AB; the last
    // two bytes of 0x0000FFFF give smallint -1. The first three groups of a uniqueidentifier are
    // stored byte-reversed, so FF19966F prints as 6F9619FF.
    std::string text;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.name;
}

class TypedParameters : public RequestsTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedParameters, ConvertAndComeBackTyped) {
    // Works on a copy because the shared case is const. The name has to be @p to match the
    // declaration built below, and the output flag is needed for a return value to appear.
    CallArgument value = GetParam().value;
    value.name = u"@p";
    value.output = true;
    const CallResponse r =
        call(u"sp_executesql",
             {text({}, u"select @p as p"), text({}, u"@p " + GetParam().declaration + u" output"), value});
    // A conversion error would leave a message as the first item, so the test stops here before
    // the row set is taken out of it.
    ASSERT_EQ(describe(r.body), Lines{"rows p x1"});
    const RowSet& rows = std::get<RowSet>(r.body.items[0]);
    EXPECT_EQ(typeText(rows.columns[0]), GetParam().type);
    EXPECT_EQ(rowsOf(r.body), (std::vector<Lines>{{GetParam().text}}));
    ASSERT_EQ(r.returnValues.size(), 1u);
    EXPECT_EQ(typeText(r.returnValues[0].type), GetParam().type);
    // The output value must carry the same text as the selected column, so the two ways back to
    // the driver cannot drift apart in formatting.
    EXPECT_EQ(r.returnValues[0].value, u16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, TypedParameters,
    ::testing::Values(
        TypedCase{"datetime_from_iso_text", u"datetime", text({}, u"2024-05-01T10:20:30.5"), "datetime",
                  "2024-05-01 10:20:30.500"},
        TypedCase{"datetime_rounds_to_its_ticks_into_the_next_second", u"datetime",
                  scalar({}, SqlType::DateTime2, u"2024-05-01 10:20:30.9995000", 0, 7), "datetime",
                  "2024-05-01 10:20:31.000"},
        TypedCase{"smalldatetime_rounds_to_the_minute", u"smalldatetime", text({}, u"2024-05-01 10:20:30"),
                  "smalldatetime", "2024-05-01 10:21:00"},
        TypedCase{"date_of_an_offset_keeps_the_local_date", u"date",
                  scalar({}, SqlType::DateTimeOffset, u"2024-05-01 00:30:00 +02:00"), "date", "2024-05-01"},
        TypedCase{"datetime2_from_a_date", u"datetime2(2)", scalar({}, SqlType::Date, u"2024-05-01"),
                  "datetime2(2)", "2024-05-01 00:00:00.00"},
        TypedCase{"time_of_a_datetime", u"time(3)", scalar({}, SqlType::DateTime, u"2024-05-01 10:20:30.997"),
                  "time(3)", "10:20:30.997"},
        TypedCase{"datetimeoffset_keeps_the_zone_of_text", u"datetimeoffset(0)",
                  text({}, u"2024-05-01 10:00:00 -05:30"), "datetimeoffset(0)", "2024-05-01 10:00:00 -05:30"},
        TypedCase{"datetimeoffset_of_a_datetime2_is_utc", u"datetimeoffset",
                  scalar({}, SqlType::DateTime2, u"2024-05-01 10:00:00.1234567", 0, 7), "datetimeoffset(7)",
                  "2024-05-01 10:00:00.1234567 +00:00"},
        TypedCase{"decimal_of_an_int", u"decimal(5,2)", integer({}, 3), "decimal(5,2)", "3.00"},
        TypedCase{"decimal_rounds_half_away_from_zero", u"decimal(4, 2)", text({}, u"-2.345"), "decimal(4,2)",
                  "-2.35"},
        TypedCase{"numeric_rounding_carries", u"numeric(4,2)", scalar({}, SqlType::Decimal, u"9.995", 4, 3),
                  "numeric(4,2)", "10.00"},
        TypedCase{"float_of_a_decimal", u"float", scalar({}, SqlType::Decimal, u"0.1", 2, 1), "float", "0.1"},
        TypedCase{"real_of_a_float", u"real", scalar({}, SqlType::Float, u"0.1"), "real", "0.1"},
        TypedCase{"money_rounds_to_four_places", u"money", scalar({}, SqlType::Decimal, u"1.23456", 6, 5),
                  "money", "1.2346"},
        TypedCase{"int_of_money_rounds", u"int", scalar({}, SqlType::Money, u"2.5000"), "int", "3"},
        TypedCase{"int_of_a_decimal_truncates", u"int", scalar({}, SqlType::Decimal, u"-2.7", 2, 1), "int",
                  "-2"},
        TypedCase{"bit_of_a_fraction", u"bit", scalar({}, SqlType::Decimal, u"0.5", 1, 1), "bit", "1"},
        TypedCase{"uniqueidentifier_of_text_in_lower_case", u"uniqueidentifier",
                  text({}, u"6f9619ff-8b86-d011-b42d-00c04fc964ff"), "uniqueidentifier",
                  "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        TypedCase{"uniqueidentifier_of_its_bytes", u"uniqueidentifier",
                  scalar({}, SqlType::Binary, u"0xFF19966F868B11D0B42D00C04FC964FF"), "uniqueidentifier",
                  "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        TypedCase{"varbinary_of_an_int_is_big_endian", u"varbinary(8)", integer({}, 258), "varbinary(8)",
                  "0x00000102"},
        TypedCase{"binary_pads_with_zeros", u"binary(4)", scalar({}, SqlType::VarBinary, u"0x0102"),
                  "binary(4)", "0x01020000"},
        TypedCase{"varbinary_max_keeps_every_byte", u"varbinary(max)",
                  scalar({}, SqlType::VarBinary, u"0x00FF7F"), "varbinary(max)", "0x00FF7F"},
        TypedCase{"nvarchar_of_bytes_reads_them_as_characters", u"nvarchar(10)",
                  scalar({}, SqlType::VarBinary, u"0x41004200"), "nvarchar(10)", "AB"},
        TypedCase{"smallint_of_bytes_takes_the_rightmost", u"smallint",
                  scalar({}, SqlType::VarBinary, u"0x0000FFFF"), "smallint", "-1"},
        TypedCase{"nvarchar_of_a_date", u"nvarchar(30)", scalar({}, SqlType::Date, u"2024-05-01"),
                  "nvarchar(30)", "2024-05-01"}),
    [](const auto& row) { return std::string(row.param.name); });

// A bare name assigned to a variable names a column of no view: 207 when the statement
// compiles, not a fault of the server when it runs.
TEST_F(RequestsTest, AssigningAColumnOutsideASelectIsAnInvalidColumn) {
    // @x is declared and given a value, so the bare word on the right of the assignment is the one
    // name that cannot be resolved.
    const CallResponse r =
        call(u"sp_executesql", {text({}, u"set @x = name"), text({}, u"@x nvarchar(10)"), text(u"@x", u"v")});
    ASSERT_FALSE(r.body.items.empty());
    // get_if gives null when the first item is not a message, and the assertion after it then ends
    // the test before the pointer is used.
    const auto* error = std::get_if<ServerMessage>(&r.body.items[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->number, 207);
    EXPECT_TRUE(r.body.hadError);
}

struct CallCase {
    const char* name;
    // The statement is fixed as "select @a", so each case has to declare @a; the undeclared_name
    // case differs in the argument it sends, not here.
    std::u16string declarations;
    // Appended after the statement and the declarations. An empty list leaves @a without a value,
    // which is the missing_value case.
    std::vector<CallArgument> values;
    // A message is rendered as E, number/severity/state, L and the line, then the procedure name
    // if there is one, a colon and the text. Errors found while matching arguments name
    // sp_executesql; those about types and values leave the name blank.
    Lines expected;
};

void PrintTo(const CallCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecuteSqlRefuses : public RequestsTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ExecuteSqlRefuses, WithSqlServersError) {
    std::vector<CallArgument> args{text({}, u"select @a"), text({}, GetParam().declarations)};
    // The values must come last, since the first two positions are taken as the statement and the
    // declarations.
    args.insert(args.end(), GetParam().values.begin(), GetParam().values.end());
    const CallResponse r = call(u"sp_executesql", args);
    // Comparing the whole list also proves that the SELECT did not run: a row set beside the error
    // would add a line.
    EXPECT_EQ(describe(r.body), GetParam().expected);
    EXPECT_TRUE(r.body.hadError);
}

// Each value breaks one rule. 256 is one above the tinyint limit. 123.456 has three digits before
// the point where decimal(4,2) has room for two. 2023 is not a leap year, the uniqueidentifier
// text is one digit short, and 1600 lies before 1753, where datetime begins. Error 206 marks pairs
// of types that clash, 257 those that would need an explicit CONVERT, and the others mostly a bad
// value or argument list.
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
                  "specified."}},
        CallCase{"date_into_int",
                 u"@a int",
                 {scalar(u"@a", SqlType::Date, u"2024-05-01")},
                 {"E206/16/2 L1 : Operand type clash: date is incompatible with int"}},
        CallCase{"int_into_date",
                 u"@a date",
                 {integer(u"@a", 1)},
                 {"E206/16/2 L1 : Operand type clash: int is incompatible with date"}},
        CallCase{"time_into_date",
                 u"@a date",
                 {scalar(u"@a", SqlType::Time, u"10:00:00.0000000", 0, 7)},
                 {"E206/16/2 L1 : Operand type clash: time is incompatible with date"}},
        CallCase{"guid_into_float",
                 u"@a float",
                 {scalar(u"@a", SqlType::UniqueIdentifier, u"6F9619FF-8B86-D011-B42D-00C04FC964FF")},
                 {"E206/16/2 L1 : Operand type clash: uniqueidentifier is incompatible with float"}},
        CallCase{"text_into_varbinary",
                 u"@a varbinary(10)",
                 {text(u"@a", u"x")},
                 {"E257/16/3 L1 : Implicit conversion from data type nvarchar to varbinary is not allowed. "
                  "Use the "
                  "CONVERT function to run this query."}},
        CallCase{"datetime_into_int",
                 u"@a int",
                 {scalar(u"@a", SqlType::DateTime, u"2024-05-01 00:00:00.000")},
                 {"E257/16/3 L1 : Implicit conversion from data type datetime to int is not allowed. Use the "
                  "CONVERT function to run this query."}},
        CallCase{"text_into_float",
                 u"@a float",
                 {text(u"@a", u"abc")},
                 {"E8114/16/5 L1 : Error converting data type nvarchar to float."}},
        CallCase{"text_into_decimal",
                 u"@a decimal(5,2)",
                 {text(u"@a", u"1e5")},
                 {"E8114/16/5 L1 : Error converting data type nvarchar to numeric."}},
        CallCase{"decimal_beyond_its_precision",
                 u"@a decimal(4,2)",
                 {scalar(u"@a", SqlType::Decimal, u"123.456", 6, 3)},
                 {"E8115/16/2 L1 : Arithmetic overflow error converting numeric to data type numeric."}},
        CallCase{
            "no_such_day",
            u"@a date",
            {text(u"@a", u"2023-02-29")},
            {"E241/16/1 L1 : Conversion failed when converting date and/or time from character string."}},
        CallCase{"text_into_uniqueidentifier",
                 u"@a uniqueidentifier",
                 {text(u"@a", u"6F9619FF-8B86-D011-B42D-00C04FC964F")},
                 {"E8169/16/2 L1 : Conversion failed when converting from a character string to "
                  "uniqueidentifier."}},
        CallCase{"date_before_datetime_begins",
                 u"@a datetime",
                 {scalar(u"@a", SqlType::Date, u"1600-01-01")},
                 {"E242/16/3 L1 : The conversion of a date data type to a datetime data type resulted in an "
                  "out-of-range value."}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RequestsTest, PreparedStatementsRunByHandleUntilUnprepared) {
    // The handle comes first, as an output without a value, then the declarations and then the
    // statement: the reverse of the order sp_executesql takes them in.
    const CallResponse prepared =
        call(u"sp_prepare", {integer(u"@handle", std::nullopt, true), text({}, u"@P1 int"),
                             text({}, u"select name from sysdatabases where dbid = @P1")});
    ASSERT_EQ(prepared.returnValues.size(), 1u);
    // The handle comes back as text, so each later call turns it into a number again. value()
    // throws if the server returned NULL.
    const std::u16string handle = prepared.returnValues[0].value.value();
    // Running one handle twice with different ids shows that the value is bound at each execution
    // and that the first run does not use the handle up.
    for (const auto& [id, name] : {std::pair{1, "master"}, std::pair{4, "msdb"}}) {
        const CallResponse r = call(u"sp_execute", {integer({}, std::stoll(u8(handle))), integer({}, id)});
        EXPECT_EQ(rowsOf(r.body), (std::vector<Lines>{{name}}));
    }
    EXPECT_FALSE(call(u"sp_unprepare", {integer({}, std::stoll(u8(handle)))}).body.hadError);
    // The same handle that worked above must now be unknown, and the message has to quote it.
    EXPECT_EQ(describe(call(u"sp_execute", {integer({}, std::stoll(u8(handle))), integer({}, 1)}).body),
              Lines{"E8179/16/4 L1 : Could not find prepared statement with handle " + u8(handle) + "."});
}

TEST_F(RequestsTest, SystemProceduresByRpcAndUnknownOnes) {
    // Creates the data and log files first, because the attach below is given both paths.
    createFilePair(u"Sales", filesDir_);
    // The three-part name must lead to the same procedure as the bare name. The arguments here are
    // positional, while the detach below names its own, so both ways of passing them are covered.
    const CallResponse attach =
        call(u"master.dbo.sp_attach_db",
             {text({}, u"Sales"), text({}, file("Sales.mdf")), text({}, file("Sales_log.ldf"))});
    EXPECT_EQ(attach.returnStatus, 0);
    // This also confirms the attach: a status of 0 needs Sales to be registered.
    EXPECT_EQ(call(u"sp_detach_db", {text(u"@dbname", u"Sales")}).returnStatus, 0);
    const CallResponse unknown = call(u"sp_nothing", {});
    EXPECT_EQ(describe(unknown.body),
              Lines{"E2812/16/62 L1 : Could not find stored procedure 'sp_nothing'."});
    // No procedure ran, so the status is absent, which is different from a status of 0.
    EXPECT_FALSE(unknown.returnStatus);
}

// A data file parameter is nvarchar(260): a longer path is cut to 260 characters and the cut
// path is what the attach looks for, so it is refused rather than listed cut short.
TEST_F(RequestsTest, APathLongerThan260CharactersIsCutAndNotFound) {
    // The 250 letters and the ten characters of "/Sales.mdf" make 260 by themselves, so the
    // directory in front of them pushes the path over the limit whatever its length.
    const std::u16string dir = file("") + std::u16string(250, u'd');
    const std::u16string path = dir + u"/Sales.mdf";
    const Lines lines = describe(run(u"exec sp_attach_single_file_db 'Long', '" + path + u"'"));
    ASSERT_FALSE(lines.empty());
    // The closing quote right after character 260 is what proves the cut. Without it the search
    // would also match a message that quoted the full path.
    EXPECT_NE(lines[0].find(u8(path.substr(0, 260)) + "\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines.back(), "return 1 error");
    // Just the four system databases are left, so the refused attach registered nothing.
    EXPECT_EQ(names(), (Lines{"master", "model", "msdb", "tempdb"}));
}

TEST_F(RequestsTest, TransactionsCountDescriptorsAndRefuseAttachInside) {
    // A request left at its defaults begins a transaction, as the non-zero descriptor and the
    // count below show.
    EXPECT_EQ(describe(engine_->runTransactionRequest(*main_, {})), Lines{});
    const uint64_t descriptor = main_->transactionDescriptor;
    EXPECT_NE(descriptor, 0u);
    // The batch adds a level to the one begun by the request, 1 + 1 = 2, so both kinds of begin
    // share a single count.
    EXPECT_EQ(rowsOf(run(u"begin tran; select @@trancount")), (std::vector<Lines>{{"2"}}));
    EXPECT_EQ(describe(run(u"exec sp_detach_db 'msdb'")),
              (Lines{"E226/16/6 L1 sp_detach_db: ALTER DATABASE statement not allowed within multi-statement "
                     "transaction.",
                     "return 1 error"}));
    // An empty result means the descriptor belongs to the current transaction. One that is off by
    // just 1 gives error 3971.
    EXPECT_FALSE(engine_->checkTransactionDescriptor(*main_, descriptor));
    EXPECT_EQ(engine_->checkTransactionDescriptor(*main_, descriptor + 1).value().number, 3971);
    TransactionRequest rollback;
    rollback.kind = TransactionRequest::Kind::Rollback;
    // No savepoint is named, so this ends both levels at once and the count goes from 2 to 0.
    engine_->runTransactionRequest(*main_, rollback);
    EXPECT_EQ(rowsOf(run(u"select @@trancount")), (std::vector<Lines>{{"0"}}));
    // The descriptor that was accepted before the rollback is now stale. The message quotes it in
    // lower-case hex without a prefix.
    EXPECT_EQ(
        u8(engine_->checkTransactionDescriptor(*main_, descriptor).value().text),
        "The server failed to resume the transaction. Desc:" +
            [&] {
                // A 64-bit value needs at most 16 hex digits and the terminator, so 24 bytes are
                // enough.
                char b[24];
                std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(descriptor));
                return std::string(b);
            }() +
            ".");
    // With the count already at 0, a ROLLBACK sent as a batch has nothing to end and gets 3903.
    EXPECT_EQ(
        describe(run(u"rollback")),
        Lines{"E3903/16/1 L1 : The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."});
    TransactionRequest dtc;
    // A distributed transaction is answered with an error message in the response, not with a
    // failure of the engine.
    dtc.kind = TransactionRequest::Kind::Dtc;
    EXPECT_EQ(describe(engine_->runTransactionRequest(*main_, dtc)),
              Lines{"E8501/16/3 L1 : MSDTC on server 'KORVANE-DEV' is unavailable."});
}

// A driver's transaction (begun by a transaction-manager request) with BEGIN TRAN added by a
// batch, then the driver's commit or rollback. Its source: SQL Server's documentation of
// @@TRANCOUNT, COMMIT and ROLLBACK TRANSACTION (COMMIT decrements @@TRANCOUNT by one and only
// the outermost commits; ROLLBACK goes to 0 unless to a savepoint name), and the requests'
// equivalents drivers send as batches at TDS 7.1 ("IF @@TRANCOUNT > 0 COMMIT TRAN", "IF
// @@TRANCOUNT > 0 ROLLBACK BEGIN TRANSACTION"). sp_detach_db is refused inside a user
// transaction (226), and allowed once @@TRANCOUNT is 0.
struct DepthCase {
    const char* name;
    // Must produce no rows or messages, because the test expects an empty response from it.
    std::u16string batch; // run inside the driver's transaction
    // Sent in order after the batch, each expected to answer with nothing.
    std::vector<TransactionRequest> requests;
    int tranCount;
    // True exactly in the cases where tranCount is 0. It is kept as a separate field because it is
    // checked through another statement.
    bool detachAllowed;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

// The name is used for a savepoint to roll back to. beginNew asks for a new transaction to start
// as soon as the request has ended a level.
TransactionRequest tm(TransactionRequest::Kind kind, std::u16string name = {}, bool beginNew = false) {
    TransactionRequest r;
    r.kind = kind;
    r.name = std::move(name);
    r.beginNew = beginNew;
    return r;
}

class DriverTransactionDepth : public RequestsTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DriverTransactionDepth, CountsAsCommitAndRollbackDo) {
    createFilePair(u"Sales", filesDir_);
    // Attached before the transaction begins, so that the detach at the end can be refused because
    // of the transaction and not because Sales is missing.
    ASSERT_EQ(describe(run(u"exec sp_attach_db 'Sales', '" + file("Sales.mdf") + u"'")), Lines{"return 0"});
    EXPECT_EQ(describe(engine_->runTransactionRequest(*main_, tm(TransactionRequest::Kind::Begin))), Lines{});
    EXPECT_EQ(describe(run(GetParam().batch)), Lines{});
    for (const TransactionRequest& r : GetParam().requests) {
        EXPECT_EQ(describe(engine_->runTransactionRequest(*main_, r)), Lines{});
    }
    EXPECT_EQ(rowsOf(run(u"select @@trancount")),
              (std::vector<Lines>{{std::to_string(GetParam().tranCount)}}));
    // At a count of 0 there is no transaction for a descriptor to name, so the check is made just
    // for the cases that leave one open.
    if (GetParam().tranCount > 0) {
        // Still the driver's transaction: requests that name it run.
        EXPECT_FALSE(engine_->checkTransactionDescriptor(*main_, main_->transactionDescriptor));
    }
    // Shows that the engine acts on the open transaction as well as counting it: what @@trancount
    // reports must agree with whether the detach is refused.
    const Lines detach = describe(run(u"exec sp_detach_db 'Sales'"));
    if (GetParam().detachAllowed) {
        EXPECT_EQ(detach, Lines{"return 0"});
    } else {
        EXPECT_EQ(detach, (Lines{"E226/16/6 L1 sp_detach_db: ALTER DATABASE statement not allowed within "
                                 "multi-statement transaction.",
                                 "return 1 error"}));
    }
}

// The request's begin makes the count 1 and the batch's begin makes it 2. One commit leaves 1 and
// two leave 0. Two begins in the batch give 3, and a plain rollback takes that to 0. Rolling back
// to sp1 leaves 2. A commit that also begins anew goes from 2 to 1 and back to 2.
INSTANTIATE_TEST_SUITE_P(Requests, DriverTransactionDepth,
                         ::testing::Values(DepthCase{"commit_inside_a_batch_begin_only_decrements",
                                                     u"begin tran",
                                                     {tm(TransactionRequest::Kind::Commit)},
                                                     1,
                                                     false},
                                           DepthCase{"a_second_commit_ends_it",
                                                     u"begin tran",
                                                     {tm(TransactionRequest::Kind::Commit),
                                                      tm(TransactionRequest::Kind::Commit)},
                                                     0,
                                                     true},
                                           DepthCase{"rollback_ends_every_level",
                                                     u"begin tran; begin tran",
                                                     {tm(TransactionRequest::Kind::Rollback)},
                                                     0,
                                                     true},
                                           DepthCase{"rollback_to_a_savepoint_keeps_the_count",
                                                     u"begin tran; save tran sp1",
                                                     {tm(TransactionRequest::Kind::Rollback, u"sp1")},
                                                     2,
                                                     false},
                                           DepthCase{"commit_then_begin_again",
                                                     u"begin tran",
                                                     {tm(TransactionRequest::Kind::Commit, {}, true)},
                                                     2,
                                                     false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RequestsTest, SetOptionsAreKeptPerSessionAndSeenByLaterStatements) {
    run(u"set nocount on; set ansi_nulls, quoted_identifier on; set rowcount 2; set textsize 0");
    // 800 is the sum of the @@options bits for NOCOUNT (512), QUOTED_IDENTIFIER (256) and
    // ANSI_NULLS (32). SET TEXTSIZE 0 restores the default, so 4096 is read back and not 0.
    EXPECT_EQ(rowsOf(run(u"select @@options, @@textsize")), (std::vector<Lines>{{"800", "4096"}}));
    const BatchResponse limited = run(u"select name from sysdatabases order by name");
    // ROWCOUNT 2 is applied after the ordering, so the first two names in sorted order remain.
    EXPECT_EQ(rowsOf(limited), (std::vector<Lines>{{"master"}, {"model"}}));
    // NOCOUNT keeps the row count from being reported to the client, but @@rowcount is still set,
    // as the next statement shows. That statement has to follow directly, because it reads the
    // count of the SELECT before it.
    EXPECT_FALSE(std::get<RowSet>(limited.items[0]).countRows);
    EXPECT_EQ(rowsOf(run(u"select @@rowcount")), (std::vector<Lines>{{"2"}}));
    // A second session starts with no options set, so the SET statements above changed the main
    // session alone.
    SessionState& other = newSession();
    EXPECT_EQ(rowsOf(run(other, u"select @@options")), (std::vector<Lines>{{"0"}}));
}

TEST_F(RequestsTest, ColumnsCarrySqlServersTypes) {
    // Column types can be checked even where there is no value: @@identity is NULL here but still
    // typed numeric. The literal 'v' has no N prefix and so is varchar, while db_name() is
    // nvarchar.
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
    // A variant column also carries the type of the value inside it, and EngineEdition is an int.
    EXPECT_EQ(columns[6].variantBase, SqlType::Int);
    EXPECT_EQ(rowsOf(r), (std::vector<Lines>{{"51", "0", "38", "1", "master", "NULL", "3", "v", "1"}}));
}

// Numbers in canonical text compare by value whatever their type: an int column against a
// decimal or float parameter. With a float on either side the comparison is made in float
// (float's precedence is the highest), so a decimal beyond its precision equals it.
TEST(CompareNumbers, ByValueAcrossTypes) {
    struct Row {
        std::u16string a, b;
        // The result is -1, 0 or 1 for less, equal or greater, and nullopt when a side is not a
        // number.
        std::optional<int> expected;
    };
    // 1e+20 and 99999999999999999999 differ by 1 as exact numbers, but doubles of that size lie
    // thousands apart, so both become the same float and compare equal. The sign of a zero does
    // not count, and 0.25 against 0.3 shows that fractions are not compared by their number of
    // digits.
    for (const Row& r : std::vector<Row>{{u"3", u"3.00", 0},
                                         {u"-0.5", u"0", -1},
                                         {u"0.0", u"-0", 0},
                                         {u"10", u"9.99", 1},
                                         {u"-10", u"-9.99", -1},
                                         {u"0.25", u"0.3", -1},
                                         {u"1e+20", u"99999999999999999999", 0},
                                         {u"1e+20", u"99999999999999999999.5", 0},
                                         {u"2e+00", u"1.9999", 1},
                                         {u"1.5", u"15e-1", 0},
                                         {u"abc", u"1", std::nullopt}}) {
        // All rows share this line, so the pair is printed to show which one failed.
        EXPECT_EQ(compareNumbers(r.a, r.b), r.expected) << u8(r.a) << " vs " << u8(r.b);
    }
}

TEST_F(RequestsTest, TheLoginsInitialDatabase) {
    // Filled in by hand and not taken from the fixture, because opening the session is what is
    // being tested.
    SessionState s;
    s.login = u"sa";
    s.spid = 60;
    // An empty result means the login succeeded. The name is matched without regard to case, and
    // the session then holds the database's own spelling, msdb, not the one the driver sent.
    EXPECT_FALSE(engine_->openSession(s, u"MSDB"));
    EXPECT_EQ(s.database, u"msdb");
    engine_->closeSession(s);
    SessionState nowhere;
    // A refused open returns the error to send to the client. This session was never opened, so it
    // is not closed either.
    const auto refused = engine_->openSession(nowhere, u"Nowhere");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 4060);
    EXPECT_EQ(u8(refused->text),
              "Cannot open database \"Nowhere\" requested by the login. The login failed.");
}

} // namespace
} // namespace korvane::devserver::testing
