// The checks of a parsed batch that SQL Server makes when it compiles it: names of views,
// columns, functions, @@ variables and SET options, variables declared, argument counts.
#include "sql/checker.h"

#include "sql/parser.h"

#include <cstdint>

namespace korvane::tsql {

namespace {

// --- Compile-time checks -------------------------------------------------------------

struct FunctionDef {
    // Spelled in lower case, because checkFunction lowers the name from the batch and compares it
    // exactly; an entry with a capital letter could not match.
    std::u16string_view name;
    // Both bounds are inclusive. When they are equal the error names one count, otherwise it names
    // the range.
    size_t minArgs;
    size_t maxArgs;
};

// The built-in functions of the subset and how many arguments each takes.
constexpr FunctionDef kFunctions[] = {
    {u"db_name", 0, 1},
    {u"db_id", 0, 1},
    {u"suser_sname", 0, 1},
    {u"suser_name", 0, 1},
    {u"user_name", 0, 1},
    {u"serverproperty", 1, 1},
    {u"databasepropertyex", 2, 2},
    {u"has_dbaccess", 1, 1},
    {u"has_perms_by_name", 3, 5},
};

// The @@ functions the subset knows (others are undeclared variables, as in SQL Server).
constexpr std::u16string_view kSystemVariables[] = {
    u"@@version",          u"@@spid",     u"@@servername", u"@@servicename",
    u"@@language",         u"@@langid",   u"@@trancount",  u"@@max_precision",
    u"@@microsoftversion", u"@@options",  u"@@datefirst",  u"@@lock_timeout",
    u"@@textsize",         u"@@rowcount", u"@@error",      u"@@identity",
};

// SET options SQL Server knows; any other first word is 195.
constexpr std::u16string_view kSetOptions[] = {
    u"ansi_nulls",
    u"ansi_warnings",
    u"ansi_padding",
    u"ansi_null_dflt_on",
    u"ansi_null_dflt_off",
    u"ansi_defaults",
    u"concat_null_yields_null",
    u"quoted_identifier",
    u"arithabort",
    u"arithignore",
    u"numeric_roundabort",
    u"textsize",
    u"implicit_transactions",
    u"transaction",
    u"nocount",
    u"xact_abort",
    u"lock_timeout",
    u"dateformat",
    u"datefirst",
    u"language",
    u"deadlock_priority",
    u"cursor_close_on_commit",
    u"rowcount",
    u"fmtonly",
    u"noexec",
    u"parseonly",
    u"no_browsetable",
    u"forceplan",
    u"showplan_xml",
    u"showplan_text",
    u"showplan_all",
    u"statistics",
    u"context_info",
    u"query_governor_cost_limit",
    u"remote_proc_transactions",
    u"offsets",
    u"identity_insert",
};

// Exact, case-sensitive comparison, so the caller passes the word already in the case the list
// uses: variables are lowered first, and SET options arrive in lower case from the tree.
template <typename List> bool listed(const List& list, std::u16string_view word) {
    for (const auto& w : list) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

// Walks the tree of a batch, keeping the first error and filling in what execution needs on the
// way: the table of a SELECT, column indexes, the expansion of "*" and resolved ORDER BY keys. The
// tree is therefore changed by the check.
class Checker {
  public:
    // Names are lowered once here, so that isDeclared can lower its argument and compare exactly:
    // @DbName declared matches @dbname used.
    explicit Checker(const std::vector<std::u16string>& declared) {
        for (const auto& d : declared) {
            declared_.push_back(toLowerAscii(d));
        }
    }

    // Empty means that nothing was found wrong so far; raise is what sets it.
    std::optional<SqlError> error;

    // The walk goes on after an error. Later errors are dropped by raise, so the result is the
    // first one met in walking order.
    void check(Batch& batch) {
        for (Statement& s : batch.statements) {
            checkStatement(s);
        }
    }

    // Recurses into IF branches and blocks. Kinds without a branch here, such as USE, transactions
    // and ALTER DATABASE, pass without a check.
    void checkStatement(Statement& s) {
        if (auto* select = std::get_if<SelectStmt>(&s.node)) {
            checkSelect(*select);
        } else if (auto* ifStmt = std::get_if<IfStmt>(&s.node)) {
            // No view is in reach of an IF condition, so a bare column name in it is an error. A
            // query inside EXISTS still finds its columns through its own FROM.
            checkExpr(ifStmt->condition, nullptr);
            checkStatement(*ifStmt->then);
            if (ifStmt->otherwise) {
                checkStatement(*ifStmt->otherwise);
            }
        } else if (auto* block = std::get_if<BlockStmt>(&s.node)) {
            for (Statement& inner : block->statements) {
                checkStatement(inner);
            }
        } else if (auto* exec = std::get_if<ExecStmt>(&s.node)) {
            for (ExecArg& arg : exec->args) {
                // A bare word as an argument has the kind Word, which checkExpr passes through its
                // default branch without an error; this is what lets EXEC sp_detach_db Sales
                // through.
                checkScalar(arg.value);
            }
        } else if (auto* kill = std::get_if<KillStmt>(&s.node)) {
            checkScalar(kill->spid);
        } else if (auto* dbcc = std::get_if<DbccStmt>(&s.node)) {
            for (Expr& arg : dbcc->args) {
                checkArgument(arg);
            }
        } else if (auto* create = std::get_if<CreateDatabaseStmt>(&s.node)) {
            // The list holds pointers so that the loop visits the file expressions in the tree
            // itself, not copies of the two vectors.
            for (auto* files : {&create->dataFiles, &create->logFiles}) {
                for (Expr& file : *files) {
                    checkArgument(file);
                }
            }
        } else if (auto* set = std::get_if<SetStmt>(&s.node)) {
            // With SET @x = value the option is empty, so the value is checked in place of a
            // lookup among the options.
            if (set->assigned) {
                checkScalar(*set->assigned);
            } else {
                // With SET a, b ON the options are looked up in order, so the first unknown one
                // gives the error, shown in upper case.
                for (const auto& option : set->options) {
                    if (!listed(kSetOptions, option)) {
                        raise(sqlError(Msg::UnknownSetOption, {toUpperAscii(option)}, s.line));
                    }
                }
            }
        }
    }

    // Keeps the first error and ignores later ones. The order in which checks run thus decides
    // what the client sees; moving a check can change the reported error.
    void raise(SqlError e) {
        if (!error) {
            error = std::move(e);
        }
    }

    // The message carries the name as written, while the lookup ignores ASCII case. checkBatch
    // calls this for the tokens too, not just the walk of the tree.
    void variable(const std::u16string& name, int line) {
        if (!isDeclared(name)) {
            raise(sqlError(Msg::UndeclaredVariable, {name}, line));
        }
    }

    bool isDeclared(const std::u16string& name) const { return listed(declared_, toLowerAscii(name)); }

    void checkScalar(Expr& e) { checkExpr(e, nullptr); }

    // An argument outside a select list: a bare name is no column there.
    void checkArgument(Expr& e) {
        // The parsed kind is Column for a bare name, which checkScalar would report as an invalid
        // column name; here it has to be a syntax error instead, so it is caught first.
        if (e.kind == Expr::Kind::Column) {
            raise(sqlError(Msg::IncorrectSyntaxNear, {e.text}, e.line));
            return;
        }
        checkScalar(e);
    }

    // An expression, and everything inside it; select: the query whose view gives its columns
    // (nullptr: none, as in an IF or a SET).
    void checkExpr(Expr& e, const SelectStmt* select) {
        switch (e.kind) {
        case Expr::Kind::Column:
            // Sets e.columnIndex when the name is found, which is why expressions are passed by
            // non-const reference throughout.
            checkColumn(e, select);
            return;
        case Expr::Kind::Variable:
            variable(e.text, e.line);
            return;
        case Expr::Kind::SystemVariable:
            if (!listed(kSystemVariables, toLowerAscii(e.text))) {
                raise(sqlError(Msg::UndeclaredVariable, {e.text}, e.line));
            }
            return;
        case Expr::Kind::Function:
            checkFunction(e, select);
            return;
        case Expr::Kind::Exists:
            // The inner query is checked as a SELECT of its own: its names are looked up in its
            // own view, not in the one passed down here.
            checkSelect(*e.query);
            return;
        default:
            // Literals have no args and pass. For conditions and CASE the args hold the operands
            // and branches, so this loop reaches them with the same view.
            for (Expr& arg : e.args) {
                checkExpr(arg, select);
            }
            return;
        }
    }

    void checkFunction(Expr& e, const SelectStmt* select) {
        const std::u16string lower = toLowerAscii(e.text);
        const FunctionDef* def = nullptr;
        // Names in the table are distinct, so at most one entry matches and running on to the end
        // does no harm.
        for (const FunctionDef& f : kFunctions) {
            if (f.name == lower) {
                def = &f;
            }
        }
        if (def == nullptr) {
            raise(sqlError(Msg::UnknownFunction, {e.text}, e.line));
            return;
        }
        // The count is checked before the arguments, so a wrong count hides errors inside them.
        // For example serverproperty() reports the count 1, and has_perms_by_name with two
        // arguments reports the range 3 to 5.
        if (e.args.size() < def->minArgs || e.args.size() > def->maxArgs) {
            if (def->minArgs == def->maxArgs) {
                raise(sqlError(Msg::FunctionArgumentCount, {lower, def->minArgs}, e.line));
            } else {
                raise(sqlError(Msg::FunctionArgumentRange, {lower, def->minArgs, def->maxArgs}, e.line));
            }
            return;
        }
        for (Expr& arg : e.args) {
            checkExpr(arg, select);
        }
    }

    void checkColumn(Expr& e, const SelectStmt* select) {
        // columnIndex stays -1 in this case. Raising here would replace the error for the missing
        // object with one about its columns.
        if (select != nullptr && select->from && select->table == Table::None) {
            return; // unknown table: 208 when the statement runs
        }
        const std::u16string lower = toLowerAscii(e.text);
        // Without a FROM there are no columns to search, so the name falls through to the error
        // below.
        if (select != nullptr && select->from) {
            const auto& columns = tableColumns(select->table);
            for (size_t i = 0; i < columns.size(); ++i) {
                if (columns[i] == lower) {
                    // The index is the position in tableColumns: filename of sysdatabases gets 9.
                    // column tells just filename from the rest, so dbid is marked Name as well and
                    // needs the index to be told apart.
                    e.columnIndex = static_cast<int>(i);
                    e.column = lower == u"filename" ? Column::FileName : Column::Name;
                    return;
                }
            }
        }
        raise(sqlError(Msg::InvalidColumnName, {e.text}, e.line));
    }

    // ORDER BY names a column of the view, an alias of the select list, or a position in it
    // (1 is the first item); the last two become the item's expression.
    void checkOrderItem(OrderItem& key, SelectStmt& select) {
        // A reference into the key: assigning to e below replaces the sort expression in the tree.
        Expr& e = key.expr;
        if (e.kind == Expr::Kind::Number) {
            // The size limit of five digits keeps std::stoi within int (at most 99999). Text with
            // another character, such as 1.5, or with six digits becomes -1 and is refused below.
            const auto position =
                e.text.find_first_not_of(u"0123456789") == std::u16string::npos && e.text.size() < 6
                    ? std::stoi(std::string(e.text.begin(), e.text.end()))
                    : -1;
            // items already has "*" expanded. For SELECT * FROM sysdatabases the list is name and
            // filename, so ORDER BY 2 sorts by filename, while 0 and 3 are out of range.
            if (position < 1 || static_cast<size_t>(position) > select.items.size()) {
                raise(sqlError(Msg::OrderByPositionOutOfRange, {e.text}, e.line));
                return;
            }
            // Copies an expression that checkSelect has already checked, with its columnIndex set,
            // so no second check is needed.
            e = select.items[static_cast<size_t>(position - 1)].expr;
            return;
        }
        if (e.kind == Expr::Kind::Column) {
            const std::u16string lower = toLowerAscii(e.text);
            // An alias wins over a column of the view: with SELECT database_id AS name, ORDER BY
            // name sorts by database_id. The first matching item is taken.
            for (const SelectItem& item : select.items) {
                const bool sameColumn =
                    item.expr.kind == Expr::Kind::Column && toLowerAscii(item.expr.text) == lower;
                // An item that is the very column being named is skipped, since checkExpr below
                // resolves the name to the same column. A name inside a larger expression does not
                // come through here and is looked up in the view.
                if (toLowerAscii(item.columnName) == lower && !sameColumn) {
                    e = item.expr;
                    return;
                }
            }
        }
        // Reached by names that are no alias and by other expressions; both resolve against the
        // view.
        checkExpr(e, &select);
    }

    // The order matters: the table is settled first because "*" and column lookups depend on it,
    // then "*" is expanded, then the items are checked, and ORDER BY comes last because it copies
    // checked items.
    void checkSelect(SelectStmt& select) {
        if (select.from) {
            select.table = tableNamed(*select.from);
            // A view named with arguments, or a function with the wrong number of them, is no
            // object this server has (208 when the statement runs).
            const size_t wanted = functionArgumentCount(select.table);
            // A FROM without an argument list counts as SIZE_MAX, the number functionArgumentCount
            // gives for a view, so a plain view matches. sys.databases() has 0 and
            // sys.dm_os_file_exists without a list has SIZE_MAX against 1; both become None.
            if ((select.fromArgs ? select.fromArgs->size() : SIZE_MAX) != wanted) {
                select.table = Table::None;
            }
            // Arguments are checked even when the table has just become None, so an undeclared
            // variable in them is still reported.
            if (select.fromArgs) {
                for (Expr& arg : *select.fromArgs) {
                    checkArgument(arg);
                }
            }
            // Set after the argument check, so that a sysdatabases written with arguments does not
            // count.
            select.fromSysdatabases = select.table == Table::SysDatabases;
        }
        // "*" stands for every column of the view (sysdatabases: name and filename, the
        // columns of its own that this server keeps).
        std::vector<SelectItem> items;
        for (SelectItem& item : select.items) {
            // A star is recognised by both its column name and its text, so an ordinary column
            // given the alias "*" is left alone.
            if (item.columnName == u"*" && item.expr.kind == Expr::Kind::Column && item.expr.text == u"*") {
                if (!select.from || select.table == Table::None) {
                    // Without a FROM the star is an error now. With an unknown table it is dropped
                    // silently, because that error belongs to the run.
                    if (!select.from) {
                        raise(sqlError(Msg::NoTableToSelectFrom, {}, item.expr.line));
                    }
                    continue;
                }
                const auto& columns = tableColumns(select.table);
                for (const auto& column : columns) {
                    // This limits the star alone: dbid and the other columns can still be named in
                    // the select list or the WHERE.
                    if (select.table == Table::SysDatabases && column != u"name" && column != u"filename") {
                        continue;
                    }
                    SelectItem expanded;
                    expanded.expr.kind = Expr::Kind::Column;
                    expanded.expr.line = item.expr.line;
                    // columnIndex is left at -1 here; the loop over the items further down fills
                    // it in.
                    expanded.expr.text = column;
                    expanded.columnName = column;
                    items.push_back(std::move(expanded));
                }
                continue;
            }
            // Moving is fine because the old list is replaced as a whole right after the loop.
            items.push_back(std::move(item));
        }
        select.items = std::move(items);
        if (select.top) {
            // The row count is evaluated apart from the rows, so a column name in it is an error.
            checkScalar(*select.top);
        }
        for (SelectItem& item : select.items) {
            checkExpr(item.expr, &select);
        }
        if (select.where) {
            checkExpr(*select.where, &select);
        }
        for (OrderItem& key : select.orderBy) {
            checkOrderItem(key, select);
        }
    }

    // sysdatabases, dbo.sysdatabases, sys.sysdatabases, <db>.dbo.sysdatabases, <db>..sysdatabases;
    // sys.databases, <db>.sys.databases; sys.master_files, <db>.sys.master_files.
    static Table tableNamed(const ObjectName& name) {
        // Takes the last part, so the name must have at least one.
        const std::u16string object = toLowerAscii(name.object());
        const auto& p = name.parts;
        // Empty both for a one-part name and for an omitted schema as in master..sysdatabases; the
        // number of parts tells the two apart.
        const std::u16string schema = p.size() >= 2 ? toLowerAscii(p[p.size() - 2]) : std::u16string();
        // A leading dot with no database, as in .dbo.sysdatabases, names nothing here.
        if (p.size() == 3 && p[0].empty()) {
            return Table::None;
        }
        // Four parts would name a linked server.
        if (p.size() > 3) {
            return Table::None;
        }
        if (object == u"sysdatabases") {
            if (p.size() == 1) {
                return Table::SysDatabases;
            }
            // An omitted schema counts just in the three-part form: master..sysdatabases is
            // accepted, .sysdatabases is not. The database part is not looked at here.
            const bool schemaOk = schema == u"dbo" || schema == u"sys" || (schema.empty() && p.size() == 3);
            return schemaOk ? Table::SysDatabases : Table::None;
        }
        // These need the sys schema spelled out, so databases alone and master..databases both
        // give None.
        if (p.size() >= 2 && schema == u"sys") {
            if (object == u"databases") {
                return Table::Databases;
            }
            if (object == u"master_files") {
                return Table::MasterFiles;
            }
            if (object == u"dm_exec_sessions") {
                return Table::ExecSessions;
            }
            if (object == u"dm_os_host_info") {
                return Table::HostInfo;
            }
            if (object == u"dm_os_file_exists") {
                return Table::FileExists;
            }
            if (object == u"dm_os_enumerate_filesystem") {
                return Table::EnumerateFilesystem;
            }
        }
        return Table::None;
    }

    // How many arguments a table-valued function takes; SIZE_MAX for a view (none given).
    static size_t functionArgumentCount(Table table) {
        // A new table-valued function needs a case here, or checkSelect would take it for a view
        // and turn its arguments away.
        switch (table) {
        case Table::FileExists:
            return 1;
        case Table::EnumerateFilesystem:
            return 2;
        default:
            return SIZE_MAX;
        }
    }

  private:
    // In lower case, as isDeclared expects.
    std::vector<std::u16string> declared_;
};

} // namespace

// Returns the first error, or nothing when the batch passes. The batch is changed in place, so it
// is this checked tree, with its tables and indexes filled in, that has to be run.
std::optional<SqlError> checkBatch(Batch& batch, const std::vector<std::u16string>& declaredVariables,
                                   const std::vector<Token>& variablesUsed) {
    Checker checker(declaredVariables);
    // Goes before the walk, so an undeclared variable is reported ahead of an unknown function or
    // column, even one that stands earlier in the batch.
    for (const Token& t : variablesUsed) {
        checker.variable(t.value, t.line);
    }
    checker.check(batch);
    return checker.error;
}

// Needs just the tokens, not a tree, and stops at the first name that is too long.
std::optional<SqlError> checkIdentifierLengths(const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
        // Literals are left out, since their text may be longer. Length is counted in UTF-16
        // units, and a name of exactly kMaxNameLength passes.
        if ((t.kind == TokenKind::Identifier || t.kind == TokenKind::QuotedIdentifier ||
             t.kind == TokenKind::Variable || t.kind == TokenKind::SystemVariable) &&
            t.value.size() > kMaxNameLength) {
            // The message quotes the first kMaxNameLength units of the name, not the whole of it.
            return sqlError(Msg::IdentifierTooLong, {std::u16string_view(t.value).substr(0, kMaxNameLength)},
                            t.line);
        }
    }
    return std::nullopt;
}

// The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::u16string_view> checkedFunctions() {
    std::vector<std::u16string_view> names;
    for (const FunctionDef& f : kFunctions) {
        names.push_back(f.name);
    }
    return names;
}

