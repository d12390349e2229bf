// The wire bytes of the scalar types that are neither integers, characters nor plain bytes
// (float, real, decimal/numeric, money, the date and time family, uniqueidentifier)
// [MS-TDS 2.2.5.5.1], read into the canonical text the devserver carries values as, and
// written back from it. The canonical forms:
//   real, float        shortest text that reads back to the same value ("0.1", "1e+20")
//   decimal(p,s)       "-12.30": a sign when negative, exactly s digits after the point
//   money, smallmoney  four digits after the point ("12.3400")
//   datetime           "YYYY-MM-DD hh:mm:ss.mmm"; smalldatetime "YYYY-MM-DD hh:mm:ss"
//   date               "YYYY-MM-DD"; time(n) "hh:mm:ss" then "." and n digits when n > 0
//   datetime2(n)       date, a space, time(n); datetimeoffset(n) the same, then " +hh:mm"
//   uniqueidentifier   "6F9619FF-8B86-D011-B42D-00C04FC964FF" (upper case, as SQL Server shows it)
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::devserver::tds {

enum class Scalar : uint8_t {
    Real,
    Float,
    Decimal, // decimal and numeric alike
    Money,
    SmallMoney,
    DateTime,
    SmallDateTime,
    Date,
    Time,
    DateTime2,
    DateTimeOffset,
    Guid,
};

// The value bytes (after the length byte) as canonical text; scale is the type's (decimal,
// time, datetime2, datetimeoffset). Throws MalformedMessage when the length does not fit the
// type or the value is out of the type's range.
std::u16string scalarText(Scalar type, uint8_t scale, ByteView bytes);

// Canonical text as the value bytes of a column or parameter declared with precision and
// scale. Text that is not in the canonical form writes as the type's zero.
Bytes scalarBytes(Scalar type, uint8_t precision, uint8_t scale, std::u16string_view text);

// The bytes a decimal of this precision takes on the wire, sign byte included: 5, 9, 13 or 17.
uint8_t decimalLength(uint8_t precision);
// The bytes a time of this scale takes: 3, 4 or 5.
uint8_t timeLength(uint8_t scale);

} // namespace korvane::devserver::tds
