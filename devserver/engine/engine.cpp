#include "engine.h"

#include "catalog.h"
#include "collation.h"
#include "dbfile.h"
#include "lexer.h"
#include "parser.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace korvane::devserver {

namespace {

using tsql::Column;
using tsql::Expr;
using tsql::toLowerAscii;

constexpr const char16_t* kDefaultVersion =
    u"Korvane devserver 1.0.0.0 - a TDS stand-in for Microsoft SQL Server (attach and detach only)";

ServerMessage makeMessage(int32_t number, uint8_t severity, uint8_t state, std::u16string text, int line,
                          std::u16string procName = {}) {
    ServerMessage m;
    m.number = number;
    m.severity = severity;
    m.state = state;
    m.text = std::move(text);
    m.line = line;
    m.procName = std::move(procName);
    return m;
}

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

class Run {
  public:
    Run(Catalog& catalog, const EngineOptions& options, SessionState& session, BatchResponse& response)
        : catalog_(catalog), options_(options), session_(session), response_(response) {}

    // Returns false when the error aborts the rest of the batch.
    bool execute(const tsql::Statement& s) {
        if (const auto* select = std::get_if<tsql::SelectStmt>(&s.node)) {
            RowSet rows;
            if (!runSelect(*select, s.line, rows)) {
                return false;
            }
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
                return execute(*ifStmt->then);
            }
            return ifStmt->otherwise ? execute(*ifStmt->otherwise) : true;
        }
        if (const auto* exec = std::get_if<tsql::ExecStmt>(&s.node)) {
            runExec(*exec, s.line);
            return true;
        }
        if (const auto* use = std::get_if<tsql::UseStmt>(&s.node)) {
            runUse(*use, s.line);
            return true;
        }
        if (const auto* set = std::get_if<tsql::SetStmt>(&s.node)) {
            if (set->option == u"language") {
                add(makeMessage(5703, 10, 1, u"Changed language setting to " + set->value + u".", s.line));
            }
            return true;
        }
        return true;
    }

    void add(ServerMessage m) {
        if (m.isError()) {
            response_.hadError = true;
        }
        response_.items.emplace_back(std::move(m));
    }

  private:
    std::optional<std::u16string> value(const Expr& e, const DatabaseInfo* row) const {
        switch (e.kind) {
        case Expr::Kind::Column:
            if (row == nullptr) {
                return std::nullopt;
            }
            return e.column == Column::Name ? row->name : row->fileName;
        case Expr::Kind::VarChar:
        case Expr::Kind::NVarChar:
        case Expr::Kind::Number:
        case Expr::Kind::Word:
            return e.text;
        case Expr::Kind::SystemVariable: {
            const std::u16string lower = toLowerAscii(e.text);
            if (lower == u"@@version") {
                return options_.version.empty() ? std::u16string(kDefaultVersion) : options_.version;
            }
            if (lower == u"@@servername") {
                return options_.serverName;
            }
            return tsql::ascii(std::to_string(session_.spid));
        }
        case Expr::Kind::Function:
            return session_.database;
        default:
            return std::nullopt;
        }
    }

    static ColumnInfo columnFor(const tsql::SelectItem& item) {
        ColumnInfo c;
        c.name = item.columnName;
        const Expr& e = item.expr;
        switch (e.kind) {
        case Expr::Kind::Column:
            c.maxChars = e.column == Column::Name ? 128 : 260;
            c.nullable = e.column == Column::FileName;
            break;
        case Expr::Kind::SystemVariable:
            c.maxChars = toLowerAscii(e.text) == u"@@version" ? 300 : 128;
            c.nullable = toLowerAscii(e.text) == u"@@servername";
            break;
        case Expr::Kind::Function:
            c.maxChars = 128;
            c.nullable = true;
            break;
        case Expr::Kind::Null:
            c.maxChars = 1;
            c.nullable = true;
            break;
        default:
            c.maxChars = static_cast<uint16_t>(std::clamp<size_t>(e.text.size(), 1, 4000));
            break;
        }
        return c;
    }

