// Values as the engine carries them: integers from their text, the column types, datetime text.
#include "engine/values.h"

#include "text/utf16.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>

namespace korvane::devserver {

std::u16string number(int64_t n) {
    return text::ascii(std::to_string(n));
}

std::optional<int64_t> parseInteger(std::u16string_view text) {
    std::string s;
    for (char16_t c : text) {
        if (c > 0x7F) {
            return std::nullopt;
        }
        s += static_cast<char>(c);
    }
    const size_t first = s.find_first_not_of(" \t");
    const size_t last = s.find_last_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    s = s.substr(first, last - first + 1);
    if (!s.empty() && s[0] == '+') {
        s.erase(0, 1);
    }
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

bool isNumericType(SqlType t) {
    return t == SqlType::TinyInt || t == SqlType::SmallInt || t == SqlType::Int || t == SqlType::BigInt ||
           t == SqlType::Bit || t == SqlType::Numeric;
}

ColumnInfo typed(SqlType type, bool nullable, uint16_t maxChars) {
    ColumnInfo c;
    c.type = type;
    c.nullable = nullable;
    c.maxChars = maxChars;
    return c;
}

ColumnInfo nvarchar(uint16_t maxChars, bool nullable) {
    return typed(SqlType::NVarChar, nullable, maxChars);
}

ColumnInfo variantOf(SqlType base) {
    ColumnInfo c = typed(SqlType::Variant, true);
    c.variantBase = base;
    return c;
}

std::u16string typeName(const ColumnInfo& c) {
    switch (c.type) {
    case SqlType::NVarChar:
        return u"nvarchar";
    case SqlType::VarChar:
        return u"varchar";
    case SqlType::TinyInt:
        return u"tinyint";
    case SqlType::SmallInt:
        return u"smallint";
    case SqlType::Int:
        return u"int";
    case SqlType::BigInt:
        return u"bigint";
    case SqlType::Bit:
        return u"bit";
    case SqlType::DateTime:
        return u"datetime";
    case SqlType::Numeric:
        return u"numeric";
    case SqlType::Variant:
        return u"sql_variant";
    }
    return u"nvarchar";
}

std::u16string dateTimeText(std::chrono::system_clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text::ascii(buffer);
}

} // namespace korvane::devserver
