// Values as the engine carries them: canonical text (decimal digits for integers), the
// column types a result can have, and the few conversions between the two.
#pragma once

#include "engine/response.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::devserver {

// A value of a row, a variable or an argument; nullopt is NULL.
using Value = std::optional<std::u16string>;

std::u16string number(int64_t n);

// Decimal digits with optional blanks around and a leading sign; nothing for anything else
// (out of range included).
std::optional<int64_t> parseInteger(std::u16string_view text);

// The number types (integers, bit, decimal, numeric, float, real, money): their values compare
// as numbers (compareNumbers), not as text.
bool isNumericType(SqlType t);

// Compares two numbers in canonical text (integers, decimals, float's "1e+20"): nothing when
// either is not a number. Exact for integers and decimals; through double when either has an
// exponent.
std::optional<int> compareNumbers(std::u16string_view a, std::u16string_view b);

ColumnInfo typed(SqlType type, bool nullable, uint16_t maxChars = 128);
// nvarchar(maxChars)
ColumnInfo nvarchar(uint16_t maxChars, bool nullable);
// sql_variant whose values are of type base.
ColumnInfo variantOf(SqlType base);

// The name SQL Server gives the type in its messages ("nvarchar", "int", "sql_variant").
std::u16string typeName(const ColumnInfo& c);

// "YYYY-MM-DD hh:mm:ss.mmm" of a point in time, in UTC.
std::u16string dateTimeText(std::chrono::system_clock::time_point t);

} // namespace korvane::devserver
