// Declared variables (the parameters of sp_executesql / sp_prepare) and the conversion of a
// value into a variable's type as SQL Server's implicit conversions do, with the errors it
// gives when it cannot: 206 for a pair it never converts, 257 for one it converts only when
// asked (CONVERT), 245/8114/241/8169 for text that does not read as the type, 220/8115 for a
// value out of the type's range.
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
// scale: the s of decimal(p, s) / numeric(p, s), when the declaration gave one.
std::optional<Variable> variableOf(const tsql::ParameterDeclaration& d, int scale = 0);

// The s of each decimal(p, s) / numeric(p, s) in a parameter list, by lower-case name.
std::map<std::u16string, int> declaredScales(std::u16string_view declarations);

// Converts value (of type `from`) into variable v's type: `out` gets the converted value in
// canonical text, or the result is the error and out stays NULL.
std::optional<ServerMessage> convert(const Variable& v, const Value& value, const ColumnInfo& from, int line,
                                     Value& out);
// The same for a value whose type is known by name ("int", "nvarchar"); fromInteger: a number.
std::optional<ServerMessage> convert(const Variable& v, const Value& value, const std::u16string& fromName,
                                     bool fromInteger, int line, Value& out);

// The type a procedure call's value came as, and its name for conversion errors.
ColumnInfo valueType(const CallValue& v);
std::u16string valueTypeName(const CallValue& v);

} // namespace korvane::devserver
