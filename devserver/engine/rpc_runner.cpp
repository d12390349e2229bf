// The remote procedure calls: binding the parameters of a parameterized statement, running
// it, and the output parameters and return status that come back.
#include "engine/rpc_runner.h"

#include "engine/argument_binding.h"
#include "engine/conversions.h"
#include "engine/statements.h"
#include "engine/system_procedures.h"
#include "sql/lexer.h"
#include "sql/parser.h"

#include <algorithm>
#include <map>

namespace korvane::devserver {

namespace {

using tsql::Msg;
using tsql::toLowerAscii;

class CallRunner {
  public:
    CallRunner(Catalog& catalog, const EngineOptions& options, SessionState& session,
               std::atomic<uint64_t>& nextTransaction, CallResponse& out)
        : catalog_(catalog), options_(options), session_(session), nextTransaction_(nextTransaction),
          out_(out), run_(catalog, options, session, out.body, nextTransaction) {}

    void run(const ProcedureCall& call) {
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
        if (systemQualifierOk(name, catalog_)) {
            for (const CallProcedure& p : kCallProcedures) {
                if (p.name == object) {
                    (this->*p.run)(call);
                    return;
                }
            }
        }
        if (const SystemProcedure* proc = resolveProcedure(name, catalog_)) {
            std::vector<BoundArg> args;
            for (const CallArgument& a : call.args) {
                BoundArg b;
                b.name = a.name;
                b.isDefault = a.isDefault;
                if (a.value.unsupported && a.value.text) {
                    fail(Msg::OperandTypeClash, {a.value.typeName, u"nvarchar"});
                    return;
                }
                b.value = a.value.text;
                if (a.value.sqlType && b.value) {
                    // The system procedures' parameters are nvarchar: the value converts as
                    // into any nvarchar parameter.
                    Variable parameter;
                    parameter.type = typed(SqlType::NVarChar, true, 4000);
                    if (auto error = convert(parameter, a.value.text, *a.value.sqlType, 1, b.value)) {
                        run_.add(std::move(*error));
                        return;
                    }
                }
                args.push_back(std::move(b));
            }
            run_.runProcedure(*proc, args, 1);
            takeReturnStatus();
            echoOutputs(call, {});
        } else {
            // As for EXEC in a batch; no RETURNSTATUS since no procedure ran.
            run_.add(makeMessage(Msg::ProcedureNotFound, {call.name}, 1));
        }
    }

  private:
    static std::u16string unbracket(const std::u16string& part) {
        if (part.size() >= 2 && part.front() == u'[' && part.back() == u']') {
            return part.substr(1, part.size() - 2);
        }
        return part;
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
            rv.type = a.value.unsupported ? typed(SqlType::NVarChar, true, 4000) : valueType(a.value);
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
        const std::map<std::u16string, int> scales = declaredScales(declarations);
        for (size_t i = 0; i < decls.params.size(); ++i) {
            const auto& d = decls.params[i];
            const auto scale = scales.find(toLowerAscii(d.name));
            auto v = variableOf(d, scale == scales.end() ? 0 : scale->second);
            if (!v) {
                run_.add(makeMessage(Msg::UnknownDataType, {i + 1, d.typeName}, d.line));
                return false;
            }
            variables[toLowerAscii(d.name)] = std::move(*v);
            names.push_back(d.name);
        }
        // Bind: positional values in declaration order, then @name = value.
        ArgumentBinder binder(names, currentProc_, 1, 1, false);
        std::vector<std::optional<size_t>> argOf(decls.params.size());
        for (size_t i = first; i < call.args.size(); ++i) {
            const CallArgument& a = call.args[i];
            auto placed = binder.place(i - first, i + 1, a.name, a.isDefault);
            if (auto* error = std::get_if<ServerMessage>(&placed)) {
                run_.add(std::move(*error));
                return false;
            }
            if (a.isDefault)
                continue;
            const size_t index = std::get<size_t>(placed);
            argOf[index] = i;
            Variable& v = variables[toLowerAscii(decls.params[index].name)];
            if (a.value.unsupported && a.value.text) {
                if (v.unsupported) {
                    v.value = u""; // held but never shown (see StatementRunner::checkSupported)
                    continue;
                }
                run_.add(makeMessage(Msg::OperandTypeClash, {a.value.typeName, typeName(v.type)}, 1));
                return false;
            }
            std::optional<std::u16string> converted;
            if (auto error = convert(v, a.value.text, valueType(a.value), 1, converted)) {
                run_.add(std::move(*error));
                return false;
            }
            v.value = std::move(converted);
        }
        for (size_t i = 0; i < decls.params.size(); ++i) {
            if (!binder.supplied(i)) {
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
        StatementRunner inner(catalog_, options_, session_, out_.body, nextTransaction_, &variables);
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

    void prepare(const ProcedureCall& call) { prepareThen(call, false); }
    void prepexec(const ProcedureCall& call) { prepareThen(call, true); }

    void prepareThen(const ProcedureCall& call, bool thenExecute) {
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

    // sp_reset_connection called by name, as connection pools that reuse a link do before
    // the reset bit existed: the same reset as the bit's (every SET option, SET ROWCOUNT
    // included, back to the login's; the open transaction rolled back; prepared statements
    // forgotten; the login's database again). The protocol's table of procedure ids has no id
    // for it, so only the name reaches it. The isolation level is reset too, as SQL Server 2014
    // and later do for the bit (a guess for the call). The client hears of the rollback and the
    // database as after ROLLBACK and USE.
    void resetConnection(const ProcedureCall& call) {
        currentProc_ = u"sp_reset_connection";
        if (!call.args.empty()) {
            fail(Msg::TooManyArguments, {currentProc_}, currentProc_);
            return;
        }
        if (session_.atLogin) {
            const SessionState atLogin = *session_.atLogin;
            const SessionReset changed = resetSessionState(catalog_, session_, atLogin, ResetScope{});
            if (changed.rolledBack) {
                out_.body.items.emplace_back(
                    TransactionChanged{TransactionChanged::Kind::Rollback, *changed.rolledBack});
            }
            if (changed.database) {
                out_.body.items.emplace_back(*changed.database);
            }
        }
        out_.returnStatus = 0;
    }

    // The procedures only a call runs: the parameterized statements and their handles.
    struct CallProcedure {
        std::u16string_view name;
        void (CallRunner::*run)(const ProcedureCall&);
    };
    static constexpr CallProcedure kCallProcedures[] = {
        {u"sp_executesql", &CallRunner::executeSql}, {u"sp_prepare", &CallRunner::prepare},
        {u"sp_prepexec", &CallRunner::prepexec},     {u"sp_execute", &CallRunner::execute},
        {u"sp_unprepare", &CallRunner::unprepare},   {u"sp_reset_connection", &CallRunner::resetConnection},
    };

    Catalog& catalog_;
    const EngineOptions& options_;
    SessionState& session_;
    std::atomic<uint64_t>& nextTransaction_;
    CallResponse& out_;
    StatementRunner run_;
    std::u16string currentProc_;
};

} // namespace

void runProcedureCall(Catalog& catalog, const EngineOptions& options, SessionState& session,
                      std::atomic<uint64_t>& nextTransaction, const ProcedureCall& call, CallResponse& out) {
    CallRunner runner(catalog, options, session, nextTransaction, out);
    runner.run(call);
}

} // namespace korvane::devserver
