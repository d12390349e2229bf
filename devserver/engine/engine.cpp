#include "engine/engine.h"

#include "engine/catalog.h"
#include "engine/dbfile.h"
#include "sql/collation.h"
#include "sql/lexer.h"
#include "sql/parser.h"
#include "sql/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <compare>
#include <ctime>
#include <map>
#include <stdexcept>

namespace korvane::devserver {

namespace {

using tsql::Column;
using tsql::Expr;
using tsql::Msg;
using tsql::toLowerAscii;

constexpr const char16_t* kDefaultVersion =
    u"Korvane devserver 1.0.0.0 - a TDS stand-in for Microsoft SQL Server (attach and detach only)";

// One system procedure's parameters, in order; `required` ones have no default.
struct ProcParam {
    std::u16string name;
    bool required;
};

struct ProcDef {
    std::u16string name;
    std::vector<ProcParam> params;
};

const std::vector<ProcDef>& procedures() {
    static const std::vector<ProcDef> defs = [] {
        std::vector<ProcDef> d;
        ProcDef attach{u"sp_attach_db", {{u"@dbname", true}}};
        for (int i = 1; i <= 16; ++i) {
            // @filename1 is treated as required: there is nothing to attach without it.
            attach.params.push_back({u"@filename" + tsql::ascii(std::to_string(i)), i == 1});
        }
        d.push_back(attach);
        d.push_back({u"sp_attach_single_file_db", {{u"@dbname", true}, {u"@physname", true}}});
        d.push_back({u"sp_detach_db",
                     {{u"@dbname", false}, {u"@skipchecks", false}, {u"@keepfulltextindexfile", false}}});
        return d;
    }();
    return defs;
}

std::u16string number(int64_t n) {
    return tsql::ascii(std::to_string(n));
}

std::optional<int64_t> parseInteger(std::u16string_view text) {
    std::string s;
    for (char16_t c : text) {
        if (c > 0x7F) {
            return std::nullopt;
        }
        s += static_cast<char>(c);
    }
    const size_t first = s.find_first_not_of(" \t");
    const size_t last = s.find_last_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    s = s.substr(first, last - first + 1);
    if (!s.empty() && s[0] == '+') {
        s.erase(0, 1);
    }
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

bool isNumericType(SqlType t) {
    return t == SqlType::TinyInt || t == SqlType::SmallInt || t == SqlType::Int || t == SqlType::BigInt ||
           t == SqlType::Bit || t == SqlType::Numeric;
}

ColumnInfo typed(SqlType type, bool nullable, uint16_t maxChars = 128) {
    ColumnInfo c;
    c.type = type;
    c.nullable = nullable;
    c.maxChars = maxChars;
    return c;
}

ColumnInfo variantOf(SqlType base) {
    ColumnInfo c = typed(SqlType::Variant, true);
    c.variantBase = base;
    return c;
}

std::u16string typeName(const ColumnInfo& c) {
    switch (c.type) {
    case SqlType::NVarChar:
        return u"nvarchar";
    case SqlType::VarChar:
        return u"varchar";
    case SqlType::TinyInt:
        return u"tinyint";
    case SqlType::SmallInt:
        return u"smallint";
    case SqlType::Int:
        return u"int";
    case SqlType::BigInt:
        return u"bigint";
    case SqlType::Bit:
        return u"bit";
    case SqlType::DateTime:
        return u"datetime";
    case SqlType::Numeric:
        return u"numeric";
    case SqlType::Variant:
        return u"sql_variant";
    }
    return u"nvarchar";
}

// "YYYY-MM-DD hh:mm:ss.mmm" of a point in time, in UTC.
std::u16string dateTimeText(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return tsql::ascii(buffer);
}

// The product this server claims to be, matching LOGINACK (16.0.1000: SQL Server 2022 RTM).
constexpr const char16_t* kProductVersion = u"16.0.1000.6";
constexpr int32_t kMicrosoftVersion = (16 << 24) | 1000; // major << 24 | minor << 16 | build
constexpr const char16_t* kCollationName = u"SQL_Latin1_General_CP1_CI_AS";
// master and model carry this creation date on every SQL Server installation (they are copied
// from the setup media); msdb's varies by release, this is a guess.
constexpr const char16_t* kSystemCreateDate = u"2003-04-08 09:13:36.390";

// A declared variable (a parameter of sp_executesql / sp_prepare).
struct Variable {
    ColumnInfo type;
    std::optional<std::u16string> value;
    bool unsupported = false; // a type the devserver does not hold (typeName says which)
    std::u16string typeName;
    bool output = false;
};
using Variables = std::map<std::u16string, Variable>; // by lower-case name

// The type a declaration names; nullopt for a type name SQL Server does not know.
std::optional<Variable> variableOf(const tsql::ParameterDeclaration& d) {
    Variable v;
    v.typeName = d.typeName;
    v.output = d.output;
    v.type.nullable = true;
    const std::u16string& t = d.typeName;
    auto character = [&](SqlType type, uint16_t limit) {
        v.type.type = type;
        v.type.max = d.length == 0;
        v.type.maxChars =
            d.length < 0 ? 1 : static_cast<uint16_t>(std::clamp(d.length, 1, static_cast<int>(limit)));
    };
    if (t == u"tinyint") {
        v.type.type = SqlType::TinyInt;
    } else if (t == u"smallint") {
        v.type.type = SqlType::SmallInt;
    } else if (t == u"int") {
        v.type.type = SqlType::Int;
    } else if (t == u"bigint") {
        v.type.type = SqlType::BigInt;
    } else if (t == u"bit") {
        v.type.type = SqlType::Bit;
    } else if (t == u"datetime") {
        v.type.type = SqlType::DateTime;
    } else if (t == u"nvarchar" || t == u"nchar") {
        character(SqlType::NVarChar, 4000);
    } else if (t == u"varchar" || t == u"char") {
        character(SqlType::VarChar, 8000);
    } else if (t == u"sysname") {
        v.type.type = SqlType::NVarChar;
        v.type.maxChars = 128;
    } else if (t == u"ntext") {
        v.type.type = SqlType::NVarChar;
        v.type.max = true;
    } else if (t == u"text") {
        v.type.type = SqlType::VarChar;
        v.type.max = true;
    } else {
        static constexpr std::u16string_view kOtherTypes[] = {
            u"float",       u"real",           u"decimal",       u"numeric",
            u"money",       u"smallmoney",     u"date",          u"time",
            u"datetime2",   u"datetimeoffset", u"smalldatetime", u"uniqueidentifier",
            u"binary",      u"varbinary",      u"image",         u"xml",
            u"sql_variant", u"timestamp",      u"rowversion",    u"hierarchyid",
            u"geography",   u"geometry",
        };
        if (std::find(std::begin(kOtherTypes), std::end(kOtherTypes), t) == std::end(kOtherTypes)) {
            return std::nullopt;
        }
        v.unsupported = true;
    }
    return v;
}

class Run {
  public:
    Run(Catalog& catalog, const EngineOptions& options, SessionState& session, BatchResponse& response,
        std::atomic<uint64_t>& nextTransaction, Variables* variables = nullptr)
        : catalog_(catalog), options_(options), session_(session), response_(response),
          nextTransaction_(nextTransaction), variables_(variables) {}

    // Returns false when the error aborts the rest of the batch.
    bool execute(const tsql::Statement& s) {
        const size_t errorsBefore = errorCount_;
        const bool go = executeOne(s);
        if (errorCount_ == errorsBefore) {
            session_.lastError = 0;
        }
        return go;
    }

    void add(ServerMessage m) {
        if (m.isError()) {
            response_.hadError = true;
            session_.lastError = m.number;
            ++errorCount_;
        }
        response_.items.emplace_back(std::move(m));
    }

    // --- Transactions (statements and transaction-manager requests) ---------------------

    void beginTransaction(const std::u16string& name) {
        if (session_.tranCount == 0) {
            session_.transactionDescriptor =
                (static_cast<uint64_t>(session_.spid) << 32) | nextTransaction_++;
            session_.transactionName = name;
            session_.savepoints.clear();
            response_.items.emplace_back(
                TransactionChanged{TransactionChanged::Kind::Begin, session_.transactionDescriptor});
        }
        ++session_.tranCount;
        session_.lastRowCount = 0;
    }

    void commitTransaction(int line) {
        if (session_.tranCount == 0) {
            add(makeMessage(Msg::CommitWithoutBegin, {}, line));
            return;
        }
        if (--session_.tranCount == 0) {
            response_.items.emplace_back(
                TransactionChanged{TransactionChanged::Kind::Commit, session_.transactionDescriptor});
            endTransaction();
        }
        session_.lastRowCount = 0;
    }

    void rollbackTransaction(const std::u16string& name, int line) {
        if (session_.tranCount == 0) {
            add(makeMessage(Msg::RollbackWithoutBegin, {}, line));
            return;
        }
        if (!name.empty() && !tsql::namesEqual(name, session_.transactionName)) {
            const auto saved =
                std::find_if(session_.savepoints.begin(), session_.savepoints.end(),
                             [&](const std::u16string& p) { return tsql::namesEqual(p, name); });
            if (saved == session_.savepoints.end()) {
                add(makeMessage(Msg::NoSuchSavepoint, {name}, line));
                return;
            }
            // Back to a savepoint: the transaction goes on (nothing here has data to undo).
            session_.savepoints.erase(saved + 1, session_.savepoints.end());
            return;
        }
        response_.items.emplace_back(
            TransactionChanged{TransactionChanged::Kind::Rollback, session_.transactionDescriptor});
        endTransaction();
        session_.lastRowCount = 0;
    }

    void saveTransaction(const std::u16string& name, int line) {
        if (session_.tranCount == 0) {
            add(makeMessage(Msg::SaveWithoutTransaction, {}, line));
            return;
        }
        session_.savepoints.push_back(name);
    }

    // --- System procedures ----------------------------------------------------------------

    struct BoundArg {
        std::u16string name; // "@dbname" or empty
        bool isDefault = false;
        std::optional<std::u16string> value;
    };

    // Binds and runs one of the attach/detach procedures; adds its messages and ProcFinished.
    void runSystemProcedure(const ProcDef& proc, const std::vector<BoundArg>& args, int line) {
        (void)line;
        // Bind the arguments: positional first, then @name = value.
        std::vector<std::optional<std::u16string>> values(proc.params.size());
        std::vector<bool> supplied(proc.params.size(), false);
        bool named = false;
        for (size_t i = 0; i < args.size(); ++i) {
            const BoundArg& arg = args[i];
            size_t index = 0;
            if (arg.name.empty()) {
                if (named) {
                    add(makeMessage(Msg::NamedParameterExpected, {i + 1}, line));
                    return;
                }
                if (i >= proc.params.size()) {
                    add(makeMessage(Msg::TooManyArguments, {proc.name}, 0, proc.name));
                    return;
                }
                index = i;
            } else {
                named = true;
                const std::u16string lower = toLowerAscii(arg.name);
                auto it = std::find_if(proc.params.begin(), proc.params.end(),
                                       [&](const ProcParam& p) { return p.name == lower; });
                if (it == proc.params.end()) {
                    add(makeMessage(Msg::NotAParameter, {arg.name, proc.name}, 0, proc.name));
                    return;
                }
                index = static_cast<size_t>(it - proc.params.begin());
                if (supplied[index]) {
                    add(makeMessage(Msg::ParameterSuppliedTwice, {arg.name}, 0, proc.name));
                    return;
                }
            }
            if (arg.isDefault) {
                continue; // the parameter keeps its default, as if not supplied
            }
            supplied[index] = true;
            values[index] = arg.value;
            // The file parameters are nvarchar(260): a longer path is cut to 260 characters by
            // the parameter's conversion, as SQL Server does, and the cut path is what the
            // attach then fails to open (a guess: SQL Server's own conversion rule, not
            // observed for these procedures).
            const std::u16string& pname = proc.params[index].name;
            if (values[index] && (pname.starts_with(u"@filename") || pname == u"@physname") &&
                values[index]->size() > kMaxPathChars) {
                values[index]->resize(kMaxPathChars);
            }
        }
        for (size_t i = 0; i < proc.params.size(); ++i) {
            // A required parameter given NULL cannot work either; treat it as not supplied.
            if (proc.params[i].required && (!supplied[i] || (!values[i] && i > 0))) {
                add(makeMessage(Msg::ParameterNotSupplied, {proc.name, proc.params[i].name}, 0, proc.name));
                return;
            }
        }
        if (session_.tranCount > 0) {
            // CREATE DATABASE (which sp_attach_db runs) and detaching cannot run inside a
            // user transaction.
            const bool detach = proc.name == u"sp_detach_db";
            add(makeMessage(Msg::NotInUserTransaction, {detach ? u"ALTER DATABASE" : u"CREATE DATABASE"}, 1,
                            proc.name));
            response_.items.emplace_back(ProcFinished{1, true});
            return;
        }

        ProcOutcome outcome;
        if (proc.name == u"sp_detach_db") {
            outcome = catalog_.detach(values[0]);
        } else {
            AttachRequest request;
            request.procName = proc.name;
            request.name = values[0].value_or(std::u16string());
            request.primaryFile = values[1].value_or(std::u16string());
            for (size_t i = 2; i < values.size(); ++i) {
                if (values[i]) {
                    request.otherFiles.push_back(*values[i]);
                }
            }
            request.mayBuildLog = request.otherFiles.empty();
            outcome = catalog_.attach(request);
        }
        for (ServerMessage& m : outcome.messages) {
            add(std::move(m));
        }
        response_.items.emplace_back(ProcFinished{outcome.succeeded ? 0 : 1, !outcome.succeeded});
    }

    static constexpr size_t kMaxPathChars = 260;

  private:
    void endTransaction() {
        session_.tranCount = 0;
        session_.transactionDescriptor = 0;
        session_.transactionName.clear();
        session_.savepoints.clear();
    }

    bool executeOne(const tsql::Statement& s) {
        if (const auto* select = std::get_if<tsql::SelectStmt>(&s.node)) {
            RowSet rows;
            if (!runSelect(*select, s.line, rows)) {
                return false;
            }
            session_.lastRowCount = static_cast<int64_t>(rows.rows.size());
            rows.countRows = (session_.options & kOptNoCount) == 0;
            response_.items.emplace_back(std::move(rows));
            return true;
        }
        if (const auto* ifStmt = std::get_if<tsql::IfStmt>(&s.node)) {
            RowSet rows;
            if (!runSelect(ifStmt->query, s.line, rows)) {
                return false;
            }
            const bool exists = !rows.rows.empty();
            if (exists != ifStmt->negated) {
                return executeOne(*ifStmt->then);
            }
            return ifStmt->otherwise ? executeOne(*ifStmt->otherwise) : true;
        }
        if (const auto* exec = std::get_if<tsql::ExecStmt>(&s.node)) {
            runExec(*exec, s.line);
            return true;
        }
        if (const auto* use = std::get_if<tsql::UseStmt>(&s.node)) {
            runUse(*use, s.line);
            session_.lastRowCount = 0;
            return true;
        }
        if (const auto* set = std::get_if<tsql::SetStmt>(&s.node)) {
            runSet(*set, s.line);
            return true;
        }
        if (const auto* tx = std::get_if<tsql::TransactionStmt>(&s.node)) {
            using K = tsql::TransactionStmt::Kind;
            switch (tx->kind) {
            case K::Begin:
                beginTransaction(tx->name);
                break;
            case K::Commit:
                commitTransaction(s.line);
                break;
            case K::Rollback:
                rollbackTransaction(tx->name, s.line);
                break;
            case K::Save:
                saveTransaction(tx->name, s.line);
                break;
            }
            return true;
        }
        return true;
    }

    void runSet(const tsql::SetStmt& set, int line) {
        session_.lastRowCount = 0;
        if (!set.variable.empty()) {
            Variable* v = variable(set.variable);
            if (v == nullptr || !set.assigned) {
                return;
            }
            const ColumnInfo from = typeOf(*set.assigned);
            auto value = valueOf(*set.assigned, nullptr);
            if (auto error = assign(*v, value, from, line)) {
                add(std::move(*error));
            }
            return;
        }
        const std::u16string value = toLowerAscii(set.value);
        const bool on = value == u"on";
        auto flag = [&](uint32_t bit) {
            if (on) {
                session_.options |= bit;
            } else {
                session_.options &= ~bit;
            }
        };
        static const std::map<std::u16string, uint32_t> kFlags = {
            {u"implicit_transactions", kOptImplicitTransactions},
            {u"cursor_close_on_commit", kOptCursorCloseOnCommit},
            {u"ansi_warnings", kOptAnsiWarnings},
            {u"ansi_padding", kOptAnsiPadding},
            {u"ansi_nulls", kOptAnsiNulls},
            {u"arithabort", kOptArithAbort},
            {u"arithignore", kOptArithIgnore},
            {u"quoted_identifier", kOptQuotedIdentifier},
            {u"nocount", kOptNoCount},
            {u"ansi_null_dflt_on", kOptAnsiNullDfltOn},
            {u"ansi_null_dflt_off", kOptAnsiNullDfltOff},
            {u"concat_null_yields_null", kOptConcatNullYieldsNull},
            {u"numeric_roundabort", kOptNumericRoundAbort},
            {u"xact_abort", kOptXactAbort},
        };
        for (const std::u16string& option : set.options) {
            if (auto it = kFlags.find(option); it != kFlags.end()) {
                flag(it->second);
            } else if (option == u"ansi_defaults") {
                flag(kOptAnsiNulls | kOptAnsiNullDfltOn | kOptAnsiPadding | kOptAnsiWarnings |
                     kOptCursorCloseOnCommit | kOptImplicitTransactions | kOptQuotedIdentifier);
            } else if (option == u"textsize") {
                const auto n = parseInteger(set.value);
                // SET TEXTSIZE 0 (or less) goes back to the default of 4096 bytes.
                session_.textSize =
                    n && *n > 0 ? static_cast<int32_t>(std::min<int64_t>(*n, INT32_MAX)) : 4096;
            } else if (option == u"lock_timeout") {
                session_.lockTimeout = static_cast<int32_t>(parseInteger(set.value).value_or(-1));
            } else if (option == u"datefirst") {
                const auto n = parseInteger(set.value);
                if (!n || *n < 1 || *n > 7) {
                    add(makeMessage(Msg::DateFirstOutOfRange, {}, line));
                    return;
                }
                session_.dateFirst = static_cast<uint8_t>(*n);
            } else if (option == u"dateformat") {
                session_.dateFormat = value;
            } else if (option == u"rowcount") {
                session_.rowCountLimit = std::max<int64_t>(0, parseInteger(set.value).value_or(0));
            } else if (option == u"deadlock_priority") {
                session_.deadlockPriority = value;
            } else if (option == u"transaction") {
                // TRANSACTION ISOLATION LEVEL <words after LEVEL>
                std::u16string level;
                const auto at = std::find(set.words.begin(), set.words.end(), u"level");
                for (auto w = at == set.words.end() ? at : at + 1; w != set.words.end(); ++w) {
                    level += (level.empty() ? u"" : u" ") + *w;
                }
                session_.isolationLevel = level;
            } else if (option == u"language") {
                // The only language this server has; SQL Server's own names for it.
                if (value != u"us_english" && value != u"english") {
                    add(makeMessage(Msg::LanguageNotSupported, {set.value}, line));
                    return;
                }
                session_.language = u"us_english";
                add(makeMessage(Msg::LanguageChanged, {session_.language}, line));
            }
        }
    }

    Variable* variable(const std::u16string& name) {
        if (variables_ == nullptr) {
            return nullptr;
        }
        auto it = variables_->find(toLowerAscii(name));
        return it == variables_->end() ? nullptr : &it->second;
    }

  public:
    // Converts a value of type `from` into variable v; the error when it cannot.
    static std::optional<ServerMessage> convert(const Variable& v, const std::optional<std::u16string>& value,
                                                const std::u16string& fromName, bool fromInteger, int line,
                                                std::optional<std::u16string>& out) {
        out.reset();
        if (!value) {
            return std::nullopt;
        }
        const std::u16string toName = v.unsupported ? v.typeName : typeName(v.type);
        if (v.unsupported) {
            return makeMessage(Msg::OperandTypeClash, {fromName, toName}, line);
        }
        switch (v.type.type) {
        case SqlType::TinyInt:
        case SqlType::SmallInt:
        case SqlType::Int:
        case SqlType::BigInt:
        case SqlType::Bit: {
            std::optional<int64_t> n = parseInteger(*value);
            if (!n && v.type.type == SqlType::Bit) {
                const std::u16string lower = toLowerAscii(*value);
                if (lower == u"true" || lower == u"false") {
                    n = lower == u"true" ? 1 : 0;
                }
            }
            if (!n) {
                return makeMessage(Msg::ConversionFailed, {fromName, *value, toName}, line);
            }
            const auto [lo, hi] =
                v.type.type == SqlType::TinyInt    ? std::pair<int64_t, int64_t>{0, 255}
                : v.type.type == SqlType::SmallInt ? std::pair<int64_t, int64_t>{-32768, 32767}
                : v.type.type == SqlType::Int      ? std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX}
                                                   : std::pair<int64_t, int64_t>{INT64_MIN, INT64_MAX};
            if (v.type.type == SqlType::Bit) {
                out = *n != 0 ? u"1" : u"0";
                return std::nullopt;
            }
            if (*n < lo || *n > hi) {
                return makeMessage(Msg::ArithmeticOverflow, {toName, *n}, line);
            }
            out = number(*n);
            return std::nullopt;
        }
        case SqlType::DateTime:
            if (fromInteger || value->size() < 10 || (*value)[4] != u'-' || (*value)[7] != u'-') {
                return makeMessage(Msg::DateConversionFailed, {}, line);
            }
            out = *value;
            return std::nullopt;
        case SqlType::VarChar:
        case SqlType::NVarChar: {
            std::u16string text = v.type.type == SqlType::VarChar ? tsql::toCodePage1252(*value) : *value;
            if (!v.type.max && text.size() > v.type.maxChars) {
                text.resize(v.type.maxChars); // a parameter's conversion cuts silently
            }
            out = std::move(text);
            return std::nullopt;
        }
        default:
            out = *value;
            return std::nullopt;
        }
    }

  private:
    std::optional<ServerMessage> assign(Variable& v, const std::optional<std::u16string>& value,
                                        const ColumnInfo& from, int line) {
        std::optional<std::u16string> converted;
        auto error = convert(v, value, typeName(from), isNumericType(from.type), line, converted);
        if (!error) {
            v.value = std::move(converted);
        }
        return error;
    }

    // --- Values ------------------------------------------------------------------------

    struct SourceRow {
        const DatabaseInfo* db = nullptr;
        int64_t id = 0;
        int file = 1; // sys.master_files: 1 data, 2 log
    };

    static bool isSystemName(const DatabaseInfo& db, std::u16string_view name) {
        return db.system && db.name == name;
    }

    static std::u16string logicalFileName(const DatabaseInfo& db, int file) {
        // System databases keep SQL Server's logical names; an attached database gets
        // NAME and NAME_log, the names CREATE DATABASE gives by default (a guess for attach).
        static const std::map<std::u16string, std::pair<std::u16string, std::u16string>> kSystem = {
            {u"master", {u"master", u"mastlog"}},
            {u"tempdb", {u"tempdev", u"templog"}},
            {u"model", {u"modeldev", u"modellog"}},
            {u"msdb", {u"MSDBData", u"MSDBLog"}},
        };
        if (db.system) {
            if (auto it = kSystem.find(db.name); it != kSystem.end()) {
                return file == 1 ? it->second.first : it->second.second;
            }
        }
        return file == 1 ? db.name : db.name + u"_log";
    }

    std::u16string createDate(const DatabaseInfo& db) const {
        if (isSystemName(db, u"master") || isSystemName(db, u"model") || isSystemName(db, u"msdb")) {
            return kSystemCreateDate;
        }
        if (isSystemName(db, u"tempdb")) {
            return startTime(); // tempdb is created anew at every start
        }
        // The devserver keeps no attach time: the primary file's last change stands in.
        std::error_code ec;
        const auto changed = std::filesystem::last_write_time(db.dataFile, ec);
        if (ec) {
            return kSystemCreateDate;
        }
        return dateTimeText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(changed)));
    }

