// The system procedures as a table, and the binding of their arguments.
#include "engine/system_procedures.h"

#include "engine/argument_binding.h"
#include "sql/lexer.h"
#include "text/utf16.h"

#include <algorithm>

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

const std::vector<SystemProcedure>& systemProcedures() {
    static const std::vector<SystemProcedure> procedures = [] {
        std::vector<SystemProcedure> d;
        SystemProcedure attachDb{u"sp_attach_db", {{u"@dbname", true}}, u"CREATE DATABASE", attach};
        for (int i = 1; i <= 16; ++i) {
            // @filename1 is treated as required: there is nothing to attach without it.
            attachDb.params.push_back({u"@filename" + text::ascii(std::to_string(i)), i == 1, true});
        }
        d.push_back(attachDb);
        d.push_back({u"sp_attach_single_file_db",
                     {{u"@dbname", true}, {u"@physname", true, true}},
                     u"CREATE DATABASE",
                     attach});
        d.push_back({u"sp_detach_db",
                     {{u"@dbname"}, {u"@skipchecks"}, {u"@keepfulltextindexfile"}},
                     u"ALTER DATABASE",
                     [](Catalog& catalog, const SystemProcedure&, const std::vector<Value>& values) {
                         return catalog.detach(values[0]);
                     }});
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
    ProcOutcome outcome = proc.run(catalog, proc, values);
    out.messages = std::move(outcome.messages);
    out.finished = ProcFinished{outcome.succeeded ? 0 : 1, !outcome.succeeded};
    return out;
}

} // namespace korvane::devserver
