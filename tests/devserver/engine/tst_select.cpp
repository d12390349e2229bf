// SELECT and the conditions of WHERE, IF and CASE through Engine::runBatch: the truth of each
// operator over the system databases, TOP and ORDER BY over several keys, the types results
// carry, and the transaction batches older drivers send.
#include "EngineFixture.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace korvane::devserver::testing {
namespace {

// Two readers of a batch's answer for the tests below: namesWhere reduces a condition to a list of
// names that one comparison can check, and firstRows reaches the column types and nullability that
// the text rows of rowsOf do not show.
class SelectTest : public EngineFixture {
  protected:
    // The names the WHERE keeps, sorted by name.
    std::vector<std::string> namesWhere(const std::string& condition) {
        // The condition goes in bare, without brackets of its own, so AND, OR and NOT bind exactly
        // as a case writes them. The ORDER BY keeps the expected lists independent of the order in
        // which the view yields its rows.
        const BatchResponse r =
            run(u16("select name from sys.databases where " + condition + " order by name"));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros need a function returning
        // void. After an error the failure is recorded and the names found so far are still
        // returned.
        EXPECT_FALSE(r.hadError) << ::testing::PrintToString(describe(r));
        std::vector<std::string> names;
        for (const auto& row : rowsOf(r)) {
            names.push_back(row.at(0));
        }
        return names;
    }

    // The pointer leads into r.items, so the response must be kept in a variable for as long as
    // the rows are read. A response without a row set gives null, which callers check before they
    // use it.
    static const RowSet* firstRows(const BatchResponse& r) {
        for (const ResponseItem& item : r.items) {
            if (const auto* rows = std::get_if<RowSet>(&item)) {
                return rows;
            }
        }
        return nullptr;
    }
};

TEST_F(SelectTest, ConditionsKeepTheRowsSqlServerKeeps) {
    struct Case {
        std::string condition;
        std::vector<std::string> names;
    };
    // The rows to choose from are master, model, msdb and tempdb. 'MSDB' finding msdb shows that
    // comparison ignores case. '_E%' wants an e in second place, which only tempdb has; 'M[^a]%'
    // drops master for its a. !< means "not less than", so !< 'n' leaves tempdb. With
    // source_database_id NULL in each row, both "= null" and "not (... = 1)" are unknown, and
    // unknown or unknown is still unknown: no row. IN with a NULL can still be true through
    // another member, as 1 is for master.
    const Case cases[] = {
        {"name in ('master', 'MSDB', 'nowhere')", {"master", "msdb"}},
        {"name not in ('master') and name like 'm%'", {"model", "msdb"}},
        {"name like '_E%'", {"tempdb"}},
        {"name like 'M[^a]%'", {"model", "msdb"}},
        {"name like 'm[a-d]%'", {"master"}},
        {"not (name = 'master' or name = 'model')", {"msdb", "tempdb"}},
        {"name = 'master' or 1 = 0 and name = 'model'", {"master"}}, // AND binds first
        {"(name = 'master' or 1 = 1) and name = 'model'", {"model"}},
        {"name > 'model' and name <= 'tempdb' and name <> 'msdb'", {"tempdb"}},
        {"name !< 'n'", {"tempdb"}},
        {"source_database_id is null and name = 'msdb'", {"msdb"}},
        {"source_database_id is not null", {}},
        {"source_database_id = null or not (source_database_id = 1)", {}}, // unknown is not true
        {"name not in ('master', null)", {}},                              // NOT IN with a NULL: unknown
        {"database_id in (1, null)", {"master"}},
        {"database_id >= 2 and case when name like 't%' then 1 else 0 end = 1", {"tempdb"}},
        {"exists (select 1 from sys.databases where name = 'none') or name = 'tempdb'", {"tempdb"}},
        {"not exists (select 1 from sys.databases where name = 'none') and name = 'model'", {"model"}},
        {"2147483648 > 2147483647 and -5 < 3 and name = 'master'", {"master"}}, // numbers by value
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namesWhere(c.condition), c.names) << c.condition;
    }
}

TEST_F(SelectTest, TopCaseAndOrderByOverSeveralKeys) {
    // IsSystem is 1 for each of the four databases, so the first key ties and the second, column 1
    // by its position, decides: tempdb, msdb, model, master. TOP cuts after the sort, so master
    // falls away, and with it the one row whose Tag would be 'M'.
    const BatchResponse r =
        run(u"select top (3) name, case when name in ('master', 'model', 'msdb', 'tempdb') then 1 else 0 end "
            u"as IsSystem, case name when 'master' then 'M' end as Tag from sys.databases order by IsSystem "
            u"desc, 1 desc");
    ASSERT_FALSE(r.hadError) << ::testing::PrintToString(describe(r));
    EXPECT_EQ(rowsOf(r), (std::vector<std::vector<std::string>>{
                             {"tempdb", "1", "NULL"}, {"msdb", "1", "NULL"}, {"model", "1", "NULL"}}));
    const RowSet* rows = firstRows(r);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->columns[1].type, SqlType::Int);
    EXPECT_FALSE(rows->columns[1].nullable); // every branch has a value
    EXPECT_EQ(rows->columns[2].type, SqlType::VarChar);
    EXPECT_TRUE(rows->columns[2].nullable); // no ELSE
    EXPECT_EQ(rowsOf(run(u"select top 0 name from sys.databases")).size(), 0U);
    EXPECT_EQ(rowsOf(run(u"select top 2 name from sys.databases order by name")),
              (std::vector<std::vector<std::string>>{{"master"}, {"model"}}));
}