    static std::u16string startTime() {
        static const std::u16string started = dateTimeText(std::chrono::system_clock::now());
        return started;
    }

    // Simple recovery for master, tempdb and msdb, full for model and what is attached (the
    // model's default), as a fresh SQL Server has them.
    static bool simpleRecovery(const DatabaseInfo& db) {
        return isSystemName(db, u"master") || isSystemName(db, u"tempdb") || isSystemName(db, u"msdb");
    }

    static int64_t filePages(const std::filesystem::path& p) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(p, ec);
        return ec ? 1 : std::max<int64_t>(1, static_cast<int64_t>(bytes / 8192));
    }

    std::optional<std::u16string> columnValue(tsql::Table table, int index, const SourceRow& row) const {
        const DatabaseInfo& db = *row.db;
        const std::u16string& column = tsql::tableColumns(table)[static_cast<size_t>(index)];
        if (table == tsql::Table::SysDatabases) {
            if (column == u"name")
                return db.name;
            if (column == u"dbid")
                return number(row.id);
            if (column == u"filename")
                return db.fileName;
            if (column == u"crdate")
                return createDate(db);
            if (column == u"reserved")
                return u"1900-01-01 00:00:00.000";
            if (column == u"status")
                return simpleRecovery(db) ? u"65544" : u"65536"; // online (+ trunc. log on chkpt.)
            if (column == u"status2")
                return u"1090519040";
            if (column == u"cmptlevel")
                return u"160";
            if (column == u"version")
                return u"957";
            return u"0"; // mode, category
        }
        if (table == tsql::Table::Databases) {
            if (column == u"name")
                return db.name;
            if (column == u"database_id")
                return number(row.id);
            if (column == u"source_database_id")
                return std::nullopt;
            if (column == u"create_date")
                return createDate(db);
            if (column == u"compatibility_level")
                return u"160";
            if (column == u"collation_name")
                return kCollationName;
            if (column == u"user_access_desc")
                return u"MULTI_USER";
            if (column == u"state_desc")
                return u"ONLINE";
            if (column == u"recovery_model")
                return simpleRecovery(db) ? u"3" : u"1";
            if (column == u"recovery_model_desc")
                return simpleRecovery(db) ? u"SIMPLE" : u"FULL";
            return u"0"; // user_access, is_read_only, is_auto_close_on, is_auto_shrink_on, state,
                         // is_in_standby
        }
        // sys.master_files
        const bool data = row.file == 1;
        if (column == u"database_id")
            return number(row.id);
        if (column == u"file_id")
            return number(row.file);
        if (column == u"type")
            return data ? u"0" : u"1";
        if (column == u"type_desc")
            return data ? u"ROWS" : u"LOG";
        if (column == u"data_space_id")
            return data ? u"1" : u"0";
        if (column == u"name")
            return logicalFileName(db, row.file);
        if (column == u"physical_name")
            return tsql::fromUtf8((data ? db.dataFile : db.logFile).string());
        if (column == u"state_desc")
            return u"ONLINE";
        if (column == u"size")
            return number(filePages(data ? db.dataFile : db.logFile));
        if (column == u"max_size")
            return data ? u"-1" : u"268435456";
        if (column == u"growth")
            return u"8192"; // data and log alike
        return u"0";        // state, is_read_only
    }

    static ColumnInfo columnType(tsql::Table table, int index) {
        const std::u16string& column = tsql::tableColumns(table)[static_cast<size_t>(index)];
        auto text = [](uint16_t n, bool nullable) { return typed(SqlType::NVarChar, nullable, n); };
        if (table == tsql::Table::SysDatabases) {
            if (column == u"name")
                return text(128, false);
            if (column == u"filename")
                return text(260, true);
            if (column == u"dbid" || column == u"mode" || column == u"version")
                return typed(SqlType::SmallInt, true);
            if (column == u"crdate" || column == u"reserved")
                return typed(SqlType::DateTime, false);
            if (column == u"cmptlevel")
                return typed(SqlType::TinyInt, false);
            return typed(SqlType::Int, true); // status, status2, category
        }
        if (table == tsql::Table::Databases) {
            if (column == u"name")
                return text(128, false);
            if (column == u"collation_name")
                return text(128, true);
            if (column.ends_with(u"_desc"))
                return text(60, true);
            if (column == u"database_id")
                return typed(SqlType::Int, false);
            if (column == u"source_database_id")
                return typed(SqlType::Int, true);
            if (column == u"create_date")
                return typed(SqlType::DateTime, false);
            if (column.starts_with(u"is_"))
                return typed(SqlType::Bit, true);
            return typed(SqlType::TinyInt, true); // compatibility_level, user_access, state, recovery_model
        }
        if (column == u"name")
            return text(128, false);
        if (column == u"physical_name")
            return text(260, false);
        if (column == u"type_desc" || column == u"state_desc")
            return text(60, true);
        if (column == u"type" || column == u"state")
            return typed(SqlType::TinyInt, true);
        if (column == u"is_read_only")
            return typed(SqlType::Bit, false);
        if (column == u"database_id" || column == u"file_id" || column == u"data_space_id") {
            return typed(SqlType::Int, false);
        }
        return typed(SqlType::Int, false); // size, max_size, growth
    }

    std::u16string serviceName() const {
        const auto slash = options_.serverName.find(u'\\');
        return slash == std::u16string::npos ? std::u16string(u"MSSQLSERVER")
                                             : options_.serverName.substr(slash + 1);
    }

    std::optional<std::u16string> serverProperty(const std::u16string& property) const {
        const std::u16string p = toLowerAscii(property);
        const auto slash = options_.serverName.find(u'\\');
        if (p == u"productversion")
            return kProductVersion;
        if (p == u"productlevel")
            return u"RTM";
        if (p == u"edition")
            return u"Developer Edition (64-bit)";
        if (p == u"engineedition")
            return u"3";
        if (p == u"machinename")
            return options_.serverName.substr(0, slash);
        if (p == u"servername")
            return options_.serverName;
        if (p == u"instancename") {
            if (slash == std::u16string::npos)
                return std::nullopt; // the default instance
            return options_.serverName.substr(slash + 1);
        }
        if (p == u"isintegratedsecurityonly")
            return u"0";
        if (p == u"collation")
            return kCollationName;
        if (p == u"productmajorversion")
            return u"16";
        if (p == u"productminorversion")
            return u"0";
        if (p == u"productbuild")
            return u"1000";
        if (p == u"isclustered" || p == u"isfulltextinstalled" || p == u"ishadrenabled")
            return u"0";
        return std::nullopt; // an unknown property is NULL
    }

    static SqlType serverPropertyBase(const std::u16string& property) {
        const std::u16string p = toLowerAscii(property);
        return p == u"engineedition" || p == u"isintegratedsecurityonly" || p == u"isclustered" ||
                       p == u"isfulltextinstalled" || p == u"ishadrenabled"
                   ? SqlType::Int
                   : SqlType::NVarChar;
    }

    std::optional<int64_t> databaseId(std::u16string_view name) const {
        const auto all = catalog_.databases();
        for (size_t i = 0; i < all.size(); ++i) {
            if (tsql::namesEqual(all[i].name, name)) {
                return static_cast<int64_t>(i + 1);
            }
        }
        return std::nullopt;
    }

    // The static type of an expression (its result column's type).
    ColumnInfo typeOf(const Expr& e) const {
        switch (e.kind) {
        case Expr::Kind::Column:
            return columnType(tableOf_, e.columnIndex);
        case Expr::Kind::SystemVariable: {
            const std::u16string v = toLowerAscii(e.text);
            if (v == u"@@version")
                return typed(SqlType::NVarChar, false, 300);
            if (v == u"@@spid" || v == u"@@langid")
                return typed(SqlType::SmallInt, false);
            if (v == u"@@max_precision" || v == u"@@datefirst")
                return typed(SqlType::TinyInt, false);
            if (v == u"@@identity")
                return typed(SqlType::Numeric, true);
            if (v == u"@@servername" || v == u"@@servicename" || v == u"@@language") {
                return typed(SqlType::NVarChar, true, 128);
            }
            return typed(
                SqlType::Int,
                false); // trancount, microsoftversion, options, lock_timeout, textsize, rowcount, error
        }
        case Expr::Kind::Function: {
            const std::u16string f = toLowerAscii(e.text);
            if (f == u"db_id")
                return typed(SqlType::SmallInt, true);
            if (f == u"serverproperty") {
                return variantOf(!e.args.empty() && e.args[0].kind != Expr::Kind::Variable
                                     ? serverPropertyBase(e.args[0].text)
                                     : SqlType::NVarChar);
            }
            if (f == u"databasepropertyex")
                return variantOf(SqlType::NVarChar);
            return typed(SqlType::NVarChar, true, 128); // db_name, suser_sname, suser_name, user_name
        }
        case Expr::Kind::Variable: {
            if (const auto* v = const_cast<Run*>(this)->variable(e.text)) {
                return v->type;
            }
            return typed(SqlType::NVarChar, true);
        }
        case Expr::Kind::Null:
            return typed(SqlType::Int, true); // SELECT NULL is an int column
        case Expr::Kind::Number:
            if (e.text.find(u'.') == std::u16string::npos) {
                const auto n = parseInteger(e.text);
                if (n && *n >= INT32_MIN && *n <= INT32_MAX) {
                    return typed(SqlType::Int, false);
                }
            }
            return typed(SqlType::NVarChar, false,
                         static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000)));
        case Expr::Kind::VarChar:
            return typed(SqlType::VarChar, false,
                         static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 8000)));
        default:
            return typed(SqlType::NVarChar, false,
                         static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000)));
        }
    }

    std::optional<std::u16string> valueOf(const Expr& e, const SourceRow* row) const {
        switch (e.kind) {
        case Expr::Kind::Column:
            if (row == nullptr || e.columnIndex < 0) {
                return std::nullopt;
            }
            return columnValue(tableOf_, e.columnIndex, *row);
        case Expr::Kind::VarChar:
        case Expr::Kind::NVarChar:
        case Expr::Kind::Number:
        case Expr::Kind::Word:
            return e.text;
        case Expr::Kind::Variable: {
            if (const auto* v = const_cast<Run*>(this)->variable(e.text)) {
                return v->value;
            }
            return std::nullopt;
        }
        case Expr::Kind::SystemVariable: {
            const std::u16string v = toLowerAscii(e.text);
            if (v == u"@@version")
                return options_.version.empty() ? std::u16string(kDefaultVersion) : options_.version;
            if (v == u"@@servername")
                return options_.serverName;
            if (v == u"@@servicename")
                return serviceName();
            if (v == u"@@spid")
                return number(session_.spid);
            if (v == u"@@language")
                return session_.language;
            if (v == u"@@langid")
                return u"0";
            if (v == u"@@trancount")
                return number(session_.tranCount);
            if (v == u"@@max_precision")
                return u"38";
            if (v == u"@@microsoftversion")
                return number(kMicrosoftVersion);
            if (v == u"@@options")
                return number(session_.options);
            if (v == u"@@datefirst")
                return number(session_.dateFirst);
            if (v == u"@@lock_timeout")
                return number(session_.lockTimeout);
            if (v == u"@@textsize")
                return number(session_.textSize);
            if (v == u"@@rowcount")
                return number(std::min<int64_t>(session_.lastRowCount, INT32_MAX));
            if (v == u"@@error")
                return number(session_.lastError);
            return std::nullopt; // @@identity: nothing here inserts rows
        }
        case Expr::Kind::Function: {
            const std::u16string f = toLowerAscii(e.text);
            std::vector<std::optional<std::u16string>> args;
            for (const Expr& a : e.args) {
                args.push_back(valueOf(a, row));
            }
            if (f == u"db_name") {
                if (args.empty())
                    return session_.database;
                const auto id = args[0] ? parseInteger(*args[0]) : std::nullopt;
                const auto all = catalog_.databases();
                if (!id || *id < 1 || *id > static_cast<int64_t>(all.size()))
                    return std::nullopt;
                return all[static_cast<size_t>(*id - 1)].name;
            }
            if (f == u"db_id") {
                const auto id = databaseId(args.empty() ? std::u16string_view(session_.database)
                                                        : std::u16string_view(args[0].value_or(u"")));
                if (!id || (!args.empty() && !args[0]))
                    return std::nullopt;
                return number(*id);
            }
            if (f == u"suser_sname" || f == u"suser_name") {
                return args.empty() ? std::optional(session_.login) : std::nullopt;
            }
            if (f == u"user_name") {
                // Every login here may attach and detach, as sysadmin does: it is dbo everywhere.
                return args.empty() || (args[0] && args[0] == u"1") ? std::optional<std::u16string>(u"dbo")
                                                                    : std::nullopt;
            }
            if (f == u"serverproperty") {
                return args[0] ? serverProperty(*args[0]) : std::nullopt;
            }
            if (f == u"databasepropertyex") {
                if (!args[0] || !args[1] || !catalog_.find(*args[0]))
                    return std::nullopt;
                const std::u16string p = toLowerAscii(*args[1]);
                if (p == u"status")
                    return u"ONLINE";
                if (p == u"collation")
                    return kCollationName;
                if (p == u"updateability")
                    return u"READ_WRITE";
                if (p == u"useraccess")
                    return u"MULTI_USER";
                if (p == u"recovery") {
                    const auto db = catalog_.find(*args[0]);
                    return simpleRecovery(*db) ? u"SIMPLE" : u"FULL";
                }
                return std::nullopt;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }

    // A value of a type the devserver does not hold cannot be returned.
    bool checkSupported(const Expr& e, int line) {
        if (e.kind == Expr::Kind::Variable) {
            if (const auto* v = variable(e.text); v && v->unsupported && v->value) {
                add(makeMessage(Msg::OperandTypeClash, {v->typeName, u"nvarchar"}, line));
                return false;
            }
        }
        for (const Expr& a : e.args) {
            if (!checkSupported(a, line))
                return false;
        }
        return true;
    }

    bool runSelect(const tsql::SelectStmt& select, int line, RowSet& out) {
        std::vector<DatabaseInfo> source;
        std::vector<SourceRow> all;
        tableOf_ = select.table;
        if (select.from) {
            const auto& parts = select.from->parts;
            const bool knownDatabase = parts.size() < 3 || catalog_.find(parts[0]).has_value();
            if (select.table == tsql::Table::None || !knownDatabase) {
                add(makeMessage(Msg::InvalidObjectName, {select.from->written()}, line));
                return false;
            }
            source = catalog_.databases();
            for (size_t i = 0; i < source.size(); ++i) {
                all.push_back({&source[i], static_cast<int64_t>(i + 1), 1});
                if (select.table == tsql::Table::MasterFiles) {
                    all.push_back({&source[i], static_cast<int64_t>(i + 1), 2});
                }
            }
        } else {
            all.push_back({});
        }
        for (const tsql::SelectItem& item : select.items) {
            if (!checkSupported(item.expr, line))
                return false;
        }
        std::vector<const SourceRow*> rows;
        rows.reserve(all.size());
        for (const SourceRow& r : all) {
            rows.push_back(&r);
        }
        const SourceRow* noRow = nullptr;
        auto rowArg = [&](const SourceRow* r) { return r->db ? r : noRow; };
        if (select.where) {
            const ColumnInfo lt = typeOf(select.where->first);
            const ColumnInfo rt = typeOf(select.where->second);
            const bool numeric = isNumericType(lt.type) || isNumericType(rt.type);
            std::erase_if(rows, [&](const SourceRow* row) {
                const auto left = valueOf(select.where->first, rowArg(row));
                const auto right = valueOf(select.where->second, rowArg(row));
                if (!left || !right)
                    return true;
                if (numeric) {
                    const auto a = parseInteger(*left);
                    const auto b = parseInteger(*right);
                    return !a || !b || *a != *b;
                }
                return !tsql::namesEqual(*left, *right);
            });
        }
        if (select.orderBy) {
            // One sort key per row (see tsql::NameSortKey); NULL sorts first ascending, as
            // in SQL Server. Numeric columns sort by value.
            const Expr& key = *select.orderBy;
            const bool numeric = isNumericType(typeOf(key).type);
            using Key = std::pair<std::optional<int64_t>, std::optional<tsql::NameSortKey>>;
            std::vector<std::pair<std::optional<Key>, const SourceRow*>> keyed;
            keyed.reserve(rows.size());
            for (const SourceRow* row : rows) {
                const auto v = valueOf(key, rowArg(row));
                std::optional<Key> k;
                if (v) {
                    k = numeric ? Key{parseInteger(*v), std::nullopt}
                                : Key{std::nullopt, tsql::nameSortKey(*v)};
                }
                keyed.emplace_back(std::move(k), row);
            }
            std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
                const std::strong_ordering cmp = a.first <=> b.first; // nullopt before any key
                return select.descending ? std::is_gt(cmp) : std::is_lt(cmp);
            });
            for (size_t i = 0; i < keyed.size(); ++i) {
                rows[i] = keyed[i].second;
            }
        }
        if (session_.rowCountLimit > 0 && rows.size() > static_cast<size_t>(session_.rowCountLimit)) {
            rows.resize(static_cast<size_t>(session_.rowCountLimit));
        }
        for (const tsql::SelectItem& item : select.items) {
            ColumnInfo c = typeOf(item.expr);
            c.name = item.columnName;
            out.columns.push_back(std::move(c));
        }
        for (const SourceRow* row : rows) {
            std::vector<std::optional<std::u16string>> values;
            for (size_t i = 0; i < select.items.size(); ++i) {
                auto v = valueOf(select.items[i].expr, rowArg(row));
                const ColumnInfo& c = out.columns[i];
                if (v && (c.type == SqlType::NVarChar || c.type == SqlType::VarChar) && !c.max &&
                    v->size() > c.maxChars) {
                    v->resize(c.maxChars);
                }
                values.push_back(std::move(v));
            }
            out.rows.push_back(std::move(values));
        }
        return true;
    }

  public:
    // master.dbo.sp_x, master..sp_x, dbo.sp_x, sys.sp_x, sp_x (any existing database may
    // qualify a system procedure).
    const ProcDef* resolveProcedure(const tsql::ObjectName& name) const {
        const auto& parts = name.parts;
        if (parts.size() > 3) {
            return nullptr;
        }
        if (parts.size() >= 2) {
            const std::u16string schema = toLowerAscii(parts[parts.size() - 2]);
            if (!(schema == u"dbo" || schema == u"sys" || (schema.empty() && parts.size() == 3))) {
                return nullptr;
            }
        }
        if (parts.size() == 3 && !catalog_.find(parts[0])) {
            return nullptr;
        }
        const std::u16string object = toLowerAscii(name.object());
        for (const ProcDef& def : procedures()) {
            if (def.name == object) {
                return &def;
            }
        }
        return nullptr;
    }

  private:
    void runExec(const tsql::ExecStmt& exec, int line) {
        const ProcDef* proc = resolveProcedure(exec.procedure);
        if (proc == nullptr) {
            add(makeMessage(Msg::ProcedureNotFound, {exec.procedure.written()}, line));
            return;
        }
        std::vector<BoundArg> args;
        for (const tsql::ExecArg& arg : exec.args) {
            BoundArg b;
            b.name = arg.name;
            b.isDefault = arg.value.kind == Expr::Kind::Default;
            if (!b.isDefault && arg.value.kind != Expr::Kind::Null) {
                if (!checkSupported(arg.value, line))
                    return;
                b.value = valueOf(arg.value, nullptr);
            }
            args.push_back(std::move(b));
        }
        runSystemProcedure(*proc, args, line);
    }

    void runUse(const tsql::UseStmt& use, int line) {
        const std::optional<std::u16string> name = catalog_.acquire(use.database);
        if (!name) {
            add(makeMessage(Msg::DatabaseDoesNotExist, {use.database}, line));
            return;
        }
        const std::u16string old = session_.database;
        catalog_.release(old);
        session_.database = *name;
        response_.items.emplace_back(DatabaseChanged{*name, old});
    }

    Catalog& catalog_;
    const EngineOptions& options_;
    SessionState& session_;
    BatchResponse& response_;
    std::atomic<uint64_t>& nextTransaction_;
    Variables* variables_;
    size_t errorCount_ = 0;
    tsql::Table tableOf_ = tsql::Table::None;
};

