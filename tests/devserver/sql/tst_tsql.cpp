// The T-SQL subset as tables: accepted batches and the tree they give (rendered as a
// compact text), rejected batches and the error SQL Server reports for them.
#include "sql/parser.h"
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace korvane::tsql {
namespace {

std::string u8(const std::u16string& s) {
    return text::toUtf8(s);
}

std::string render(const SelectStmt& s);

std::string renderAll(const std::vector<Expr>& list, size_t from, const char* separator);

std::string render(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Column:
        return std::string(e.column == Column::Name ? "name" : "filename") + "<" + u8(e.text) + ">";
    case Expr::Kind::VarChar:
        return "'" + u8(e.text) + "'";
    case Expr::Kind::NVarChar:
        return "N'" + u8(e.text) + "'";
    case Expr::Kind::Number:
        return u8(e.text);
    case Expr::Kind::Null:
        return "NULL";
    case Expr::Kind::Default:
        return "DEFAULT";
    case Expr::Kind::Word:
        return "word:" + u8(e.text);
    case Expr::Kind::SystemVariable:
        return u8(e.text);
    case Expr::Kind::Function:
        return u8(e.text) + "()";
    case Expr::Kind::Variable:
        return u8(e.text);
    case Expr::Kind::CountStar:
        return "count(*)";
    case Expr::Kind::Case: {
        std::string out = "case";
        size_t i = 0;
        if (e.caseOperand) {
            out += " " + render(e.args[i++]);
        }
        const size_t pairsEnd = e.args.size() - (e.caseElse ? 1 : 0);
        for (; i < pairsEnd; i += 2) {
            out += " when " + render(e.args[i]) + " then " + render(e.args[i + 1]);
        }
        if (e.caseElse) {
            out += " else " + render(e.args.back());
        }
        return out + " end";
    }
    case Expr::Kind::Compare:
        return render(e.args[0]) + u8(e.text) + render(e.args[1]);
    case Expr::Kind::And:
        return renderAll(e.args, 0, " and ");
    case Expr::Kind::Or:
        return "(" + renderAll(e.args, 0, " or ") + ")";
    case Expr::Kind::Not:
        return e.args[0].kind == Expr::Kind::Exists ? "not " + render(e.args[0])
                                                    : "not(" + render(e.args[0]) + ")";
    case Expr::Kind::In:
        return render(e.args[0]) + " in(" + renderAll(e.args, 1, ",") + ")";
    case Expr::Kind::Like:
        return render(e.args[0]) + " like " + render(e.args[1]) +
               (e.args.size() > 2 ? " escape " + render(e.args[2]) : "");
    case Expr::Kind::IsNull:
        return render(e.args[0]) + " is null";
    case Expr::Kind::Exists:
        return "exists(" + render(*e.query) + ")";
    }
    return "?";
}

std::string renderAll(const std::vector<Expr>& list, size_t from, const char* separator) {
    std::string out;
    for (size_t i = from; i < list.size(); ++i) {
        out += (i > from ? separator : "") + render(list[i]);
    }
    return out;
}

std::string render(const SelectStmt& s) {
    std::string out = "select ";
    if (s.top) {
        out += "top " + render(*s.top) + " ";
    }
    for (size_t i = 0; i < s.items.size(); ++i) {
        out += (i ? "," : "") + render(s.items[i].expr) + " as [" + u8(s.items[i].columnName) + "]";
    }
    if (s.from) {
        out += " from " + u8(s.from->written()) + (s.fromSysdatabases ? "" : "(unknown)");
    }
    if (s.where) {
        out += " where " + render(*s.where);
    }
    for (size_t i = 0; i < s.orderBy.size(); ++i) {
        out += (i == 0 ? " order " : ", ") + render(s.orderBy[i].expr) +
               (s.orderBy[i].descending ? " desc" : " asc");
    }
    return out;
}

std::string render(const Statement& st) {
    std::string out = "L" + std::to_string(st.line) + ":";
    if (const auto* s = std::get_if<SelectStmt>(&st.node)) {
        return out + render(*s);
    }
    if (const auto* i = std::get_if<IfStmt>(&st.node)) {
        out += "if " + render(i->condition) + " " + render(*i->then);
        if (i->otherwise) {
            out += " else " + render(*i->otherwise);
        }
        return out;
    }
    if (const auto* e = std::get_if<ExecStmt>(&st.node)) {
        out += "exec " + u8(e->procedure.written()) + "(";
        for (size_t k = 0; k < e->args.size(); ++k) {
            out += (k ? "," : "") + (e->args[k].name.empty() ? "" : u8(e->args[k].name) + "=") +
                   render(e->args[k].value);
        }
        return out + ")";
    }
    if (const auto* u = std::get_if<UseStmt>(&st.node)) {
        return out + "use " + u8(u->database);
    }
    if (const auto* a = std::get_if<AlterDatabaseStmt>(&st.node)) {
        static const char* const kEnds[] = {"", " with rollback immediate", " with no_wait"};
        return out + "alter [" + u8(a->database) + "] " + u8(a->option) +
               kEnds[static_cast<int>(a->termination)];
    }
    if (const auto* k = std::get_if<KillStmt>(&st.node)) {
        return out + "kill " + render(k->spid);
    }
    if (const auto* d = std::get_if<DbccStmt>(&st.node)) {
        out += "dbcc " + u8(d->command) + "(";
        for (size_t i = 0; i < d->args.size(); ++i) {
            out += (i ? "," : "") + render(d->args[i]);
        }
        return out + ")" + (d->noInfoMessages ? " no_infomsgs" : "");
    }
    if (const auto* c = std::get_if<CreateDatabaseStmt>(&st.node)) {
        out += "create [" + u8(c->database) + "] on";
        for (const Expr& f : c->dataFiles) {
            out += " " + render(f);
        }
        out += " log on";
        for (const Expr& f : c->logFiles) {
            out += " " + render(f);
        }
        return out + (c->rebuildLog ? " for attach_rebuild_log" : " for attach");
    }
    if (const auto* b = std::get_if<BlockStmt>(&st.node)) {
        out += "begin";
        for (const Statement& inner : b->statements) {
            out += " " + render(inner) + ";";
        }
        return out + " end";
    }
    if (const auto* t = std::get_if<TransactionStmt>(&st.node)) {
        static const char* const kKinds[] = {"begin tran", "commit", "rollback", "save tran"};
        return out + kKinds[static_cast<int>(t->kind)] + (t->name.empty() ? "" : " " + u8(t->name));
    }
    const auto& set = std::get<SetStmt>(st.node);
    return out + "set " + u8(set.option) + "=" + u8(set.value);
}

std::string render(const Batch& b) {
    std::string out;
    for (const Statement& s : b.statements) {
        out += (out.empty() ? "" : " | ") + render(s);
    }
    return out;
}

struct Accepted {
    const char* name;
    std::u16string sql;
    std::string tree;
};

void PrintTo(const Accepted& a, std::ostream* os) {
    *os << a.name;
}

class AcceptedBatch : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedBatch, ParsesToTree) {
    const ParseResult r = parseBatch(GetParam().sql);
    ASSERT_TRUE(r.ok()) << u8(r.errors.front().text);
    EXPECT_EQ(render(r.batch), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Subset, AcceptedBatch,
    ::testing::Values(
        Accepted{
            "others_in_the_database",
            u"select count(*) from sys.dm_exec_sessions where database_id = db_id(N'O''Brien') and "
            u"session_id "
            u"<> @@SPID",
            "L1:select count(*) as [] from sys.dm_exec_sessions(unknown) where name<database_id>=db_id() and "
            "name<session_id><>@@SPID"},
        Accepted{"single_user_and_back",
                 u"ALTER DATABASE [Odd]]Name] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; alter database x set "
                 u"multi_user",
                 "L1:alter [Odd]Name] SINGLE_USER with rollback immediate | L1:alter [x] MULTI_USER"},
        Accepted{"check_primary_file_and_kill", u"DBCC CHECKPRIMARYFILE(N'D:\\Data\\S.mdf', 3)\nKILL 53",
                 "L1:dbcc checkprimaryfile(N'D:\\Data\\S.mdf',3) | L2:kill 53"},
        Accepted{"create_database_for_attach",
                 u"CREATE DATABASE [S] ON (FILENAME = N'a.mdf'), (NAME = S_2, FILENAME = 'a_2.ndf') LOG ON "
                 u"(FILENAME = 'a.ldf') FOR ATTACH_REBUILD_LOG",
                 "L1:create [S] on N'a.mdf' 'a_2.ndf' log on 'a.ldf' for attach_rebuild_log"},
        Accepted{"list_query", u"select name,FileName from sysdatabases order by name",
                 "L1:select name<name> as [name],filename<FileName> as [FileName] from sysdatabases order "
                 "name<name> asc"},
        Accepted{
            "guarded_attach_two_files",
            u"If Not(exists(Select name from sysdatabases where name='Sales')) EXEC sp_attach_db @dbname = "
            u"'Sales',@filename1 = 'C:\\Data\\Sales.mdf',@filename2 = 'C:\\Data\\Sales_log.ldf'",
            "L1:if not exists(select name<name> as [name] from sysdatabases where name<name>='Sales') "
            "L1:exec "
            "sp_attach_db(@dbname='Sales',@filename1='C:\\Data\\Sales.mdf',@filename2='C:\\Data\\Sales_log."
            "ldf')"},
        Accepted{
            "guarded_attach_single_file",
            u"If Not(exists(Select name from sysdatabases where name='Sales')) EXEC sp_attach_single_file_db "
            u"@dbname = 'Sales',@physname = 'C:\\Data\\Sales.mdf'",
            "L1:if not exists(select name<name> as [name] from sysdatabases where name<name>='Sales') "
            "L1:exec sp_attach_single_file_db(@dbname='Sales',@physname='C:\\Data\\Sales.mdf')"},
        Accepted{"detach", u"EXEC sp_detach_db 'Sales'", "L1:exec sp_detach_db('Sales')"},
        Accepted{"detach_doubled_quote", u"EXEC sp_detach_db 'O''Neil'", "L1:exec sp_detach_db('O'Neil')"},
        Accepted{"keywords_any_case_columns_as_written",
                 u"SeLeCt NAME, filename FROM SysDatabases ORDER BY Name DESC",
                 "L1:select name<NAME> as [NAME],filename<filename> as [filename] from SysDatabases order "
                 "name<Name> desc"},
        Accepted{"qualified_master_dot_dot", u"select name from master..sysdatabases",
                 "L1:select name<name> as [name] from master..sysdatabases"},
        Accepted{"qualified_three_part", u"select name from master.dbo.sysdatabases",
                 "L1:select name<name> as [name] from master.dbo.sysdatabases"},
        Accepted{"qualified_dbo", u"select name from dbo.sysdatabases",
                 "L1:select name<name> as [name] from dbo.sysdatabases"},
        Accepted{
            "bracketed_and_quoted_names", u"select [name], \"filename\" from [master].[dbo].[sysdatabases]",
            "L1:select name<name> as [name],filename<filename> as [filename] from master.dbo.sysdatabases"},
        Accepted{"nstring_and_where_literal_first", u"select name from sysdatabases where N'Ünï' = name",
                 "L1:select name<name> as [name] from sysdatabases where N'Ünï'=name<name>"},
        Accepted{
            "if_spaced_not_exists",
            u"if not exists (select * from sysdatabases where name = 'x') exec sp_detach_db 'y'",
            "L1:if not exists(select name<name> as [name],filename<filename> as [filename] from sysdatabases "
            "where name<name>='x') L1:exec sp_detach_db('y')"},
        Accepted{"if_exists_else",
                 u"if exists(select 1 from sysdatabases) select @@spid else select db_name()",
                 "L1:if exists(select 1 as [] from sysdatabases) L1:select @@spid as [] else L1:select "
                 "db_name() as []"},
        Accepted{"if_double_negation_in_parentheses",
                 u"if (not (not exists(select name from sysdatabases))) use master",
                 "L1:if exists(select name<name> as [name] from sysdatabases) L1:use master"},
        Accepted{"exec_qualified_positional", u"execute master.dbo.sp_attach_db N'S', N'/d/s.mdf'",
                 "L1:exec master.dbo.sp_attach_db(N'S',N'/d/s.mdf')"},
        Accepted{"exec_bare_word_and_default", u"exec sp_detach_db Sales, default",
                 "L1:exec sp_detach_db(word:Sales,DEFAULT)"},
        Accepted{"proc_without_exec_first_in_batch", u"sp_detach_db 'Sales'",
                 "L1:exec sp_detach_db('Sales')"},
        Accepted{
            "several_statements_lines_comments",
            u"-- list\nselect name from sysdatabases;\n/* a /* nested */ comment */ use [Sales]\n\nselect "
            u"@@version v",
            "L2:select name<name> as [name] from sysdatabases | L3:use Sales | L5:select @@version as [v]"},
        Accepted{"aliases", u"select name as [Database], filename 'File' from sysdatabases",
                 "L1:select name<name> as [Database],filename<filename> as [File] from sysdatabases"},
        Accepted{
            "tedious_initial_sql",
            u"set ansi_nulls on\nset ansi_null_dflt_on on\nset ansi_padding on\nset ansi_warnings on\n"
            u"set arithabort on\nset concat_null_yields_null on\nset datefirst 7\nset dateformat mdy\n"
            u"set implicit_transactions off\nset language us_english\nset numeric_roundabort off\n"
            u"set quoted_identifier on\nset textsize 2147483647\nset transaction isolation level read "
            u"committed\n"
            u"set xact_abort off",
            "L1:set ansi_nulls=on | L2:set ansi_null_dflt_on=on | L3:set ansi_padding=on | L4:set "
            "ansi_warnings=on | "
            "L5:set arithabort=on | L6:set concat_null_yields_null=on | L7:set datefirst=7 | L8:set "
            "dateformat=mdy | "
            "L9:set implicit_transactions=off | L10:set language=us_english | L11:set numeric_roundabort=off "
            "| "
            "L12:set quoted_identifier=on | L13:set textsize=2147483647 | L14:set transaction=committed | "
            "L15:set xact_abort=off"},
        Accepted{"set_then_select_one_line", u"set nocount on; select @@servername",
                 "L1:set nocount=on | L1:select @@servername as []"},
        Accepted{"doubled_closing_bracket", u"use [a]]b];use \"c\"\"d\"", "L1:use a]b | L1:use c\"d"},
        Accepted{"empty_batch_only_comments", u"  -- nothing\n/* here */ ;; ", ""},
        // Drivers end and restart a transaction at TDS 7.1 with these batches.
        Accepted{"rollback_and_begin_again_when_open",
                 u"IF @@TRANCOUNT > 0 ROLLBACK BEGIN TRANSACTION\nIF @@TRANCOUNT > 0 COMMIT TRAN",
                 "L1:if @@TRANCOUNT>0 L1:rollback | L1:begin tran | L2:if @@TRANCOUNT>0 L2:commit"},
        Accepted{"if_else_blocks",
                 u"if @@trancount = 0 begin begin tran t1; select 1 end else begin commit work end",
                 "L1:if @@trancount=0 L1:begin L1:begin tran t1; L1:select 1 as [];"
                 " end else L1:begin L1:commit; end"},
        Accepted{"and_binds_before_or_not_before_and",
                 u"select name from sys.databases where not name = 'a' and database_id > 4 or name like "
                 u"'S[a-c]%!_' escape '!'",
                 "L1:select name<name> as [name] from sys.databases(unknown) where (not(name<name>='a') and "
                 "name<database_id>>4 or name<name> like 'S[a-c]%!_' escape '!')"},
        Accepted{
            "in_not_in_is_not_null",
            u"select name from sys.databases where database_id in (1, 2) and name not in (N'x') and "
            u"source_database_id is not null",
            "L1:select name<name> as [name] from sys.databases(unknown) where name<database_id> in(1,2) and "
            "not(name<name> in(N'x')) and not(name<source_database_id> is null)"},
        Accepted{
            "every_comparison_operator",
            u"if 1 < 2 and 1 <= 2 and 2 > 1 and 2 >= 1 and 1 != 2 and 1 <> 2 and 1 !< 0 and 0 !> 1 use x",
            "L1:if 1<2 and 1<=2 and 2>1 and 2>=1 and 1<>2 and 1<>2 and 1>=0 and 0<=1 L1:use x"},
        Accepted{"bracketed_scalar_or_condition",
                 u"if (@@trancount) = 0 and ((1 <> 2) or (not exists(select 1))) use x",
                 "L1:if @@trancount=0 and (1<>2 or not exists(select 1 as [])) L1:use x"},
        Accepted{
            "case_simple_and_searched_in_select",
            u"select case name when 'master' then 1 else 0 end as m, case when database_id > 4 then 'user' "
            u"end from sys.databases",
            "L1:select case name<name> when 'master' then 1 else 0 end as [m],case when "
            "name<database_id>>4 then 'user' end as [] from sys.databases(unknown)"},
        Accepted{
            "top_and_order_by_alias_position_and_columns",
            u"select top (2) name as n, database_id from sys.databases order by 2 desc, n, state_desc asc",
            "L1:select top 2 name<name> as [n],name<database_id> as [database_id] from "
            "sys.databases(unknown) order name<database_id> desc, name<name> asc, name<state_desc> asc"},
        // The database list a client library builds: system databases last, by name.
        Accepted{
            "database_list_of_a_client_library",
            u"SELECT name, CASE WHEN name IN ('master', 'model', 'msdb', 'tempdb') THEN 1 ELSE 0 END AS "
            u"IsSystem FROM sys.databases WHERE state = 0 ORDER BY IsSystem, name",
            "L1:select name<name> as [name],case when name<name> in('master','model','msdb','tempdb') then 1 "
            "else 0 end as [IsSystem] from sys.databases(unknown) where name<state>=0 order case when "
            "name<name> in('master','model','msdb','tempdb') then 1 else 0 end asc, name<name> asc"},
        Accepted{"varchar_literal_squeezed_to_1252", u"exec sp_detach_db 'Ωmega€😀', N'Ωmega😀'",
                 "L1:exec sp_detach_db('?mega€?',N'Ωmega😀')"}),
    [](const auto& row) { return std::string(row.param.name); });

struct Rejected {
    const char* name;
    std::u16string sql;
    int number;
    int severity;
    int state;
    int line;
    std::u16string text;
};

void PrintTo(const Rejected& r, std::ostream* os) {
    *os << r.name;
}

class RejectedBatch : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedBatch, ReportsTheServersError) {
    const Rejected& c = GetParam();
    const ParseResult r = parseBatch(c.sql);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.batch.statements.empty());
    const SqlError& e = r.errors.front();
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(e.severity, c.severity);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(u8(e.text), u8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Subset, RejectedBatch,
    ::testing::Values(
        Rejected{"create_database_not_for_attach", u"CREATE DATABASE S ON (FILENAME = 'a.mdf')", 102, 15, 1,
                 1, u"Incorrect syntax near ')'."},
        Rejected{"alter_database_other_option", u"ALTER DATABASE S SET OFFLINE", 102, 15, 1, 1,
                 u"Incorrect syntax near 'OFFLINE'."},
        Rejected{"kill_without_a_number", u"KILL", 156, 15, 1, 1,
                 u"Incorrect syntax near the keyword 'KILL'."},
        Rejected{"stray_word", u"select name from sysdatabases\nfoo bar", 102, 15, 1, 2,
                 u"Incorrect syntax near 'foo'."},
        Rejected{"keyword_where_name_expected", u"select from sysdatabases", 156, 15, 1, 1,
                 u"Incorrect syntax near the keyword 'from'."},
        Rejected{"ends_after_keyword", u"select name\nfrom", 156, 15, 1, 2,
                 u"Incorrect syntax near the keyword 'from'."},
        Rejected{"missing_closing_bracket_of_guard",
                 u"If Not(exists(Select name from sysdatabases where name='S') EXEC sp_detach_db 'S'", 156,
                 15, 1, 1, u"Incorrect syntax near the keyword 'EXEC'."},
        Rejected{"unclosed_quote", u"exec sp_detach_db 'Sal", 105, 15, 1, 1,
                 u"Unclosed quotation mark after the character string 'Sal'."},
        Rejected{"unclosed_bracket", u"use [Sales", 105, 15, 1, 1,
                 u"Unclosed quotation mark after the character string 'Sales'."},
        Rejected{"unclosed_comment", u"select 1\n/* open", 113, 15, 1, 2, u"Missing end comment mark '*/'."},
        Rejected{"unknown_column", u"select name, owner from sysdatabases", 207, 16, 1, 1,
                 u"Invalid column name 'owner'."},
        Rejected{"unknown_order_column", u"select name from sysdatabases\norder by created", 207, 16, 1, 2,
                 u"Invalid column name 'created'."},
        Rejected{"column_without_from", u"select name", 207, 16, 1, 1, u"Invalid column name 'name'."},
        Rejected{"undeclared_variable", u"select name from sysdatabases where name = @db", 137, 15, 2, 1,
                 u"Must declare the scalar variable \"@db\"."},
        Rejected{"undeclared_variable_argument", u"exec sp_detach_db @dbname = @x", 137, 15, 2, 1,
                 u"Must declare the scalar variable \"@x\"."},
        Rejected{"set_variable", u"set @x = 1", 137, 15, 2, 1, u"Must declare the scalar variable \"@x\"."},
        Rejected{"unknown_global", u"select @@foo", 137, 15, 2, 1,
                 u"Must declare the scalar variable \"@@foo\"."},
        Rejected{"unknown_function", u"select owner_name()", 195, 15, 10, 1,
                 u"'owner_name' is not a recognized built-in function name."},
        Rejected{"identifier_too_long", u"use [" + std::u16string(129, u'a') + u"]", 103, 15, 4, 1,
                 u"The identifier that starts with '" + std::u16string(128, u'a') +
                     u"' is too long. Maximum length is 128."},
        Rejected{"set_without_value", u"set nocount", 102, 15, 1, 1, u"Incorrect syntax near 'nocount'."},
        Rejected{
            "order_by_position_beyond_the_list", u"select name from sys.databases order by 2", 108, 15, 1, 1,
            u"The ORDER BY position number 2 is out of range of the number of items in the select list."},
        Rejected{"column_in_an_if_condition", u"if name = 'x' select 1", 207, 16, 1, 1,
                 u"Invalid column name 'name'."},
        Rejected{"case_without_when", u"select case name end", 156, 15, 1, 1,
                 u"Incorrect syntax near the keyword 'end'."},
        Rejected{"block_without_end", u"begin\nselect 1", 102, 15, 1, 2, u"Incorrect syntax near '1'."},
        Rejected{"condition_bracket_left_open", u"if (1 = 1 or (2 = 2) select 1", 156, 15, 1, 1,
                 u"Incorrect syntax near the keyword 'select'."},
        Rejected{"error_in_later_statement_stops_all",
                 u"exec sp_detach_db 'a'\nselect name from sysdatabases where", 156, 15, 1, 2,
                 u"Incorrect syntax near the keyword 'where'."}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace korvane::tsql
