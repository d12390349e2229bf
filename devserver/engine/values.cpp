// Values as the engine carries them: integers from their text, the column types, datetime text.
#include "engine/values.h"

#include "text/utf16.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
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
           t == SqlType::Bit || t == SqlType::Numeric || t == SqlType::Decimal || t == SqlType::Real ||
           t == SqlType::Float || t == SqlType::Money || t == SqlType::SmallMoney;
}

namespace {

// "-12.50" as sign, integer digits and fraction digits (no leading/trailing zeros); nothing for
// text that is no plain decimal number.
struct Digits {
    bool negative = false;
    std::string whole;
    std::string fraction;
};

std::optional<Digits> digitsOf(std::u16string_view text) {
    Digits d;
    size_t at = 0;
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) {
        d.negative = text[at] == u'-';
        ++at;
    }
    bool point = false;
    bool any = false;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at];
        if (c == u'.' && !point) {
            point = true;
        } else if (c >= u'0' && c <= u'9') {
            (point ? d.fraction : d.whole) += static_cast<char>(c);
            any = true;
        } else {
            return std::nullopt;
        }
    }
    if (!any)
        return std::nullopt;
    d.whole.erase(0, std::min(d.whole.find_first_not_of('0'), d.whole.size()));
    d.fraction.erase(d.fraction.find_last_not_of('0') + 1);
    if (d.whole.empty() && d.fraction.empty())
        d.negative = false;
    return d;
}

int compareMagnitude(const Digits& a, const Digits& b) {
    if (a.whole.size() != b.whole.size())
        return a.whole.size() < b.whole.size() ? -1 : 1;
    if (const int c = a.whole.compare(b.whole); c != 0)
        return c < 0 ? -1 : 1;
    const int c = a.fraction.compare(b.fraction);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

std::optional<int> compareNumbers(std::u16string_view a, std::u16string_view b) {
    const auto da = digitsOf(a);
    const auto db = digitsOf(b);
    if (da && db) {
        if (da->negative != db->negative)
            return da->negative ? -1 : 1;
        const int c = compareMagnitude(*da, *db);
        return da->negative ? -c : c;
    }
    // float's exponent form: compare as doubles.
    auto asDouble = [](std::u16string_view t) -> std::optional<double> {
        std::string s;
        for (char16_t c : t) {
            if (c > 0x7F)
                return std::nullopt;
            s += static_cast<char>(c);
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size())
            return std::nullopt;
        return v;
    };
    const auto x = asDouble(a);
    const auto y = asDouble(b);
    if (!x || !y)
        return std::nullopt;
    return *x < *y ? -1 : *x > *y ? 1 : 0;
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
    case SqlType::Decimal:
        return u"decimal";
    case SqlType::Real:
        return u"real";
    case SqlType::Float:
        return u"float";
    case SqlType::Money:
        return u"money";
    case SqlType::SmallMoney:
        return u"smallmoney";
    case SqlType::SmallDateTime:
        return u"smalldatetime";
    case SqlType::Date:
        return u"date";
    case SqlType::Time:
        return u"time";
    case SqlType::DateTime2:
        return u"datetime2";
    case SqlType::DateTimeOffset:
        return u"datetimeoffset";
    case SqlType::UniqueIdentifier:
        return u"uniqueidentifier";
    case SqlType::VarBinary:
        return u"varbinary";
    case SqlType::Binary:
        return u"binary";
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