// --- Remote procedure calls -------------------------------------------------------------

std::u16string valueTypeName(const CallValue& v) {
    if (v.unsupported)
        return v.typeName;
    if (v.integer)
        return v.typeName.empty() ? u"int" : v.typeName;
    return v.national ? u"nvarchar" : u"varchar";
}

class CallRunner {
  public:
    CallRunner(Catalog& catalog, const EngineOptions& options, SessionState& session,
               std::atomic<uint64_t>& nextTransaction, CallResponse& out)
        : catalog_(catalog), options_(options), session_(session), nextTransaction_(nextTransaction),
          out_(out), run_(catalog, options, session, out.body, nextTransaction) {}

    void run(const ProcedureCall& call) {
        const std::u16string lower = toLowerAscii(call.name);
        // The name may be qualified like a batch's EXEC: master.dbo.sp_x, sys.sp_x ...
        tsql::ObjectName name;
        {
            std::u16string part;
            for (char16_t c : call.name) {
                if (c == u'.') {
                    name.parts.push_back(unbracket(part));
                    part.clear();
                } else {
                    part += c;
                }
            }
            name.parts.push_back(unbracket(part));
        }
        const std::u16string object = toLowerAscii(name.object());
        const bool qualifiedOk =
            name.parts.size() == 1 || run_.resolveProcedure(name) != nullptr || qualifierOk(name);
        if (qualifiedOk && object == u"sp_executesql") {
            executeSql(call);
        } else if (qualifiedOk && object == u"sp_prepare") {
            prepare(call, false);
        } else if (qualifiedOk && object == u"sp_prepexec") {
            prepare(call, true);
        } else if (qualifiedOk && object == u"sp_execute") {
            execute(call);
        } else if (qualifiedOk && object == u"sp_unprepare") {
            unprepare(call);
        } else if (const ProcDef* proc = run_.resolveProcedure(name)) {
            std::vector<Run::BoundArg> args;
            for (const CallArgument& a : call.args) {
                Run::BoundArg b;
                b.name = a.name;
                b.isDefault = a.isDefault;
                if (a.value.unsupported && a.value.text) {
                    fail(Msg::OperandTypeClash, {a.value.typeName, u"nvarchar"});
                    return;
                }
                b.value = a.value.text;
                args.push_back(std::move(b));
            }
            run_.runSystemProcedure(*proc, args, 1);
            takeReturnStatus();
            echoOutputs(call, {});
        } else {
            // As for EXEC in a batch; no RETURNSTATUS since no procedure ran.
            run_.add(makeMessage(Msg::ProcedureNotFound, {call.name}, 1));
        }
        (void)lower;
    }

