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
};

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
    };
    Kind kind = Kind::Null;
    std::u16string text;          // as written for names; the value for literals
    Column column = Column::Name; // sysdatabases' name / filename
    int columnIndex = -1;         // Column: index into the table's columns (tableColumns)
    std::vector<Expr> args;       // Function: its arguments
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

struct SelectStmt {
    std::vector<SelectItem> items;
    std::optional<ObjectName> from;
    bool fromSysdatabases = false;              // the FROM names sysdatabases (its database checked when run)
    Table table = Table::None;                  // the view the FROM names (checked when compiled)
    std::optional<std::pair<Expr, Expr>> where; // left = right
    std::optional<Expr> orderBy;                // a Column expression
    bool descending = false;
    int line = 1;
};

struct Statement;

struct IfStmt {
    bool negated = false; // IF NOT EXISTS
    SelectStmt query;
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

struct Statement {
    std::variant<SelectStmt, IfStmt, ExecStmt, UseStmt, SetStmt, TransactionStmt> node;
    int line = 1;
};

struct Batch {
    std::vector<Statement> statements;
};

} // namespace korvane::tsql
