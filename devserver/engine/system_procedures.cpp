// The system procedures as a table, and the binding of their arguments.
#include "engine/system_procedures.h"

#include "engine/argument_binding.h"
#include "engine/server_files.h"
#include "sql/lexer.h"
#include "text/utf16.h"

#include <algorithm>
#include <functional>

namespace korvane::devserver {

namespace {

using tsql::Msg;
using tsql::toLowerAscii;

// The file parameters are nvarchar(260).
constexpr size_t kMaxPathChars = 260;

ProcOutcome attach(Catalog& catalog, const SystemProcedure& proc, const std::vector<Value>& values) {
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
    return catalog.attach(request);
}

ColumnInfo column(const char16_t* name, ColumnInfo type) {
    type.name = name;
    return type;
}

// xp_fileexist path: one row of three ints (SQL Server's column names, with their spaces).
ProcOutcome fileExist(Catalog& catalog, const SystemProcedure&, const std::vector<Value>& values) {
    const FileQuestion q = values[0] ? askFile(catalog, *values[0]) : FileQuestion{};
    RowSet rows;
    rows.columns = {column(u"File Exists", typed(SqlType::Int, false)),
                    column(u"File is a Directory", typed(SqlType::Int, false)),
                    column(u"Parent Directory Exists", typed(SqlType::Int, false))};
    rows.rows.push_back({number(q.exists && !q.isDirectory ? 1 : 0), number(q.isDirectory ? 1 : 0),
                         number(q.parentExists ? 1 : 0)});
    ProcOutcome out;
    out.results.push_back(std::move(rows));
    out.succeeded = true;
    return out;
}

// xp_dirtree folder [, depth [, files]]: every entry under the folder to that depth (0: all;
// capped here at 32 levels), folders first at each level as SQL Server lists them (a guess),
// with a "file" column only when files are asked for. A folder that is not there gives no rows.
ProcOutcome dirTree(Catalog& catalog, const SystemProcedure&, const std::vector<Value>& values) {
    const int64_t depth = values[1] ? parseInteger(*values[1]).value_or(0) : 0;
    const bool files = values[2] && parseInteger(*values[2]).value_or(0) != 0;
    RowSet rows;
    rows.columns = {column(u"subdirectory", nvarchar(255, true)),
                    column(u"depth", typed(SqlType::Int, true))};
    if (files)
        rows.columns.push_back(column(u"file", typed(SqlType::Int, true)));
    const int64_t limit = depth <= 0 ? 32 : std::min<int64_t>(depth, 32);
    std::function<void(const std::u16string&, int64_t)> walk = [&](const std::u16string& folder,
                                                                   int64_t level) {
        std::vector<FolderEntry> entries = listFolder(catalog, folder);
        std::stable_partition(entries.begin(), entries.end(),
                              [](const FolderEntry& e) { return e.directory; });
        for (const FolderEntry& e : entries) {
            if (!e.directory && !files)
                continue;
            std::vector<Value> row = {e.name, number(level)};
            if (files)
                row.emplace_back(number(e.directory ? 0 : 1));
            rows.rows.push_back(std::move(row));
            if (e.directory && level < limit)
                walk(folder + u"/" + e.name, level + 1);
        }
    };
    if (values[0])
        walk(*values[0], 1);
    ProcOutcome out;
    out.results.push_back(std::move(rows));
    out.succeeded = true;
    return out;
}

// xp_fixeddrives: a row per mapped Windows drive with its free megabytes; none on a server
// without drive letters (a guess at SQL Server on Linux, which tools do not ask).
ProcOutcome fixedDrivesList(Catalog& catalog, const SystemProcedure&, const std::vector<Value>&) {
    RowSet rows;
    rows.columns = {column(u"drive", nvarchar(1, false)), column(u"MB free", typed(SqlType::Int, false))};
    for (const FixedDrive& d : fixedDrives(catalog)) {
        rows.rows.push_back({std::u16string(1, d.letter), number(d.megabytesFree)});
    }
    ProcOutcome out;
    out.results.push_back(std::move(rows));
    out.succeeded = true;
    return out;
}

const std::vector<SystemProcedure>& systemProcedures() {
    static const std::vector<SystemProcedure> procedures = [] {
        std::vector<SystemProcedure> d;
        SystemProcedure attachDb{
            u"sp_attach_db", {{u"@dbname", true}}, u"CREATE DATABASE", attach, false, true};
        for (int i = 1; i <= 16; ++i) {
            // @filename1 is treated as required: there is nothing to attach without it.
            attachDb.params.push_back({u"@filename" + text::ascii(std::to_string(i)), i == 1, true});
        }
        d.push_back(attachDb);
        d.push_back({u"sp_attach_single_file_db",
                     {{u"@dbname", true}, {u"@physname", true, true}},
                     u"CREATE DATABASE",
                     attach,
                     false,
                     true});
        d.push_back({u"sp_detach_db",
                     {{u"@dbname"}, {u"@skipchecks"}, {u"@keepfulltextindexfile"}},
                     u"ALTER DATABASE",
                     [](Catalog& catalog, const SystemProcedure&, const std::vector<Value>& values) {
                         return catalog.detach(values[0]);
                     }});
        // The extended procedures about the server's files; only a sysadmin may run them.
        d.push_back({u"xp_fileexist", {{u"@filename", true, true}, {u"@file_exists"}}, {}, fileExist, true});
        d.push_back(
            {u"xp_dirtree", {{u"@directory", true, true}, {u"@depth"}, {u"@file"}}, {}, dirTree, true});
        d.push_back({u"xp_fixeddrives", {}, {}, fixedDrivesList, true});
        return d;
    }();
    return procedures;
}

} // namespace

bool systemQualifierOk(const tsql::ObjectName& name, const Catalog& catalog) {
    const auto& parts = name.parts;
    if (parts.size() > 3) {
        return false;
    }
    if (parts.size() >= 2) {
        const std::u16string schema = toLowerAscii(parts[parts.size() - 2]);
        if (!(schema == u"dbo" || schema == u"sys" || (schema.empty() && parts.size() == 3))) {
            return false;
        }
    }
    return parts.size() < 3 || catalog.find(parts[0]).has_value();
}

const SystemProcedure* resolveProcedure(const tsql::ObjectName& name, const Catalog& catalog) {
    if (!systemQualifierOk(name, catalog)) {
        return nullptr;
    }
    const std::u16string object = toLowerAscii(name.object());
    for (const SystemProcedure& proc : systemProcedures()) {
        if (proc.name == object) {
            return &proc;
        }
    }
    return nullptr;
}

ProcedureRun runSystemProcedure(const SystemProcedure& proc, const std::vector<BoundArg>& args, int line,
                                Catalog& catalog, const SessionState& session) {
    ProcedureRun out;
    auto fail = [&](ServerMessage m) {
        out.messages.push_back(std::move(m));
        return out;
    };
    std::vector<std::u16string> names;
    for (const ProcParam& p : proc.params) {
        names.push_back(p.name);
    }
    ArgumentBinder binder(std::move(names), proc.name, line, 0, true);
    std::vector<Value> values(proc.params.size());
    for (size_t i = 0; i < args.size(); ++i) {
        const BoundArg& arg = args[i];
        auto placed = binder.place(i, i + 1, arg.name, arg.isDefault);
        if (auto* error = std::get_if<ServerMessage>(&placed)) {
            return fail(std::move(*error));
        }
        if (arg.isDefault) {
            continue; // the parameter keeps its default, as if not supplied
        }
        const size_t index = std::get<size_t>(placed);
        values[index] = arg.value;
        // A longer path is cut to 260 characters by the parameter's conversion, as SQL Server
        // does, and the cut path is what the attach then fails to open (a guess: SQL Server's
        // own conversion rule, not observed for these procedures).
        if (values[index] && proc.params[index].path && values[index]->size() > kMaxPathChars) {
            values[index]->resize(kMaxPathChars);
        }
    }
    for (size_t i = 0; i < proc.params.size(); ++i) {
        // A required parameter given NULL cannot work either; treat it as not supplied.
        if (proc.params[i].required && (!binder.supplied(i) || (!values[i] && i > 0))) {
            return fail(
                makeMessage(Msg::ParameterNotSupplied, {proc.name, proc.params[i].name}, 0, proc.name));
        }
    }
    if (session.tranCount > 0 && !proc.refusedInTransaction.empty()) {
        out.messages.push_back(makeMessage(Msg::NotInUserTransaction,
                                           {std::u16string(proc.refusedInTransaction)}, 1, proc.name));
        out.finished = ProcFinished{1, true};
        return out;
    }
    if (proc.createsDatabase && !catalog.mayCreateDatabases(session.login)) {
        // The CREATE DATABASE inside the attach procedure is refused; it names master, where
        // databases are created, whatever the session's database.
        out.messages.push_back(makeMessage(Msg::CreateDatabasePermissionDenied, {u"master"}, 1, proc.name));
        out.finished = ProcFinished{1, true};
        return out;
    }
    if (proc.needsServerRights && !session.serverRights) {
        // SQL Server's answer to EXEC of an extended procedure without the right (a guess at
        // the state); the procedure does not run.
        out.messages.push_back(makeMessage(Msg::PermissionDenied, {u"EXECUTE", proc.name, u"sys"}, line));
        return out;
    }
    ProcOutcome outcome = proc.run(catalog, proc, values);
    out.messages = std::move(outcome.messages);
    out.results = std::move(outcome.results);
    out.finished = ProcFinished{outcome.succeeded ? 0 : 1, !outcome.succeeded};
    return out;
}

} // namespace korvane::devserver