  private:
    static std::u16string unbracket(const std::u16string& part) {
        if (part.size() >= 2 && part.front() == u'[' && part.back() == u']') {
            return part.substr(1, part.size() - 2);
        }
        return part;
    }

    bool qualifierOk(const tsql::ObjectName& name) const {
        const auto& parts = name.parts;
        if (parts.size() > 3)
            return false;
        const std::u16string schema = toLowerAscii(parts[parts.size() - 2]);
        if (!(schema == u"dbo" || schema == u"sys" || (schema.empty() && parts.size() == 3)))
            return false;
        return parts.size() < 3 || catalog_.find(parts[0]).has_value();
    }

    void fail(Msg id, tsql::MessageArgs args, std::u16string proc = {}) {
        run_.add(makeMessage(id, args, 1, std::move(proc)));
    }

    void takeReturnStatus() {
        auto& items = out_.body.items;
        if (!items.empty()) {
            if (const auto* p = std::get_if<ProcFinished>(&items.back())) {
                out_.returnStatus = p->returnStatus;
                items.pop_back();
            }
        }
    }

    // Output parameters the procedure does not set come back as they were sent.
    void echoOutputs(const ProcedureCall& call, const std::map<size_t, ReturnValue>& set) {
        for (size_t i = 0; i < call.args.size(); ++i) {
            const CallArgument& a = call.args[i];
            if (!a.output)
                continue;
            if (auto it = set.find(i); it != set.end()) {
                out_.returnValues.push_back(it->second);
                continue;
            }
            ReturnValue rv;
            rv.ordinal = static_cast<uint16_t>(i);
            rv.name = a.name;
            rv.type = a.value.integer ? typed(SqlType::Int, true) : typed(SqlType::NVarChar, true, 4000);
            rv.value = a.value.unsupported ? std::nullopt : a.value.text;
            out_.returnValues.push_back(std::move(rv));
        }
    }