    bool runSelect(const tsql::SelectStmt& select, int line, RowSet& out) {
        std::vector<DatabaseInfo> source;
        bool fromRows = false;
        if (select.from) {
            const auto& parts = select.from->parts;
            const bool knownDatabase = parts.size() < 3 || catalog_.find(parts[0]).has_value();
            if (!select.fromSysdatabases || !knownDatabase) {
                add(makeMessage(208, 16, 1, u"Invalid object name '" + select.from->written() + u"'.", line));
                return false;
            }
            source = catalog_.databases();
            fromRows = true;
        }
        std::vector<const DatabaseInfo*> rows;
        if (fromRows) {
            for (const DatabaseInfo& db : source) {
                rows.push_back(&db);
            }
        } else {
            rows.push_back(nullptr);
        }
        if (select.where) {
            std::erase_if(rows, [&](const DatabaseInfo* row) {
                const auto left = value(select.where->first, row);
                const auto right = value(select.where->second, row);
                return !left || !right || !tsql::namesEqual(*left, *right);
            });
        }
        if (select.orderBy) {
            // One sort key per row (see tsql::NameSortKey); NULL sorts first ascending, as
            // in SQL Server.
            const Expr& key = *select.orderBy;
            std::vector<std::pair<std::optional<tsql::NameSortKey>, const DatabaseInfo*>> keyed;
            keyed.reserve(rows.size());
            for (const DatabaseInfo* row : rows) {
                const auto v = value(key, row);
                keyed.emplace_back(v ? std::optional(tsql::nameSortKey(*v)) : std::nullopt, row);
            }
            std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
                const std::strong_ordering cmp = a.first <=> b.first; // nullopt before any key
                return select.descending ? cmp > 0 : cmp < 0;
            });
            for (size_t i = 0; i < keyed.size(); ++i) {
                rows[i] = keyed[i].second;
            }
        }
        for (const tsql::SelectItem& item : select.items) {
            out.columns.push_back(columnFor(item));
        }
        for (const DatabaseInfo* row : rows) {
            std::vector<std::optional<std::u16string>> values;
            for (size_t i = 0; i < select.items.size(); ++i) {
                auto v = value(select.items[i].expr, row);
                if (v && v->size() > out.columns[i].maxChars) {
                    v->resize(out.columns[i].maxChars);
                }
                values.push_back(std::move(v));
            }
            out.rows.push_back(std::move(values));
        }
        return true;
    }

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

    void runExec(const tsql::ExecStmt& exec, int line) {
        const ProcDef* proc = resolveProcedure(exec.procedure);
        if (proc == nullptr) {
            add(makeMessage(2812, 16, 62,
                            u"Could not find stored procedure '" + exec.procedure.written() + u"'.", line));
            return;
        }
        // Bind the arguments: positional first, then @name = value.
        std::vector<std::optional<std::u16string>> values(proc->params.size());
        std::vector<bool> supplied(proc->params.size(), false);
        bool named = false;
        for (size_t i = 0; i < exec.args.size(); ++i) {
            const tsql::ExecArg& arg = exec.args[i];
            size_t index = 0;
            if (arg.name.empty()) {
                if (named) {
                    add(makeMessage(
                        119, 15, 1,
                        u"Must pass parameter number " + tsql::ascii(std::to_string(i + 1)) +
                            u" and subsequent parameters as '@name = value'. After the form '@name = "
                            u"value' has been used, all subsequent parameters must be passed in the "
                            u"form '@name = value'.",
                        line));
                    return;
                }
                if (i >= proc->params.size()) {
                    add(makeMessage(8144, 16, 2,
                                    u"Procedure or function " + proc->name +
                                        u" has too many arguments specified.",
                                    0, proc->name));
                    return;
                }
                index = i;
            } else {
                named = true;
                const std::u16string lower = toLowerAscii(arg.name);
                auto it = std::find_if(proc->params.begin(), proc->params.end(),
                                       [&](const ProcParam& p) { return p.name == lower; });
                if (it == proc->params.end()) {
                    add(makeMessage(8145, 16, 2,
                                    arg.name + u" is not a parameter for procedure " + proc->name + u".", 0,
                                    proc->name));
                    return;
                }
                index = static_cast<size_t>(it - proc->params.begin());
                if (supplied[index]) {
                    add(makeMessage(8143, 16, 1,
                                    u"Parameter '" + arg.name + u"' was supplied multiple times.", 0,
                                    proc->name));
                    return;
                }
            }
            if (arg.value.kind == Expr::Kind::Default) {
                continue; // the parameter keeps its default, as if not supplied
            }
            supplied[index] = true;
            values[index] = value(arg.value, nullptr);
            if (arg.value.kind == Expr::Kind::Null) {
                values[index].reset();
            }
        }
        for (size_t i = 0; i < proc->params.size(); ++i) {
            // A required parameter given NULL cannot work either; treat it as not supplied.
            if (proc->params[i].required && (!supplied[i] || (!values[i] && i > 0))) {
                add(makeMessage(201, 16, 4,
                                u"Procedure or function '" + proc->name + u"' expects parameter '" +
                                    proc->params[i].name + u"', which was not supplied.",
                                0, proc->name));
                return;
            }
        }

        ProcOutcome outcome;
        if (proc->name == u"sp_detach_db") {
            outcome = catalog_.detach(values[0]);
        } else {
            AttachRequest request;
            request.procName = proc->name;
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

    void runUse(const tsql::UseStmt& use, int line) {
        const std::optional<std::u16string> name = catalog_.acquire(use.database);
        if (!name) {
            add(makeMessage(911, 16, 1,
                            u"Database '" + use.database +
                                u"' does not exist. Make sure that the name is entered correctly.",
                            line));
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
};

} // namespace

Engine::Engine(Catalog& catalog, EngineOptions options) : catalog_(catalog), options_(std::move(options)) {
    if (options_.version.empty()) {
        options_.version = kDefaultVersion;
    }
}

void Engine::openSession(SessionState& session) {
    std::optional<std::u16string> name;
    if (!session.database.empty()) {
        name = catalog_.acquire(session.database);
    }
    if (!name) {
        name = catalog_.acquire(u"master");
    }
    session.database = name.value_or(u"master");
}

void Engine::closeSession(SessionState& session) {
    catalog_.release(session.database);
}

BatchResponse Engine::runBatch(SessionState& session, std::u16string_view sql) {
    BatchResponse response;
    Run run(catalog_, options_, session, response);
    try {
        tsql::ParseResult parsed = tsql::parseBatch(sql);
        if (!parsed.ok()) {
            for (const tsql::SqlError& e : parsed.errors) {
                run.add(makeMessage(e.number, e.severity, e.state, e.text, e.line));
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
        run.add(makeMessage(50000, 16, 1, u"devserver internal error: " + tsql::fromUtf8(e.what()), 1));
    }
    return response;
}

void createFilePair(const std::u16string& databaseName, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string base = tsql::toUtf8(databaseName);
    const std::filesystem::path data = std::filesystem::absolute(dir / (base + ".mdf"));
    const std::filesystem::path log = std::filesystem::absolute(dir / (base + "_log.ldf"));
    DbFileHeader header;
    header.kind = DbFileKind::PrimaryData;
    header.guid = newGuid();
    header.databaseName = databaseName;
    header.logPath = tsql::fromUtf8(log.lexically_normal().string());
    createDbFile(data, header);
    header.kind = DbFileKind::Log;
    header.logPath.clear();
    createDbFile(log, header);
}

} // namespace korvane::devserver
