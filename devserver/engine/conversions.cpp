// Declared variables and the conversions of values into their types.
#include "engine/conversions.h"

#include "sql/lexer.h"
#include "text/codepage1252.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace korvane::devserver {

using tsql::Msg;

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

std::optional<ServerMessage> convert(const Variable& v, const Value& value, const std::u16string& fromName,
                                     bool fromInteger, int line, Value& out) {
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
            const std::u16string lower = tsql::toLowerAscii(*value);
            if (lower == u"true" || lower == u"false") {
                n = lower == u"true" ? 1 : 0;
            }
        }
        if (!n) {
            return makeMessage(Msg::ConversionFailed, {fromName, *value, toName}, line);
        }
        const auto [lo, hi] = v.type.type == SqlType::TinyInt    ? std::pair<int64_t, int64_t>{0, 255}
                              : v.type.type == SqlType::SmallInt ? std::pair<int64_t, int64_t>{-32768, 32767}
                              : v.type.type == SqlType::Int
                                  ? std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX}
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
        std::u16string text = v.type.type == SqlType::VarChar ? text::throughCodePage1252(*value) : *value;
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

std::u16string valueTypeName(const CallValue& v) {
    if (v.unsupported)
        return v.typeName;
    if (v.integer)
        return v.typeName.empty() ? u"int" : v.typeName;
    return v.national ? u"nvarchar" : u"varchar";
}

} // namespace korvane::devserver