    // The argument at position `index`, unless the caller named it differently or asked for
    // the default. Procedures of this family take their first arguments by position.
    const CallArgument* positional(const ProcedureCall& call, size_t index) const {
        if (index >= call.args.size() || call.args[index].isDefault)
            return nullptr;
        return &call.args[index];
    }

    // The text of @stmt / @params: nchar/nvarchar/ntext only, as SQL Server demands (214).
    bool textArgument(const CallArgument* a, const char16_t* paramName, bool required, std::u16string& out) {
        if (a == nullptr || !a->value.text) {
            if (required) {
                fail(Msg::ParameterNotText, {paramName}, currentProc_);
                return false;
            }
            out.clear();
            return true;
        }
        if (a->value.integer || a->value.unsupported || !a->value.national) {
            fail(Msg::ParameterNotText, {paramName}, currentProc_);
            return false;
        }
        out = *a->value.text;
        return true;
    }

    std::optional<int32_t> handleArgument(const CallArgument* a) {
        if (a == nullptr || !a->value.text)
            return std::nullopt;
        const auto n = parseInteger(*a->value.text);
        if (!n || *n < INT32_MIN || *n > INT32_MAX)
            return std::nullopt;
        return static_cast<int32_t>(*n);
    }

    // Declares the parameters, binds the values (args from `first` on) and runs the statement.
    // Returns false when it never ran (an error was reported).
    bool runParameterized(const ProcedureCall& call, size_t first, const std::u16string& declarations,
                          const std::u16string& statement, std::map<size_t, ReturnValue>& outputs) {
        const tsql::DeclarationsResult decls = tsql::parseParameterDeclarations(declarations);
        for (const tsql::SqlError& e : decls.errors) {
            run_.add(makeMessage(e));
        }
        if (!decls.errors.empty())
            return false;
        Variables variables;
        std::vector<std::u16string> names;
        for (size_t i = 0; i < decls.params.size(); ++i) {
            const auto& d = decls.params[i];
            auto v = variableOf(d);
            if (!v) {
                run_.add(makeMessage(Msg::UnknownDataType, {i + 1, d.typeName}, d.line));
                return false;
            }
            variables[toLowerAscii(d.name)] = std::move(*v);
            names.push_back(d.name);
        }
        // Bind: positional values in declaration order, then @name = value.
        std::vector<bool> supplied(decls.params.size(), false);
        std::vector<std::optional<size_t>> argOf(decls.params.size());
        bool named = false;
        for (size_t i = first; i < call.args.size(); ++i) {
            const CallArgument& a = call.args[i];
            size_t index = 0;
            if (a.name.empty()) {
                if (named) {
                    fail(Msg::NamedParameterExpected, {i + 1});
                    return false;
                }
                index = i - first;
                if (index >= decls.params.size()) {
                    fail(Msg::TooManyArguments, {currentProc_}, currentProc_);
                    return false;
                }
            } else {
                named = true;
                const std::u16string lower = toLowerAscii(a.name);
                auto it = std::find_if(decls.params.begin(), decls.params.end(),
                                       [&](const auto& d) { return toLowerAscii(d.name) == lower; });
                if (it == decls.params.end()) {
                    fail(Msg::NotAParameter, {a.name, currentProc_}, currentProc_);
                    return false;
                }
                index = static_cast<size_t>(it - decls.params.begin());
            }
            if (a.isDefault)
                continue;
            supplied[index] = true;
            argOf[index] = i;
            Variable& v = variables[toLowerAscii(decls.params[index].name)];
            if (a.value.unsupported && a.value.text) {
                if (v.unsupported) {
                    v.value = u""; // held but never shown (see Run::checkSupported)
                    continue;
                }
                run_.add(makeMessage(Msg::OperandTypeClash, {a.value.typeName, typeName(v.type)}, 1));
                return false;
            }
            std::optional<std::u16string> converted;
            if (auto error =
                    Run::convert(v, a.value.text, valueTypeName(a.value), a.value.integer, 1, converted)) {
                run_.add(std::move(*error));
                return false;
            }
            v.value = std::move(converted);
        }
        for (size_t i = 0; i < decls.params.size(); ++i) {
            if (!supplied[i]) {
                fail(Msg::ParameterizedQueryMissingParameter,
                     {declarations, statement, decls.params[i].name});
                return false;
            }
        }
        tsql::ParseResult parsed = tsql::parseBatch(statement, names);
        if (!parsed.ok()) {
            for (const tsql::SqlError& e : parsed.errors) {
                run_.add(makeMessage(e));
            }
            return true;
        }
        Run inner(catalog_, options_, session_, out_.body, nextTransaction_, &variables);
        for (const tsql::Statement& s : parsed.batch.statements) {
            if (!inner.execute(s))
                break;
        }
        // Output parameters: the final value when the declaration says OUTPUT, else the value sent.
        for (size_t i = 0; i < decls.params.size(); ++i) {
            if (!argOf[i])
                continue;
            const CallArgument& a = call.args[*argOf[i]];
            if (!a.output)
                continue;
            const Variable& v = variables[toLowerAscii(decls.params[i].name)];
            ReturnValue rv;
            rv.ordinal = static_cast<uint16_t>(*argOf[i]);
            rv.name = a.name.empty() ? decls.params[i].name : a.name;
            rv.type = v.unsupported ? typed(SqlType::NVarChar, true, 4000) : v.type;
            rv.value = v.unsupported ? std::nullopt : v.value;
            outputs[*argOf[i]] = std::move(rv);
        }
        return true;
    }

