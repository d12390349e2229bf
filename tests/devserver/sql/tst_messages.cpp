// The table of SQL Server messages the devserver sends: every entry well formed, each
// (number, state) written once, and a few entries formatted with their arguments to the
// exact text a client sees.
#include "engine/response.h"
#include "sql/messages.h"
#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace korvane::devserver {
namespace {

using tsql::Msg;

std::string u8(std::u16string_view s) {
    return text::toUtf8(s);
}

// The highest %N in a template, and whether %1 .. %N all occur.
std::pair<int, bool> placeholders(std::u16string_view text) {
    std::array<bool, 10> seen{};
    int highest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
            const int n = text[i + 1] - u'0';
            seen[static_cast<size_t>(n)] = true;
            highest = std::max(highest, n);
        }
    }
    for (int n = 1; n <= highest; ++n) {
        if (!seen[static_cast<size_t>(n)]) {
            return {highest, false};
        }
    }
    return {highest, true};
}

TEST(MessageTable, EveryEntryIsWellFormedAndFoundByItsName) {
    for (const tsql::MessageDef& def : tsql::messageTable()) {
        SCOPED_TRACE(def.number);
        EXPECT_EQ(&tsql::messageDef(def.id), &def);
        EXPECT_GT(def.number, 0);
        EXPECT_LE(def.severity, 25);
        EXPECT_FALSE(def.text.empty());
        EXPECT_TRUE(placeholders(def.text).second) << "a gap in the placeholders of " << u8(def.text);
    }
}

// One entry per situation: the same number and state twice would be one message written
// twice, or two texts a client cannot tell apart by number and state.
// One number in one state is one message: written once, or (5703, sent with class 0 at login
// and class 10 after SET LANGUAGE) with the same text in another class.
TEST(MessageTable, EachNumberAndStateIsWrittenOnce) {
    std::map<std::pair<int32_t, uint8_t>, const tsql::MessageDef*> seen;
    for (const tsql::MessageDef& def : tsql::messageTable()) {
        const auto [it, inserted] = seen.emplace(std::pair{def.number, def.state}, &def);
        if (inserted)
            continue;
        EXPECT_TRUE(it->second->severity != def.severity && it->second->text == def.text)
            << def.number << " state " << int(def.state) << ": '" << u8(def.text) << "' beside '"
            << u8(it->second->text) << "'";
    }
}

struct Formatted {
    const char* name;
    Msg id;
    std::vector<std::u16string> args; // all as text, as most call sites give them
    int32_t number;
    uint8_t severity;
    uint8_t state;
    std::u16string text;
};

void PrintTo(const Formatted& f, std::ostream* os) {
    *os << f.name;
}

class MessageText : public ::testing::TestWithParam<Formatted> {};

TEST_P(MessageText, IsTheExactTextWithItsArguments) {
    const Formatted& c = GetParam();
    ServerMessage m;
    switch (c.args.size()) {
    case 0:
        m = makeMessage(c.id);
        break;
    case 1:
        m = makeMessage(c.id, {c.args[0]});
        break;
    case 2:
        m = makeMessage(c.id, {c.args[0], c.args[1]});
        break;
    default:
        m = makeMessage(c.id, {c.args[0], c.args[1], c.args[2]});
        break;
    }
    EXPECT_EQ(m.number, c.number);
    EXPECT_EQ(m.severity, c.severity);
    EXPECT_EQ(m.state, c.state);
    EXPECT_EQ(u8(m.text), u8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, MessageText,
    ::testing::Values(
        Formatted{"no_arguments",
                  Msg::SystemDatabaseDetach,
                  {},
                  7940,
                  16,
                  1,
                  u"System databases master, model, msdb, and tempdb cannot be detached."},
        Formatted{"state_of_its_own",
                  Msg::ProcedureNotFound,
                  {u"dbo.sp_nothing"},
                  2812,
                  16,
                  62,
                  u"Could not find stored procedure 'dbo.sp_nothing'."},
        Formatted{"three_arguments_in_quotes",
                  Msg::CannotOpenPhysicalFile,
                  {u"/data/Sales.mdf", u"2", u"2(The system cannot find the file specified.)"},
                  5120,
                  16,
                  101,
                  u"Unable to open the physical file \"/data/Sales.mdf\". Operating system error 2: \"2(The "
                  u"system cannot find the file specified.)\"."},
        Formatted{"two_arguments_in_order",
                  Msg::OperandTypeClash,
                  {u"varbinary", u"nvarchar"},
                  206,
                  16,
                  2,
                  u"Operand type clash: varbinary is incompatible with nvarchar"},
        Formatted{"info_severity",
                  Msg::NewLogFileCreated,
                  {u"/data/Sales_log.ldf"},
                  5182,
                  10,
                  1,
                  u"New log file '/data/Sales_log.ldf' was created."},
        Formatted{"our_own_failure",
                  Msg::InternalError,
                  {u"cannot write the catalog"},
                  50000,
                  16,
                  1,
                  u"devserver internal error: cannot write the catalog"},
        // Arguments are user text: a percent sign in one is written as it is, never expanded.
        Formatted{"argument_holding_a_placeholder",
                  Msg::NotAParameter,
                  {u"@x%2", u"sp_executesql"},
                  8145,
                  16,
                  2,
                  u"@x%2 is not a parameter for procedure sp_executesql."},
        Formatted{"empty_argument",
                  Msg::DatabaseDoesNotExist,
                  {u""},
                  911,
                  16,
                  1,
                  u"Database '' does not exist. Make sure that the name is entered correctly."},
        Formatted{"unicode_argument",
                  Msg::DatabaseInUse,
                  {u"Verk\u00e4ufe \U0001F4C8"},
                  3703,
                  16,
                  2,
                  u"Cannot detach the database 'Verk\u00e4ufe \U0001F4C8' because it is currently in use."}),
    [](const ::testing::TestParamInfo<Formatted>& p) { return std::string(p.param.name); });

// Whole numbers are written in decimal, negative ones with their sign.
TEST(MessageText, WritesNumberArgumentsInDecimal) {
    EXPECT_EQ(u8(makeMessage(Msg::FunctionArgumentRange, {u"datediff", 2, size_t{3}}).text),
              "The datediff function requires 2 to 3 arguments.");
    EXPECT_EQ(u8(makeMessage(Msg::ArithmeticOverflow, {u"int", int64_t{-9223372036854775807 - 1}}).text),
              "Arithmetic overflow error for data type int, value = -9223372036854775808.");
}

// The parser's errors come from the same table and reach the client unchanged.
TEST(MessageText, ParserErrorsCarryTheirEntry) {
    const tsql::SqlError e = tsql::sqlError(Msg::UndeclaredVariable, {u"@dbname"}, 3);
    const ServerMessage m = makeMessage(e);
    EXPECT_EQ(m.number, 137);
    EXPECT_EQ(m.severity, 15);
    EXPECT_EQ(m.state, 2);
    EXPECT_EQ(m.line, 3);
    EXPECT_EQ(u8(m.text), "Must declare the scalar variable \"@dbname\".");
    EXPECT_TRUE(m.procName.empty());
}

} // namespace
} // namespace korvane::devserver
