// The syntax tree of one batch of the T-SQL subset. Names keep the spelling the client
// wrote (column names come back as written); literals hold their final text (a varchar
// literal already squeezed through code page 1252).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane::tsql {

enum class Column { Name, FileName };

// The catalog views a FROM may name.
enum class Table {
    None,
    SysDatabases, // sysdatabases / sys.sysdatabases
    Databases,    // sys.databases
    MasterFiles,  // sys.master_files
    ExecSessions, // sys.dm_exec_sessions
    HostInfo,     // sys.dm_os_host_info
    // Table-valued functions: the FROM gives their arguments.
    FileExists,          // sys.dm_os_file_exists(path)
    EnumerateFilesystem, // sys.dm_os_enumerate_filesystem(folder, pattern)
};

struct SelectStmt;

struct Expr {
    enum class Kind {
        Column,         // name / filename of sysdatabases
        VarChar,        // 'text'
        NVarChar,       // N'text'
        Number,         // 12
        Null,           // NULL
        Default,        // DEFAULT as a procedure argument
        Word,           // a bare word as a procedure argument: EXEC sp_detach_db Sales
        SystemVariable, // @@version, @@spid, @@servername
        Function,       // db_name(), serverproperty('Edition')
        Variable,       // @x: a parameter of sp_executesql / sp_prepare, else undeclared
        CountStar,      // count(*): the number of rows the WHERE keeps
        Case,           // CASE [operand] WHEN .. THEN .. [ELSE ..] END
        // Conditions (true, false or unknown), where a WHERE, an IF or a WHEN wants one:
        Compare, // args[0] <text> args[1]; text is =, <>, <, >, <=, >= (!= is <>)
        And,     // every one of args
        Or,      // any one of args
        Not,     // args[0]
        In,      // args[0] IN (args[1], ...)
        Like,    // args[0] LIKE args[1] [ESCAPE args[2]]
        IsNull,  // args[0] IS NULL
        Exists,  // EXISTS (query)
    };
    Kind kind = Kind::Null;
    std::u16string text;          // as written for names; the value for literals; Compare's operator
    Column column = Column::Name; // sysdatabases' name / filename
    int columnIndex = -1;         // Column: index into the table's columns (tableColumns)
    std::vector<Expr> args;       // Function: its arguments; the operands of the other kinds
    // Case: args are [operand] then WHEN/THEN pairs then [ELSE]; these say which are there.
    bool caseOperand = false;
    bool caseElse = false;
    std::shared_ptr<SelectStmt> query; // Exists: the query it tests
    int line = 1;
};

struct SelectItem {
    Expr expr;
    std::u16string columnName; // the alias, or the column as written, or empty
};

// A possibly qualified object name: parts as written, an omitted part is empty
// (master..sysdatabases has parts {master, "", sysdatabases}).
struct ObjectName {
    std::vector<std::u16string> parts;
    int line = 1;

    std::u16string written() const; // parts joined with '.'
    const std::u16string& object() const { return parts.back(); }
};

// One key of ORDER BY: a column, an alias or position of the select list, or an expression.
struct OrderItem {
    Expr expr;
    bool descending = false;
};

struct SelectStmt {
    std::vector<SelectItem> items;
    std::optional<ObjectName> from;
    std::optional<std::vector<Expr>> fromArgs; // FROM names a table-valued function: its arguments
    bool fromSysdatabases = false;             // the FROM names sysdatabases (its database checked when run)
    Table table = Table::None;                 // the view the FROM names (checked when compiled)
    std::optional<Expr> top;                   // TOP n / TOP (n)
    std::optional<Expr> where;                 // a condition
    std::vector<OrderItem> orderBy;            // the keys, first to last
    int line = 1;
};

struct Statement;

struct IfStmt {
    Expr condition; // IF NOT EXISTS (...), IF @@TRANCOUNT > 0, ...
    std::unique_ptr<Statement> then;
    std::unique_ptr<Statement> otherwise; // ELSE, may be null
};

struct ExecArg {
    std::u16string name; // "@dbname" as written, empty when positional
    Expr value;
};

struct ExecStmt {
    ObjectName procedure;
    std::vector<ExecArg> args;
};

struct UseStmt {
    std::u16string database;
};

struct SetStmt {
    std::u16string option;               // first word, lower case: language, textsize, transaction, ...
    std::u16string value;                // last word as written: us_english, 2147483647, committed
    std::vector<std::u16string> options; // SET a, b ON: the first word of each, lower case
    std::vector<std::u16string> words;   // every word, lower case (transaction isolation level ...)
    std::u16string variable;             // SET @x = value: the variable (then option is empty)
    std::optional<Expr> assigned;        // and its value
};

// BEGIN TRAN[SACTION] [name], COMMIT [TRAN[SACTION] | WORK] [name], ROLLBACK ..., SAVE TRAN name.
struct TransactionStmt {
    enum class Kind { Begin, Commit, Rollback, Save };
    Kind kind = Kind::Begin;
    std::u16string name;
};

// ALTER DATABASE name SET SINGLE_USER | MULTI_USER [WITH ROLLBACK IMMEDIATE | NO_WAIT].
struct AlterDatabaseStmt {
    std::u16string database;
    std::u16string option; // upper case as SQL Server names it: SINGLE_USER, MULTI_USER
    enum class Termination { None, RollbackImmediate, NoWait };
    Termination termination = Termination::None;
};

// KILL spid.
struct KillStmt {
    Expr spid;
};

// DBCC COMMAND(arg, ...) [WITH NO_INFOMSGS].
struct DbccStmt {
    std::u16string command; // lower case
    std::vector<Expr> args;
    bool noInfoMessages = false;
};

// CREATE DATABASE name ON (FILENAME = 'p'), ... [LOG ON (FILENAME = 'p'), ...]
// FOR ATTACH | FOR ATTACH_REBUILD_LOG.
struct CreateDatabaseStmt {
    std::u16string database;
    std::vector<Expr> dataFiles; // the FILENAME of each, in order
    std::vector<Expr> logFiles;
    bool rebuildLog = false;
};

// BEGIN statement ... END: one statement where IF and ELSE take one.
struct BlockStmt {
    std::vector<Statement> statements;
};

struct Statement {
    std::variant<SelectStmt, IfStmt, ExecStmt, UseStmt, SetStmt, TransactionStmt, AlterDatabaseStmt, KillStmt,
                 DbccStmt, CreateDatabaseStmt, BlockStmt>
        node;
    int line = 1;
};

struct Batch {
    std::vector<Statement> statements;
};

} // namespace korvane::tsql