    // RETURNSTATUS of a procedure of this family: 0, or the number of the error that ended it
    // (a guess: the documentation says only "0 (success) or non-zero (failure)").
    void finish(const ProcedureCall& call, const std::map<size_t, ReturnValue>& outputs) {
        out_.returnStatus = out_.body.hadError ? session_.lastError : 0;
        echoOutputs(call, outputs);
    }

    void executeSql(const ProcedureCall& call) {
        currentProc_ = u"sp_executesql";
        // @stmt and @params go by position (tedious names them @statement and @params).
        std::u16string statement;
        std::u16string declarations;
        if (!textArgument(positional(call, 0), u"@statement", true, statement))
            return;
        if (!textArgument(positional(call, 1), u"@params", false, declarations))
            return;
        std::map<size_t, ReturnValue> outputs;
        if (runParameterized(call, std::min<size_t>(2, call.args.size()), declarations, statement, outputs)) {
            finish(call, outputs);
        }
    }

    void prepare(const ProcedureCall& call, bool thenExecute) {
        currentProc_ = thenExecute ? u"sp_prepexec" : u"sp_prepare";
        // @handle int OUTPUT, @params, @stmt [, @options | values ...]
        std::u16string declarations;
        std::u16string statement;
        if (call.args.empty()) {
            fail(Msg::ParameterNotSupplied, {currentProc_, u"@handle"}, currentProc_);
            return;
        }
        if (!textArgument(positional(call, 1), u"@params", false, declarations))
            return;
        if (!textArgument(positional(call, 2), u"@stmt", true, statement))
            return;
        const tsql::DeclarationsResult decls = tsql::parseParameterDeclarations(declarations);
        std::vector<std::u16string> names;
        for (const auto& d : decls.params)
            names.push_back(d.name);
        const tsql::ParseResult parsed = tsql::parseBatch(statement, names);
        if (!decls.errors.empty() || !parsed.ok()) {
            // Like SQL Server, a statement that does not compile gets no handle.
            for (const auto& e : decls.errors.empty() ? parsed.errors : decls.errors) {
                run_.add(makeMessage(e));
            }
            finish(call, {});
            return;
        }
        const int32_t handle = session_.nextHandle++;
        session_.prepared[handle] = {declarations, statement};
        std::map<size_t, ReturnValue> outputs;
        ReturnValue rv;
        rv.ordinal = 0;
        rv.name = call.args[0].name;
        rv.type = typed(SqlType::Int, true);
        rv.value = number(handle);
        outputs[0] = rv;
        if (thenExecute && !runParameterized(call, std::min<size_t>(3, call.args.size()), declarations,
                                             statement, outputs)) {
            outputs.erase(outputs.begin(), outputs.end());
            outputs[0] = rv;
        }
        finish(call, outputs);
    }