TEST_F(SelectTest, IntegerLiteralsAreIntThenNumeric) {
    // The sign counts when a literal gets its type: 2147483648 is one past the int maximum and
    // becomes Numeric, while -2147483648 is the int minimum and stays Int. The last value would
    // fit in 64 bits, yet it is Numeric too: there is no bigint step in between.
    const BatchResponse r = run(u"select 2147483647, -2147483648, 2147483648, -9223372036854775808");
    const RowSet* rows = firstRows(r);
    ASSERT_NE(rows, nullptr);
    const std::vector<SqlType> types = {SqlType::Int, SqlType::Int, SqlType::Numeric, SqlType::Numeric};
    // The list of types bounds the index into the columns, so it must not grow longer than the
    // select list above.
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(rows->columns[i].type, types[i]) << i;
    }
    EXPECT_EQ(rowsOf(r).at(0),
              (std::vector<std::string>{"2147483647", "-2147483648", "2147483648", "-9223372036854775808"}));
}

TEST_F(SelectTest, TransactionBatchesOfOlderDriversRollBackAndBeginAgain) {
    // The IF governs just the one statement after it, ROLLBACK; BEGIN TRANSACTION runs either way,
    // though nothing separates the two. From a count of 0 the batch gives 1, and from 1 it goes
    // through 0 back to 1. Were the ROLLBACK skipped, the second run would nest and leave 2.
    const std::u16string restart = u"IF @@TRANCOUNT > 0 ROLLBACK BEGIN TRANSACTION";
    const std::u16string commit = u"IF @@TRANCOUNT > 0 COMMIT TRAN";
    EXPECT_EQ(runText(commit), std::vector<std::string>{}); // nothing open: nothing to commit
    EXPECT_EQ(main_->tranCount, 0);
    EXPECT_FALSE(run(restart).hadError);
    EXPECT_EQ(main_->tranCount, 1);
    EXPECT_FALSE(run(restart).hadError); // rolled back, begun again
    EXPECT_EQ(main_->tranCount, 1);
    EXPECT_FALSE(run(commit).hadError);
    EXPECT_EQ(main_->tranCount, 0);
    // A second commit finds the count at 0, so the IF skips it and no error for a COMMIT without a
    // transaction arises.
    EXPECT_FALSE(run(commit).hadError);
    EXPECT_EQ(main_->tranCount, 0);
}

TEST_F(SelectTest, BlocksRunWholeOnTheirSideOfTheCondition) {
    EXPECT_EQ(runText(u"if @@trancount = 0 begin select 1 as a; select 2 as b end else select 3 as c"),
              (std::vector<std::string>{"rows a x1", "rows b x1"}));
    // The condition is false, so the ELSE block gives c. The select of d stands after that block's
    // END, belongs to neither side and runs in any case.
    EXPECT_EQ(
        runText(u"if @@trancount <> 0 begin select 1 as a end else begin select 3 as c end select 4 as d"),
        (std::vector<std::string>{"rows c x1", "rows d x1"}));
    // A query inside a condition that cannot run stops the batch, as its error does in SQL Server.
    EXPECT_EQ(runText(u"if exists(select 1 from sys.nothing) select 1 as a\nselect 2 as b"),
              (std::vector<std::string>{"E208/16/1 L1 : Invalid object name 'sys.nothing'."}));
}

// Tools read the version, level and edition out of @@VERSION; they must agree with the
// properties (and the LOGINACK, 16.0.1000).
TEST_F(SelectTest, VersionIsSqlServer2022sTextAndAgreesWithTheProperties) {
    const auto row = rowsOf(run(u"select @@VERSION, serverproperty('ProductVersion'), "
                                u"serverproperty('ProductLevel'), serverproperty('Edition')"))
                         .at(0);
    // regex_match needs the whole text to fit, so the blanks before the line breaks and the tabs
    // after them count as well. Group 1 is the level in brackets, group 2 the four-part version
    // and group 3 the edition before " on Linux".
    const std::regex shape(
        "Microsoft SQL Server 2022 \\(([A-Z0-9]+)\\) - (16\\.0\\.1000\\.[0-9]+) \\(X64\\) \n"
        "\t[A-Z][a-z]{2} [ 0-9][0-9] 2022 [0-9]{2}:[0-9]{2}:[0-9]{2} \n"
        "\tCopyright \\(C\\) 2022 Microsoft Corporation\n"
        "\t(.+) on Linux \\(.+\\) <X64>");
    // The match keeps iterators into row.at(0) and no copy of the text, so row has to outlive it.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(row.at(0), m, shape)) << row.at(0);
    EXPECT_EQ(m[1].str(), row.at(2));
    EXPECT_EQ(m[2].str(), row.at(1));
    EXPECT_EQ(m[3].str(), row.at(3));
    EXPECT_EQ(row.at(3), "Developer Edition (64-bit)");
}

} // namespace
} // namespace korvane::devserver::testing
