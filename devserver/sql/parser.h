// Parses and checks one batch of the T-SQL subset. Like SQL Server, a batch that fails
// here runs no statement at all: syntax errors (102, 156, 105, 113, 103) and the errors
// found when the batch is compiled (207 invalid column, 137 undeclared variable, 195
// unknown function). Errors that depend on the catalog (208, 2812, 911, the procedures'
// own) are the engine's, found when the statement runs.
#pragma once

#include "sql/ast.h"
#include "sql/messages.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::tsql {

struct ParseResult {
    Batch batch;
    std::vector<SqlError> errors; // non-empty: nothing in the batch runs

    bool ok() const { return errors.empty(); }
};

// declaredVariables: names ("@x", any case) the batch may use as variables; any other
// variable is undeclared (137).
ParseResult parseBatch(std::u16string_view sql, const std::vector<std::u16string>& declaredVariables = {});

// A parameter list of sp_executesql / sp_prepare: "@a int, @b nvarchar(10) OUTPUT".
struct ParameterDeclaration {
    std::u16string name;     // "@a" as written
    std::u16string typeName; // lower case: int, nvarchar, ...
    int length = -1;         // the (n) of character types; -1: none given; 0: max
    bool output = false;
    int line = 1;
};
struct DeclarationsResult {
    std::vector<ParameterDeclaration> params;
    std::vector<SqlError> errors;
};
DeclarationsResult parseParameterDeclarations(std::u16string_view text);

// The longest name (sysname) SQL Server accepts.
inline constexpr size_t kMaxNameLength = 128;

} // namespace korvane::tsql