    void execute(const ProcedureCall& call) {
        currentProc_ = u"sp_execute";
        const auto handle = handleArgument(positional(call, 0));
        const auto it = handle ? session_.prepared.find(*handle) : session_.prepared.end();
        if (it == session_.prepared.end()) {
            fail(Msg::PreparedStatementNotFound, {handle.value_or(0)});
            return;
        }
        const PreparedStatement prepared = it->second; // the statement may unprepare itself
        std::map<size_t, ReturnValue> outputs;
        if (runParameterized(call, 1, prepared.declarations, prepared.statement, outputs)) {
            finish(call, outputs);
        }
    }

    void unprepare(const ProcedureCall& call) {
        currentProc_ = u"sp_unprepare";
        const auto handle = handleArgument(positional(call, 0));
        if (!handle || session_.prepared.erase(*handle) == 0) {
            fail(Msg::PreparedStatementNotFound, {handle.value_or(0)});
            return;
        }
        finish(call, {});
    }

    Catalog& catalog_;
    const EngineOptions& options_;
    SessionState& session_;
    std::atomic<uint64_t>& nextTransaction_;
    CallResponse& out_;
    Run run_;
    std::u16string currentProc_;
};

} // namespace

Engine::Engine(Catalog& catalog, EngineOptions options) : catalog_(catalog), options_(std::move(options)) {
    if (options_.version.empty()) {
        options_.version = kDefaultVersion;
    }
}

