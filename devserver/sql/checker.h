// The checks SQL Server makes when it compiles a parsed batch, before anything runs: the
// views a FROM names and their columns (207), the functions and their argument counts (195,
// 174), the @@ variables and declared variables (137), the SET options (195), the length
// of identifiers (103). Also resolves what it checks: SelectStmt::table, Expr::columnIndex,
// and "*" expanded to the view's columns.
#pragma once

#include "sql/ast.h"
#include "sql/lexer.h"
#include "sql/messages.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::tsql {

// The first compile error of the batch, if any. declaredVariables: names ("@x", any case) the
// batch may use; variablesUsed: variables the parser saw where the tree keeps no expression.
std::optional<SqlError> checkBatch(Batch& batch, const std::vector<std::u16string>& declaredVariables,
                                   const std::vector<Token>& variablesUsed);

// An identifier longer than a sysname (103), checked on the tokens before parsing.
std::optional<SqlError> checkIdentifierLengths(const std::vector<Token>& tokens);

// The columns of a catalog view, in order ("*" selects them all).
const std::vector<std::u16string>& tableColumns(Table table);

// The built-in functions and @@ variables the checker accepts (lower case): the engine must
// serve each of them.
std::vector<std::u16string_view> checkedFunctions();
std::vector<std::u16string_view> checkedSystemVariables();

} // namespace korvane::tsql