std::vector<std::u16string_view> checkedSystemVariables() {
    return {std::begin(kSystemVariables), std::end(kSystemVariables)};
}

// The position of a name here is what checkColumn stores as columnIndex, so code that reads rows
// by that index depends on this order. Names must be in lower case to be found. The returned
// reference is to a static list and stays valid.
const std::vector<std::u16string>& tableColumns(Table table) {
    // The columns tools read to list databases and their files, in SQL Server's order.
    static const std::vector<std::u16string> kSysDatabases = {
        u"name",     u"dbid",     u"mode",      u"status",   u"status2", u"crdate",
        u"reserved", u"category", u"cmptlevel", u"filename", u"version",
    };
    // For example state_desc stands at index 12; inserting a column before it would shift that
    // index.
    static const std::vector<std::u16string> kDatabases = {
        u"name",
        u"database_id",
        u"source_database_id",
        u"create_date",
        u"compatibility_level",
        u"collation_name",
        u"user_access",
        u"user_access_desc",
        u"is_read_only",
        u"is_auto_close_on",
        u"is_auto_shrink_on",
        u"state",
        u"state_desc",
        u"is_in_standby",
        u"recovery_model",
        u"recovery_model_desc",
    };
    static const std::vector<std::u16string> kMasterFiles = {
        u"database_id", u"file_id",       u"type",         u"type_desc",  u"data_space_id",
        u"name",        u"physical_name", u"state",        u"state_desc", u"size",
        u"max_size",    u"growth",        u"is_read_only",
    };
    // The columns of the dm_ views and functions a tool reads, in SQL Server's order; the
    // rest of SQL Server's columns are left out.
    static const std::vector<std::u16string> kExecSessions = {
        u"session_id", u"host_name",       u"program_name", u"login_name",
        u"status",     u"is_user_process", u"database_id",
    };
    static const std::vector<std::u16string> kHostInfo = {
        u"host_platform",           u"host_distribution", u"host_release",
        u"host_service_pack_level", u"host_sku",          u"os_language_version",
    };
    static const std::vector<std::u16string> kFileExists = {
        u"file_exists",
        u"file_is_a_directory",
        u"parent_directory_exists",
    };
    static const std::vector<std::u16string> kEnumerateFilesystem = {
        u"full_filesystem_path",
        u"parent_directory",
        u"file_or_directory_name",
        u"level",
        u"is_directory",
        u"is_read_only",
        u"is_system",
        u"is_hidden",
        u"size_in_bytes",
    };
    // Lets callers loop over the columns of None without a special case: nothing matches.
    static const std::vector<std::u16string> kNone;
    switch (table) {
    case Table::SysDatabases:
        return kSysDatabases;
    case Table::Databases:
        return kDatabases;
    case Table::MasterFiles:
        return kMasterFiles;
    case Table::ExecSessions:
        return kExecSessions;
    case Table::HostInfo:
        return kHostInfo;
    case Table::FileExists:
        return kFileExists;
    case Table::EnumerateFilesystem:
        return kEnumerateFilesystem;
    case Table::None:
        break;
    }
    // There is no default in the switch, so a Table value without a case of its own also ends
    // here, with no columns.
    return kNone;
}

} // namespace korvane::tsql