std::optional<ServerMessage> Engine::openSession(SessionState& session, std::u16string_view requestedDatabase,
                                                 bool fromOdbc) {
    // ODBC and OLE DB clients get the ANSI options and the unlimited text size at login;
    // DB-Library-style clients start with them off and 4096 (SQL Server's documented defaults).
    if (fromOdbc) {
        session.options = kOptAnsiWarnings | kOptAnsiPadding | kOptAnsiNulls | kOptQuotedIdentifier |
                          kOptAnsiNullDfltOn | kOptConcatNullYieldsNull;
        session.textSize = 2147483647;
    }
    std::optional<std::u16string> name;
    if (!requestedDatabase.empty()) {
        name = catalog_.acquire(requestedDatabase);
        if (!name) {
            return makeMessage(Msg::LoginDatabaseUnavailable, {requestedDatabase}, 1);
        }
    } else {
        if (!session.database.empty()) {
            name = catalog_.acquire(session.database);
        }
        if (!name) {
            name = catalog_.acquire(u"master");
        }
    }
    session.database = name.value_or(u"master");
    return std::nullopt;
}

SessionReset Engine::resetSession(SessionState& session, const SessionState& atLogin, ResetScope scope) {
    SessionReset changed;
    session.options = atLogin.options;
    session.textSize = atLogin.textSize;
    session.lockTimeout = atLogin.lockTimeout;
    session.dateFirst = atLogin.dateFirst;
    session.rowCountLimit = atLogin.rowCountLimit;
    session.language = atLogin.language;
    session.dateFormat = atLogin.dateFormat;
    session.deadlockPriority = atLogin.deadlockPriority;
    if (scope.isolationLevel)
        session.isolationLevel = atLogin.isolationLevel;
    session.lastError = 0;
    session.lastRowCount = 0;

    if (!scope.keepTransaction && session.tranCount > 0) {
        changed.rolledBack = session.transactionDescriptor;
        session.tranCount = 0;
        session.transactionDescriptor = 0;
        session.transactionName.clear();
        session.savepoints.clear();
    }

    // A reset behaves as a logout and a new login, so the handles of the old "connection" are
    // gone (a guess: what SQL Server does with prepared handles is not documented). The handle
    // counter goes on, so a handle the client kept names nothing rather than a new statement.
    session.prepared.clear();

    if (!tsql::namesEqual(session.database, atLogin.database)) {
        // The login's database may have been detached since; the session then stays where it
        // is, as a USE of a missing database would leave it.
        if (const std::optional<std::u16string> name = catalog_.acquire(atLogin.database)) {
            const std::u16string old = session.database;
            catalog_.release(old);
            session.database = *name;
            changed.database = DatabaseChanged{*name, old};
        }
    }
    return changed;
}

void Engine::closeSession(SessionState& session) {
    // An open transaction ends with the session (rolled back).
    session.tranCount = 0;
    session.transactionDescriptor = 0;
    catalog_.release(session.database);
}

BatchResponse Engine::runBatch(SessionState& session, std::u16string_view sql) {
    BatchResponse response;
    Run run(catalog_, options_, session, response, nextTransaction_);
    try {
        tsql::ParseResult parsed = tsql::parseBatch(sql);
        if (!parsed.ok()) {
            for (const tsql::SqlError& e : parsed.errors) {
                run.add(makeMessage(e));
            }
            return response;
        }
        for (const tsql::Statement& statement : parsed.batch.statements) {
            if (!run.execute(statement)) {
                break;
            }
        }
    } catch (const std::exception& e) {
        // Only a fault of the server itself (a file system failure the rules do not cover)
        // gets here; the client still gets an error rather than a dropped connection.
        run.add(makeMessage(Msg::InternalError, {tsql::fromUtf8(e.what())}, 1));
    }
    return response;
}

CallResponse Engine::runCall(SessionState& session, const ProcedureCall& call) {
    CallResponse response;
    try {
        CallRunner runner(catalog_, options_, session, nextTransaction_, response);
        runner.run(call);
    } catch (const std::exception& e) {
        response.body.hadError = true;
        response.body.items.emplace_back(makeMessage(Msg::InternalError, {tsql::fromUtf8(e.what())}, 1));
    }
    return response;
}

BatchResponse Engine::runTransactionRequest(SessionState& session, const TransactionRequest& request) {
    BatchResponse response;
    Run run(catalog_, options_, session, response, nextTransaction_);
    static const char16_t* const kIsolation[] = {
        u"", u"read uncommitted", u"read committed", u"repeatable read", u"serializable", u"snapshot"};
    auto isolation = [&] {
        if (request.isolationLevel >= 1 && request.isolationLevel <= 5) {
            session.isolationLevel = kIsolation[request.isolationLevel];
        }
    };
    using K = TransactionRequest::Kind;
    switch (request.kind) {
    case K::Begin:
        isolation();
        run.beginTransaction(request.name);
        break;
    case K::Commit:
    case K::Rollback:
        if (request.kind == K::Commit) {
            // A transaction-manager commit ends the whole transaction, whatever its nesting.
            if (session.tranCount > 1)
                session.tranCount = 1;
            run.commitTransaction(1);
        } else {
            run.rollbackTransaction(request.name, 1);
        }
        if (request.beginNew && !response.hadError) {
            isolation();
            run.beginTransaction(request.name);
        }
        break;
    case K::Save:
        run.saveTransaction(request.name, 1);
        break;
    case K::Dtc:
        // No MS DTC beside this server (see the table entry).
        run.add(makeMessage(Msg::DtcUnavailable, {options_.serverName}, 1));
        break;
    case K::Unknown:
        run.add(makeMessage(Msg::ProtocolStreamIncorrect, {}, 1));
        break;
    }
    return response;
}

std::optional<ServerMessage> Engine::checkTransactionDescriptor(const SessionState& session,
                                                                uint64_t descriptor) const {
    if (descriptor == 0 || descriptor == session.transactionDescriptor) {
        return std::nullopt;
    }
    // The transaction the client names has ended (rolled back, or never existed here).
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(descriptor));
    return makeMessage(Msg::TransactionNotResumable, {tsql::ascii(hex)}, 1);
}

} // namespace korvane::devserver
