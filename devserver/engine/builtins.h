// The built-in functions of the T-SQL subset as tables: the @@ variables, the functions
// (DB_NAME, SERVERPROPERTY ...) and the properties SERVERPROPERTY and DATABASEPROPERTYEX
// answer. An entry is a name, a type and a function of the session; a new one is a row here
// (and its name, with its argument count, in the T-SQL checker, sql/checker.cpp).
#pragma once

#include "engine/catalog.h"
#include "engine/engine.h"
#include "engine/values.h"
#include "sql/ast.h"

#include <functional>
#include <string_view>
#include <vector>

namespace korvane::devserver {

// What a built-in may read: the catalog, the server's options and the calling session.
struct BuiltinContext {
    const Catalog& catalog;
    const EngineOptions& options;
    const SessionState& session;
};

struct SystemVariable {
    std::u16string_view name; // lower case: "@@version"
    ColumnInfo type;
    std::function<Value(const BuiltinContext&)> value;
};

struct BuiltinFunction {
    std::u16string_view name; // lower case: "db_name"
    // The result type, from the argument expressions as written (SERVERPROPERTY's depends on
    // the property it names).
    std::function<ColumnInfo(const std::vector<tsql::Expr>& args)> type;
    // The value from the arguments' values; the checker has counted them.
    std::function<Value(const BuiltinContext&, const std::vector<Value>& args)> value;
};

// The entry for a name in any case; nullptr when there is none.
const SystemVariable* systemVariable(std::u16string_view name);
const BuiltinFunction* builtinFunction(std::u16string_view name);

} // namespace korvane::devserver
