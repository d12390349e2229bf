// Declared variables (the parameters of sp_executesql / sp_prepare) and the conversion of a
// value into a variable's type, with the errors SQL Server gives when it cannot.
#pragma once

#include "engine/engine.h"
#include "engine/values.h"
#include "sql/parser.h"

#include <map>
#include <optional>
#include <string>

namespace korvane::devserver {

struct Variable {
    ColumnInfo type;
    Value value;
    bool unsupported = false; // a type the devserver does not hold (typeName says which)
    std::u16string typeName;
    bool output = false;
};
using Variables = std::map<std::u16string, Variable>; // by lower-case name

// The variable a declaration makes; nullopt for a type name SQL Server does not know.
std::optional<Variable> variableOf(const tsql::ParameterDeclaration& d);

// Converts value (of the type named fromName) into variable v's type: `out` gets the
// converted value, or the result is the error (245, 220, 241, 206) and out stays NULL.
std::optional<ServerMessage> convert(const Variable& v, const Value& value, const std::u16string& fromName,
                                     bool fromInteger, int line, Value& out);

// The type name of a value a procedure call passed, for conversion errors.
std::u16string valueTypeName(const CallValue& v);

} // namespace korvane::devserver
