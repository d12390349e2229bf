// Declared variables and the conversions of values into their types.
#include "engine/conversions.h"

#include "sql/lexer.h"
#include "text/codepage1252.h"
#include "text/utf16.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

namespace korvane::devserver {

using tsql::Msg;

namespace {

// --- Families: which conversions SQL Server makes implicitly --------------------------------

enum class Family {
    Character,
    Integer,
    Exact,
    Money,
    Approximate,
    // Kept apart from NewDateTime because datetime and smalldatetime alone among the date types
    // trade with numbers and binary in ruleFor(); date, time, datetime2 and datetimeoffset are
    // refused there.
    OldDateTime,
    Date,
    Time,
    NewDateTime,
    Guid,
    Binary,
    Other
};

// bit counts as an integer here, so it shares the parsing of the whole-number types in convert()
// and is told apart there by its SqlType.
Family familyOf(SqlType t) {
    switch (t) {
    case SqlType::NVarChar:
    case SqlType::VarChar:
        return Family::Character;
    case SqlType::TinyInt:
    case SqlType::SmallInt:
    case SqlType::Int:
    case SqlType::BigInt:
    case SqlType::Bit:
        return Family::Integer;
    case SqlType::Numeric:
    case SqlType::Decimal:
        return Family::Exact;
    case SqlType::Money:
    case SqlType::SmallMoney:
        return Family::Money;
    case SqlType::Real:
    case SqlType::Float:
        return Family::Approximate;
    case SqlType::DateTime:
    case SqlType::SmallDateTime:
        return Family::OldDateTime;
    case SqlType::Date:
        return Family::Date;
    case SqlType::Time:
        return Family::Time;
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset:
        return Family::NewDateTime;
    case SqlType::UniqueIdentifier:
        return Family::Guid;
    case SqlType::VarBinary:
    case SqlType::Binary:
        return Family::Binary;
    case SqlType::Variant:
        return Family::Other;
    }
    // The switch has no default, so a compiler that checks enum switches can point at a SqlType
    // added without a family. A value that matches no case ends up here.
    return Family::Other;
}

bool isNumber(Family f) {
    return f == Family::Integer || f == Family::Exact || f == Family::Money || f == Family::Approximate;
}

bool isDateOrTime(Family f) {
    return f == Family::OldDateTime || f == Family::Date || f == Family::Time || f == Family::NewDateTime;
}

enum class Rule { Implicit, ExplicitOnly, Never };

// SQL Server's conversion chart ("Data type conversion (Database Engine)") for the families
// here. Where the chart says explicit only, an implicit use is 257; where it says not allowed,
// 206. The binary rows beyond character, integer, binary and uniqueidentifier are a guess
// (206), as is numeric -> binary other than the integers.
Rule ruleFor(Family from, Family to) {
    // Has to come first: the tests below assume two different families and a source that is not
    // text. Text may go to every family but binary; whether a particular text can be read is
    // settled later, in convert().
    if (from == to || from == Family::Character)
        return from == Family::Character && to == Family::Binary ? Rule::ExplicitOnly : Rule::Implicit;
    // sql_variant is the one source refused here; numbers, dates, uniqueidentifier and binary all
    // become text.
    if (to == Family::Character)
        return from == Family::Other ? Rule::Never : Rule::Implicit;
    if (isNumber(from) && isNumber(to))
        return Rule::Implicit;
    // Only datetime and smalldatetime take a number. An int into date or datetime2 matches no test
    // and reaches the final Never.
    if (isNumber(from) && to == Family::OldDateTime)
        return Rule::Implicit; // days since 1900-01-01
    if (from == Family::OldDateTime && isNumber(to))
        return Rule::ExplicitOnly;
    if (isDateOrTime(from) && isDateOrTime(to)) {
        // date has no time and time no date: the chart refuses those two pairs.
        if ((from == Family::Date && to == Family::Time) || (from == Family::Time && to == Family::Date))
            return Rule::Never;
        // A date gains midnight and a time gains 1900-01-01 when the target needs the other half;
        // convert() and whenOf() supply them.
        return Rule::Implicit;
    }
    if (from == Family::OldDateTime && to == Family::Binary)
        return Rule::ExplicitOnly;
    // Binary into decimal, money or float is not listed, so it drops through to Never, as do those
    // types into binary.
    if (from == Family::Binary && (to == Family::Integer || to == Family::Guid))
        return Rule::Implicit;
    if (to == Family::Binary && (from == Family::Integer || from == Family::Guid))
        return Rule::Implicit;
    return Rule::Never;
}

ServerMessage implicitNotAllowed(const std::u16string& from, const std::u16string& to, int line) {
    return makeMessage(Msg::ImplicitConversionNotAllowed, {from, to}, line);
}

// 8114: text that is no number of the exact or approximate types ("Error converting data
// type nvarchar to numeric." names numeric for decimal targets too).
ServerMessage notANumber(const std::u16string& from, const std::u16string& to, int line) {
    return makeMessage(Msg::ErrorConvertingDataType, {from, to}, line);
}

// 8115: a number beyond the target's range, from a type other than the integers (which give 220).
ServerMessage overflow(const std::u16string& from, const std::u16string& to, int line) {
    return makeMessage(Msg::ArithmeticOverflowConverting, {from, to}, line);
}

// Gives one char per code unit, with everything outside ASCII turned into 0x7F, which no parser
// below accepts. Merely cutting to the low byte would make U+0131 read as the digit 1 (0x31).
std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '\x7f';
    }
    return out;
}

std::string trimmed(std::u16string_view s) {
    std::string n = narrow(s);
    // Spaces and tabs are the only blanks removed. Blank text has to return early, since substr()
    // throws when its start is npos.
    const size_t first = n.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return n.substr(first, n.find_last_not_of(" \t") - first + 1);
}

// --- Exact numbers as digit strings -----------------------------------------------------------

struct Exact {
    // May be set on a value that is zero or rounds to zero; exactText() then leaves the sign out.
    bool negative = false;
    // Empty for values below 1. Its length is therefore the count of significant digits before the
    // point, which convert() compares with the target's precision.
    std::string whole;    // no leading zeros
    std::string fraction; // as many digits as it has
};

// "-12.50", "+.5", "3." as an exact number; exponent forms only when allowExponent (float's
// canonical text), read through double.
std::optional<Exact> exactOf(const std::string& s, bool allowExponent, int scaleForExponent = 7) {
    // Collects digits into whole or fraction depending on whether the point has been passed. A
    // second point, a blank in the middle or any other character makes the text unreadable.
    Exact e;
    size_t at = 0;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) {
        e.negative = s[at] == '-';
        ++at;
    }
    bool point = false;
    // At least one digit is required, so an empty text, "-" and "." are refused, while ".5" and
    // "3." pass.
    bool any = false;
    for (; at < s.size(); ++at) {
        const char c = s[at];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? e.fraction : e.whole) += c;
            any = true;
        } else if ((c == 'e' || c == 'E') && allowExponent && any) {
            // The digits gathered so far are dropped and the whole text is read again as a double,
            // then printed without an exponent and parsed once more. "1.5e+3" with one fraction
            // digit becomes "1500.0". The second call cannot recurse further, as it allows no
            // exponent.
            double d = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d))
                return std::nullopt;
            // Large enough for the longest case: 309 digits of the largest double, a sign, a point
            // and the 38 fraction digits convert() asks for.
            char b[400];
            std::snprintf(b, sizeof b, "%.*f", scaleForExponent, d);
            return exactOf(b, false);
        } else {
            return std::nullopt;
        }
    }
    if (!any)
        return std::nullopt;
    // For all zeros find_first_not_of() returns npos, and min() turns that into the full length:
    // "007" becomes "7" and "000" becomes empty.
    e.whole.erase(0, std::min(e.whole.find_first_not_of('0'), e.whole.size()));
    return e;
}

// Rounds half away from zero to `scale` fraction digits.
Exact rounded(Exact e, size_t scale) {
    // The result has exactly `scale` fraction digits on both paths, so 12.5 at scale 4 becomes
    // 12.5000. convert() relies on this for the text of decimal and money values.
    if (e.fraction.size() <= scale) {
        e.fraction.append(scale - e.fraction.size(), '0');
        return e;
    }
    // The first dropped digit decides alone. The digits hold the magnitude and the sign stands
    // apart, so -2.5 goes to -3 just as 2.5 goes to 3.
    const bool up = e.fraction[scale] >= '5';
    e.fraction.resize(scale);
    if (up) {
        // Joining both parts lets the carry run across the point. 9.996 at scale 2 gives "999"
        // with a carry, then "000", then "1000", which splits into 10 and 00. With no digits at
        // all, as for 0.5 at scale 0, the inserted 1 is the whole result.
        std::string all = e.whole + e.fraction;
        size_t i = all.size();
        while (i > 0 && all[i - 1] == '9') {
            all[--i] = '0';
        }
        if (i == 0)
            all.insert(all.begin(), '1');
        else
            ++all[i - 1];
        // Split from the right, because a carry may have added a digit on the left.
        e.whole = all.substr(0, all.size() - scale);
        e.fraction = all.substr(all.size() - scale);
    }
    return e;
}

std::u16string exactText(const Exact& e) {
    std::string s = e.whole.empty() ? "0" : e.whole;
    if (!e.fraction.empty())
        s += "." + e.fraction;
    // Tested on the digits after rounding, so -0.001 at scale 2 is written 0.00 and not -0.00.
    const bool zero = e.whole.empty() && e.fraction.find_first_not_of('0') == std::string::npos;
    return text::ascii((e.negative && !zero ? "-" : "") + s);
}

std::optional<double> doubleOf(const std::string& s) {
    // from_chars ignores the locale and has to consume the entire text. It also reads "inf" and
    // "nan", which is why the finite test follows; a magnitude too large for a double comes back
    // as an error code.
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::u16string shortest(double d, bool single) {
    // Without a precision, to_chars writes the fewest digits that read back as the same value, at
    // most 24 characters. The cast for real makes that the float's digits: 0.123456789 is written
    // 0.12345679. Very large or small values come out with an exponent, which is why exactOf() can
    // read one.
    char b[64];
    const auto r =
        single ? std::to_chars(b, b + sizeof b, static_cast<float>(d)) : std::to_chars(b, b + sizeof b, d);
    return text::ascii(std::string(b, r.ptr));
}

// --- Dates and times -------------------------------------------------------------------------

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    // An era is 400 years, always 146097 days. Subtracting 399 first makes the division round down
    // for negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // (153 * month + 2) / 5 is the number of days before a month counted from March as 0: 0, 31,
    // 61, 92 and so on.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin from 0000-03-01 to 1970-01-01 and 719162 from there to 0001-01-01.
    // 1900-01-01 gives 4 * 146097 + 109513 - 306 = 693595.
    return era * 146097 + doe - 719468 + 719162; // days since 0001-01-01
}

void civilFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
    // The inverse of daysFromCivil(): it undoes the shift of origin and works in March-based years
    // again.
    const int64_t z = days - 719162 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out of the day count so that dividing by 365 gives the year of the era.
    // For 1900-01-01 doe is 109513, less 75 plus 2 is 109440, and that over 365 is 299.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

constexpr int64_t kTicksPerDay = 864000000000; // 100 ns
// The day a time without a date falls on, the day number 0 stands for, and the lower limit of
// smalldatetime.
const int64_t kDay1900 = daysFromCivil(1900, 1, 1);

struct When {
    // Days and ticks hold the clock reading as written. The offset is carried beside them and not
    // applied, so a datetimeoffset turned into datetime2 keeps its local time and loses the zone.
    int64_t days = 0;  // since 0001-01-01
    int64_t ticks = 0; // 100 ns since midnight
    int offset = 0;    // minutes east of UTC
    bool hasDate = false;
    bool hasZone = false;
};

// Advances `at` past at most maxLen digits, so a 4, 2, 2 sequence of calls splits "20240501". On
// failure `at` may already have moved; the callers then give up on the whole text.
bool digitsAt(const std::string& s, size_t& at, size_t minLen, size_t maxLen, int64_t& out) {
    size_t n = 0;
    out = 0;
    while (at < s.size() && n < maxLen && s[at] >= '0' && s[at] <= '9') {
        out = out * 10 + (s[at++] - '0');
        ++n;
    }
    return n >= minLen;
}

// The date and time forms every language setting reads alike: ISO 8601 ("2024-05-01",
// "2024-05-01T13:45:30.1234567", "20240501 13:45"), the canonical text, a time alone, and
// a zone ("Z", "+02:00"). Forms that depend on SET DATEFORMAT ("05/01/2024") are not read.
std::optional<When> whenOf(std::u16string_view text) {
    const std::string s = trimmed(text);
    When w;
    w.days = kDay1900;
    size_t at = 0;
    int64_t y = 0, mo = 0, d = 0;
    const size_t colon = s.find(':');
    const size_t dash = s.find('-');
    // Text starts with a date unless its first colon comes before any dash, space or T. "20240501
    // 13:45" is a date by its space; "13:45-02:00" is a time, as its dash belongs to the zone. A
    // character that is not found has position npos, which is larger than any colon's.
    if (colon == std::string::npos || (dash != std::string::npos && dash < colon) || s.find(' ') < colon ||
        s.find('T') < colon) {
        // A date first.
        if (s.size() >= 8 && s.find_first_not_of("0123456789") >= 8) {
            if (!digitsAt(s, at, 4, 4, y) || !digitsAt(s, at, 2, 2, mo) || !digitsAt(s, at, 2, 2, d))
                return std::nullopt;
        } else {
            // Each bounds test stands before the s[at++] it protects, so the order within the
            // condition matters. Month and day may have one digit here, as in "2024-5-1".
            if (!digitsAt(s, at, 4, 4, y) || at >= s.size() || s[at++] != '-' || !digitsAt(s, at, 1, 2, mo) ||
                at >= s.size() || s[at++] != '-' || !digitsAt(s, at, 1, 2, d))
                return std::nullopt;
        }
        static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The month has to be checked before it indexes the table. February is listed with 29 days
        // and the leap test removes the extra one, so 2023-02-29 and 1900-02-29 are refused.
        if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap))
            return std::nullopt;
        w.days = daysFromCivil(y, mo, d);
        w.hasDate = true;
        if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
            ++at;
            while (at < s.size() && s[at] == ' ')
                ++at;
        }
    }
    // The time is optional: a date alone keeps ticks at 0, midnight.
    if (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        int64_t h = 0, mi = 0, sec = 0, fraction = 0;
        if (!digitsAt(s, at, 1, 2, h) || at >= s.size() || s[at++] != ':' || !digitsAt(s, at, 2, 2, mi))
            return std::nullopt;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!digitsAt(s, at, 2, 2, sec))
                return std::nullopt;
            if (at < s.size() && s[at] == '.') {
                ++at;
                size_t n = 0;
                // Digits after the seventh are consumed but dropped, not rounded, because a tick
                // is 100 ns.
                while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                    if (n < 7) {
                        fraction = fraction * 10 + (s[at] - '0');
                        ++n;
                    }
                    ++at;
                }
                // Fills up to seven places so the digits count ticks: ".5" is read as 5 and
                // becomes 5000000.
                for (; n < 7; ++n)
                    fraction *= 10;
            }
        }
        if (h > 23 || mi > 59 || sec > 59)
            return std::nullopt;
        // Hours, minutes and seconds fold into seconds, and one second is 10,000,000 ticks.
        w.ticks = ((h * 60 + mi) * 60 + sec) * 10000000 + fraction;
    }
    // whenText() writes a datetimeoffset with a space before its zone, so that space has to be
    // accepted here to read the value back.
    while (at < s.size() && s[at] == ' ')
        ++at;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
        w.hasZone = true;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const bool negative = s[at++] == '-';
        int64_t oh = 0, om = 0;
        // 840 minutes is 14 hours, the widest offset SQL Server allows in either direction.
        if (!digitsAt(s, at, 2, 2, oh) || at >= s.size() || s[at++] != ':' || !digitsAt(s, at, 2, 2, om) ||
            oh * 60 + om > 840)
            return std::nullopt;
        w.offset = static_cast<int>((negative ? -1 : 1) * (oh * 60 + om));
        w.hasZone = true;
    }
    // Anything left unread fails the text as a whole: "1:30 PM" stops at the P.
    if (at != s.size())
        return std::nullopt;
    return w;
}

std::string dateText(int64_t days) {
    int64_t y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char b[16];
    std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                  static_cast<long long>(d));
    return b;
}

// Cuts the fraction to `digits` places without rounding. whenText() rounds first, so the digits
// cut off are zeros.
std::string timeText(int64_t ticks, int digits) {
    const int64_t seconds = ticks / 10000000;
    char b[40];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    std::string out = b;
    if (digits > 0) {
        std::snprintf(b, sizeof b, "%07lld", static_cast<long long>(ticks % 10000000));
        out += '.' + std::string(b, static_cast<size_t>(digits));
    }
    return out;
}

int64_t pow10(int n) {
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Rounds the time to `unit` ticks, carrying into the next day.
void roundTime(When& w, int64_t unit) {
    // Adding half a unit before the division rounds halves up. At one fraction digit 23:59:59.96
    // becomes exactly 24:00:00, which the test below turns into midnight of the next day. With a
    // unit of 1 nothing changes.
    w.ticks = (w.ticks + unit / 2) / unit * unit;
    if (w.ticks >= kTicksPerDay) {
        w.ticks -= kTicksPerDay;
        ++w.days;
    }
}

// The canonical text of w as a value of type `to`, or nothing when it is outside the type's range.
std::optional<std::u16string> whenText(When w, const ColumnInfo& to) {
    // Capped so that 7 - scale, the exponent given to pow10(), cannot become negative.
    const int scale = std::min<int>(to.scale, 7);
    std::string out;
    switch (to.type) {
    case SqlType::DateTime: {
        // 1/300 s ticks: .000, .003, .007 as SQL Server stores them.
        int64_t t300 = (w.ticks * 3 + 50000) / 100000;
        constexpr int64_t kTicks300PerDay = int64_t{300} * 86400;
        // Rounding to 1/300 s can reach midnight. The carry comes before the range check, so a
        // value pushed past 9999-12-31 is refused.
        if (t300 >= kTicks300PerDay) {
            t300 -= kTicks300PerDay;
            ++w.days;
        }
        if (w.days < daysFromCivil(1753, 1, 1) || w.days > daysFromCivil(9999, 12, 31))
            return std::nullopt;
        // Turns 1/300 s counts into whole milliseconds: 1 gives 11 / 3 = 3, 2 gives 21 / 3 = 7 and
        // 3 gives 31 / 3 = 10, hence .003, .007 and .010. Multiplying by 10000 makes ticks of
        // them.
        out = dateText(w.days) + " " + timeText((t300 * 10 + 1) / 3 * 10000, 3);
        break;
    }
    case SqlType::SmallDateTime:
        // 600,000,000 ticks are one minute. Rounding comes before the range check, so 2079-06-06
        // 23:59:30 moves to June 7 and is out of range.
        roundTime(w, 600000000);
        if (w.days < kDay1900 || w.days > daysFromCivil(2079, 6, 6))
            return std::nullopt;
        out = dateText(w.days) + " " + timeText(w.ticks, 0);
        break;
    case SqlType::Date:
        // The time of day is dropped, not rounded: 23:59:59 stays on its own day.
        out = dateText(w.days);
        break;
    case SqlType::Time:
        // A carry into the next day does not show in a time, so 23:59:59.9 as time(0) is 00:00:00.
        roundTime(w, pow10(7 - scale));
        out = timeText(w.ticks, scale);
        break;
    case SqlType::DateTime2:
    case SqlType::DateTimeOffset: {
        roundTime(w, pow10(7 - scale));
        // Rounding up can push the last moment of 9999-12-31 into a day the type cannot hold.
        // There is no lower test because whenOf() refuses years below 1.
        if (w.days > daysFromCivil(9999, 12, 31))
            return std::nullopt;
        out = dateText(w.days) + " " + timeText(w.ticks, scale);
        if (to.type == SqlType::DateTimeOffset) {
            char zone[16];
            // The sign is written from the offset itself, since the hour part alone would lose it
            // for zones within an hour of UTC: -30 is written -00:30.
            const int a = std::abs(w.offset);
            std::snprintf(zone, sizeof zone, " %c%02d:%02d", w.offset < 0 ? '-' : '+', a / 60, a % 60);
            out += zone;
        }
        break;
    }
    default:
        return std::nullopt;
    }
    return text::ascii(out);
}

// --- Bytes -------------------------------------------------------------------------------------

std::string bytesOf(std::u16string_view hex) {
    std::string out;
    size_t at = hex.size() >= 2 && hex[0] == u'0' && (hex[1] == u'x' || hex[1] == u'X') ? 2 : 0;
    // Does not validate: the text has to consist of hex digits after the optional 0x, as hexOf()
    // writes it.
    auto digit = [](char16_t c) {
        return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c - u'A' + 10;
    };
    for (; at + 1 < hex.size(); at += 2) {
        out += static_cast<char>(digit(hex[at]) * 16 + digit(hex[at + 1]));
    }
    return out;
}

std::u16string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (char c : bytes) {
        // char may be signed, and a byte of 0x80 or more would then index the digit table with a
        // negative number.
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return text::ascii(out);
}

// The 16 bytes of a uniqueidentifier in the order it is stored, from its text and back: the
// first three groups are stored little-endian.
constexpr int kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

std::optional<std::u16string> guidText(std::u16string_view text) {
    std::string s = trimmed(text);
    // Braces are accepted only as a pair around the 36 characters.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36)
        return std::nullopt;
    // Dashes belong at these four places and hex digits everywhere else. Letters become upper
    // case, so equal identifiers have equal text.
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    }
    return text::ascii(s);
}

std::string guidBytes(std::u16string_view text) {
    std::string hex;
    for (char16_t c : text) {
        if (c != u'-')
            hex += static_cast<char>(c);
    }
    const std::string raw = bytesOf(text::ascii(hex));
    std::string out;
    // Position i of the stored form takes text byte kGuidOrder[i]: a first group of 00112233 is
    // stored as 33 22 11 00. The output always has 16 bytes.
    for (int i : kGuidOrder)
        out += i < static_cast<int>(raw.size()) ? raw[static_cast<size_t>(i)] : '\0';
    return out;
}

std::u16string guidFromBytes(std::string bytes) {
    // Short input is filled with zero bytes at the end and long input cut to 16. 0x01 therefore
    // becomes 00000001-0000-0000-0000-000000000000, as the first stored byte is the last of the
    // first group.
    bytes.resize(16, '\0');
    std::string raw(16, '\0');
    for (size_t i = 0; i < 16; ++i)
        raw[static_cast<size_t>(kGuidOrder[i])] = bytes[i];
    const std::u16string hex = hexOf(raw).substr(2);
    return hex.substr(0, 8) + u"-" + hex.substr(8, 4) + u"-" + hex.substr(12, 4) + u"-" + hex.substr(16, 4) +
           u"-" + hex.substr(20);
}

// Expects a type of the integer family; whatever is not named here is taken as 8 bytes, which is
// right for bigint.
size_t integerWidth(SqlType t) {
    return t == SqlType::TinyInt || t == SqlType::Bit ? 1
           : t == SqlType::SmallInt                   ? 2
           : t == SqlType::Int                        ? 4
                                                      : 8;
}

} // namespace

// Type names are compared exactly, so they have to arrive in lower case. An unknown name returns
// nothing, while a known type without support returns a variable marked unsupported.
std::optional<Variable> variableOf(const tsql::ParameterDeclaration& d, int scale) {
    Variable v;
    v.typeName = d.typeName;
    v.output = d.output;
    v.type.nullable = true;
    const std::u16string& t = d.typeName;
    auto character = [&](SqlType type, uint16_t limit) {
        v.type.type = type;
        // A length of 0 stands for max and a negative one for no length given, which means 1. For
        // max, maxChars is still set but convert() tests max first. Lengths above the limit are
        // cut to it.
        v.type.max = d.length == 0;
        v.type.maxChars =
            d.length < 0 ? 1 : static_cast<uint16_t>(std::clamp(d.length, 1, static_cast<int>(limit)));
    };
    // time(n), datetime2(n), datetimeoffset(n): 7 fraction digits when n is not given.
    auto fraction = [&](SqlType type) {
        v.type.type = type;
        v.type.scale = static_cast<uint8_t>(d.length < 0 ? 7 : std::clamp(d.length, 0, 7));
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
    } else if (t == u"smalldatetime") {
        v.type.type = SqlType::SmallDateTime;
    } else if (t == u"date") {
        v.type.type = SqlType::Date;
    } else if (t == u"time") {
        fraction(SqlType::Time);
    } else if (t == u"datetime2") {
        fraction(SqlType::DateTime2);
    } else if (t == u"datetimeoffset") {
        fraction(SqlType::DateTimeOffset);
    } else if (t == u"float") {
        // float(1..24) is real, float(25..53) and float alone are float(53).
        v.type.type = d.length > 0 && d.length <= 24 ? SqlType::Real : SqlType::Float;
    } else if (t == u"real") {
        v.type.type = SqlType::Real;
    } else if (t == u"decimal" || t == u"numeric" || t == u"dec") {
        // decimal alone is decimal(18, 0).
        v.type.type = t == u"numeric" ? SqlType::Numeric : SqlType::Decimal;
        v.type.precision = static_cast<uint8_t>(d.length <= 0 ? 18 : std::clamp(d.length, 1, 38));
        // Keeping the scale within the precision matters to convert(), which subtracts the two as
        // unsigned numbers to get the digits allowed before the point.
        v.type.scale = static_cast<uint8_t>(std::clamp(scale, 0, static_cast<int>(v.type.precision)));
    } else if (t == u"money") {
        v.type.type = SqlType::Money;
    } else if (t == u"smallmoney") {
        v.type.type = SqlType::SmallMoney;
    } else if (t == u"uniqueidentifier") {
        v.type.type = SqlType::UniqueIdentifier;
    } else if (t == u"varbinary" || t == u"binary") {
        // The two types share their limit but stay distinct, because convert() pads binary to its
        // full length and leaves varbinary as it is.
        character(t == u"binary" ? SqlType::Binary : SqlType::VarBinary, 8000);
    } else if (t == u"image") {
        v.type.type = SqlType::VarBinary;
        v.type.max = true;
    } else if (t == u"nvarchar" || t == u"nchar") {
        // nchar is held as nvarchar, and char as varchar below, so a shorter value is not padded
        // with blanks.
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
            u"xml", u"sql_variant", u"timestamp", u"rowversion", u"hierarchyid", u"geography", u"geometry",
        };
        if (std::find(std::begin(kOtherTypes), std::end(kOtherTypes), t) == std::end(kOtherTypes)) {
            return std::nullopt;
        }
        // The variable can still hold NULL, since convert() accepts that before looking at this
        // flag; any other value is answered with an operand type clash naming the declared type.
        v.unsupported = true;
    }
    return v;
}

// Scans the declaration text for the second number of types such as decimal(10, 2), keyed by the
// variable's lower-case name. A variable whose type has one number or none gets no entry, and a
// name declared twice keeps the later scale.
std::map<std::u16string, int> declaredScales(std::u16string_view declarations) {
    std::map<std::u16string, int> scales;
    const tsql::LexResult lexed = tsql::tokenize(declarations);
    const auto& t = lexed.tokens;
    // The shortest match, "@name type ( p , s )", takes seven tokens, i to i + 6. An "as" makes it
    // eight, hence the separate bounds test on j below.
    for (size_t i = 0; i + 6 < t.size(); ++i) {
        // @name [as] type ( p , s )
        if (t[i].kind != tsql::TokenKind::Variable)
            continue;
        size_t j = i + 1;
        if (t[j].isWord(u"as"))
            ++j;
        if (j + 5 < t.size() && t[j + 1].isSymbol(u'(') && t[j + 2].kind == tsql::TokenKind::Number &&
            t[j + 3].isSymbol(u',') && t[j + 4].kind == tsql::TokenKind::Number && t[j + 5].isSymbol(u')')) {
            scales[tsql::toLowerAscii(t[i].value)] =
                static_cast<int>(parseInteger(t[j + 4].value).value_or(0));
        }
    }
    return scales;
}

// Checks first whether the two families may be converted at all, then parses the source's text and
// writes the target's canonical text. A returned message means failure and leaves `out` empty; no
// message with an empty `out` means NULL. `out` has to be a different object from `value`, as it
// is cleared before the value is read.
std::optional<ServerMessage> convert(const Variable& v, const Value& value, const ColumnInfo& from, int line,
                                     Value& out) {
    out.reset();
    // NULL fits every type, so this comes before the type checks: even a pair that would clash
    // lets it through.
    if (!value) {
        return std::nullopt;
    }
    const std::u16string fromName = typeName(from);
    const std::u16string toName = v.unsupported ? v.typeName : typeName(v.type);
    if (v.unsupported) {
        return makeMessage(Msg::OperandTypeClash, {fromName, toName}, line);
    }
    const ColumnInfo& to = v.type;
    const Family f = familyOf(from.type);
    const Family t = familyOf(to.type);
    switch (ruleFor(f, t)) {
    case Rule::Never:
        return makeMessage(Msg::OperandTypeClash, {fromName, toName}, line);
    case Rule::ExplicitOnly:
        return implicitNotAllowed(fromName, toName, line);
    case Rule::Implicit:
        break;
    }
    // Trimmed and reduced to ASCII for the numeric parsers. The character branch works on *value
    // instead, so blanks and other characters stay in the text.
    const std::string s = trimmed(*value);
    switch (t) {
    case Family::Character: {
        // A number, date or uniqueidentifier becomes its canonical text. SQL Server's own
        // default styles differ for some (float with six significant digits, datetime as
        // "May  1 2024 10:20AM"): a simplification no client here depends on.
        std::u16string text = *value;
        if (f == Family::Binary) {
            // The bytes themselves, read as the target's characters.
            const std::string bytes = bytesOf(*value);
            if (to.type == SqlType::VarChar) {
                const std::vector<uint8_t> raw(bytes.begin(), bytes.end());
                text = text::decodeCodePage1252(raw);
            } else {
                text.clear();
                // Two bytes make one UTF-16 unit, low byte first: 0x41004200 reads as "AB". An odd
                // last byte is left out.
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
                }
            }
        }
        // Done before the cut below, so the length limit applies to the text as varchar will hold
        // it.
        if (to.type == SqlType::VarChar)
            text = text::throughCodePage1252(text);
        if (!to.max && text.size() > to.maxChars) {
            text.resize(to.maxChars); // a parameter's conversion cuts silently
        }
        out = std::move(text);
        return std::nullopt;
    }
    case Family::Integer: {
        std::optional<int64_t> n;
        if (f == Family::Character || f == Family::Integer) {
            n = parseInteger(*value);
            // bit also takes the words true and false, in any case and with blanks around them.
            if (!n && to.type == SqlType::Bit) {
                const std::u16string lower = tsql::toLowerAscii(text::ascii(s));
                if (lower == u"true" || lower == u"false") {
                    n = lower == u"true" ? 1 : 0;
                }
            }
            if (!n) {
                return makeMessage(Msg::ConversionFailed, {fromName, *value, toName}, line);
            }
        } else if (f == Family::Binary) {
            // The rightmost bytes, big-endian, as many as the integer holds.
            const std::string bytes = bytesOf(*value);
            const size_t width = integerWidth(to.type);
            uint64_t u = 0;
            // Skips leading bytes that do not fit: 0x0102030405 into int uses 02030405, which is
            // 33752069.
            for (size_t i = bytes.size() > width ? bytes.size() - width : 0; i < bytes.size(); ++i)
                u = (u << 8) | static_cast<unsigned char>(bytes[i]);
            // Extends the sign: 0xFFFF into smallint has its top bit set and becomes -1, while
            // 0xFF into int stays 255. tinyint is unsigned and so left out, and for 8 bytes the
            // shift would be undefined and is not needed.
            if (width < 8 && to.type != SqlType::TinyInt && (u >> (8 * width - 1)) != 0)
                u |= ~uint64_t{0} << (8 * width);
            n = static_cast<int64_t>(u);
        } else {
            // decimal, float and money into an integer: the fraction is dropped; money rounds.
            auto e = exactOf(s, true, 1);
            if (!e)
                return makeMessage(Msg::ConversionFailed, {fromName, *value, toName}, line);
            if (to.type == SqlType::Bit) {
                // Any value other than zero is 1, a fraction too.
                const bool zero = e->whole.empty() && e->fraction.find_first_not_of('0') == std::string::npos;
                out = zero ? u"0" : u"1";
                return std::nullopt;
            }
            // Without this step the fraction is simply ignored further down: money 2.5 becomes 3,
            // decimal 2.9 becomes 2.
            if (f == Family::Money)
                *e = rounded(*e, 0);
            // The largest bigint has 19 digits, so anything longer is too big whatever its digits
            // are. Messages name a decimal source numeric.
            if (e->whole.size() > 19)
                return overflow(fromName == u"decimal" ? u"numeric" : fromName, toName, line);
            n = parseInteger(text::ascii((e->negative ? "-" : "") + (e->whole.empty() ? "0" : e->whole)));
            if (!n)
                return overflow(fromName == u"decimal" ? u"numeric" : fromName, toName, line);
        }
        // Comes before the range check because bit has no overflow: 5 becomes 1.
        if (to.type == SqlType::Bit) {
            out = *n != 0 ? u"1" : u"0";
            return std::nullopt;
        }
        const auto [lo, hi] = to.type == SqlType::TinyInt    ? std::pair<int64_t, int64_t>{0, 255}
                              : to.type == SqlType::SmallInt ? std::pair<int64_t, int64_t>{-32768, 32767}
                              : to.type == SqlType::Int ? std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX}
                                                        : std::pair<int64_t, int64_t>{INT64_MIN, INT64_MAX};
        if (*n < lo || *n > hi) {
            // The same excess is reported differently by source: 300 into tinyint from an int or
            // text quotes the value 300, while from a decimal it names the two types.
            if (f == Family::Character || f == Family::Integer)
                return makeMessage(Msg::ArithmeticOverflow, {toName, *n}, line);
            return overflow(fromName == u"decimal" ? u"numeric" : fromName, toName, line);
        }
        out = number(*n);
        return std::nullopt;
    }
    case Family::Exact:
    case Family::Money: {
        const bool money = t == Family::Money;
        // An exponent is accepted from float's own text but not from character data, so '1e3' into
        // decimal is an error. 38 fraction digits cover the largest scale a decimal can have.
        const auto e = exactOf(s, f != Family::Character, 38);
        if (!e) {
            if (money) // 293, SQL Server's own words for text that is no amount
                return makeMessage(Msg::MoneySyntax, {}, line);
            return notANumber(fromName, u"numeric", line);
        }
        const size_t scale = money ? 4 : to.scale;
        // Rounded before the size is checked, because a carry can add a digit: 99.995 into
        // decimal(4, 2) becomes 100.00, which has three digits where two fit.
        const Exact r = rounded(*e, scale);
        const size_t precision =
            money ? (to.type == SqlType::Money ? 19 : 10) : (to.precision == 0 ? 38 : to.precision);
        bool tooBig = r.whole.size() > precision - scale;
        if (money && !tooBig) {
            // money holds +-922,337,203,685,477.5807, smallmoney +-214,748.3647.
            const std::u16string limit = to.type == SqlType::Money ? u"922337203685477.5807" : u"214748.3647";
            // Counting digits is not enough for money: 999999999999999 has the 15 digits allowed
            // but exceeds the limit. The comparison uses the value without its sign.
            const auto c = compareNumbers(exactText(Exact{false, r.whole, r.fraction}), limit);
            tooBig = c && *c > 0;
        }
        if (tooBig) {
            const std::u16string source = f == Family::Character   ? fromName
                                          : fromName == u"decimal" ? u"numeric"
                                                                   : fromName;
            // bit is reported as int, other integer types under their own names. Text is called
            // "expression" below, and a decimal target is named numeric in both.
            if (f == Family::Integer)
                return overflow(source == u"bit" ? u"int" : source, money ? toName : u"numeric", line);
            return overflow(f == Family::Character ? u"expression" : source, money ? toName : u"numeric",
                            line);
        }
        out = exactText(r);
        return std::nullopt;
    }
    case Family::Approximate: {
        const auto d = doubleOf(s);
        if (!d)
            return notANumber(fromName, toName, line);
        // The limit is the largest finite float. It has to be tested before shortest() casts to
        // float, where a larger value would be undefined behavior.
        if (to.type == SqlType::Real && std::fabs(*d) > 3.40282346638528859811704183484516925440e+38)
            return overflow(fromName == u"decimal" ? u"numeric" : fromName, toName, line);
        out = shortest(*d, to.type == SqlType::Real);
        return std::nullopt;
    }
    case Family::OldDateTime:
    case Family::Date:
    case Family::Time:
    case Family::NewDateTime: {
        std::optional<When> w;
        if (isNumber(f)) {
            // A number is days since 1900-01-01, its fraction the time of day.
            const auto d = doubleOf(s);
            if (!d)
                return makeMessage(Msg::DateConversionFailed, {}, line);
            // floor() keeps the time of day from being negative: -0.25 is day -1 plus 0.75, 18:00
            // on 1899-12-31, and 1.5 is noon on 1900-01-02.
            const double days = std::floor(*d);
            w = When{kDay1900 + static_cast<int64_t>(days),
                     static_cast<int64_t>(std::llround((*d - days) * static_cast<double>(kTicksPerDay))), 0,
                     true, false};
        } else {
            w = whenOf(*value);
        }
        if (!w)
            return makeMessage(Msg::DateConversionFailed, {}, line);
        // A zone in text is read by datetimeoffset and dropped by datetime2; datetime and
        // smalldatetime take only "Z" (a guess from their documented ISO 8601 forms).
        if (f == Family::Character && w->offset != 0 &&
            (to.type == SqlType::DateTime || to.type == SqlType::SmallDateTime))
            return makeMessage(Msg::DateConversionFailed, {}, line);
        // A time has no date of its own, so in a type that needs one it falls on 1900-01-01.
        if (f == Family::Time && t != Family::Time)
            w->days = kDay1900;
        auto text = whenText(*w, to);
        // The text was a real date here but lies outside the target, such as 1700-01-01 for
        // datetime, so the message differs from the one for unreadable text.
        if (!text) {
            return makeMessage(Msg::OutOfRangeConversion, {fromName, toName}, line);
        }
        out = std::move(*text);
        return std::nullopt;
    }
    case Family::Guid: {
        if (f == Family::Binary) {
            out = guidFromBytes(bytesOf(*value));
            return std::nullopt;
        }
        auto text = guidText(*value);
        if (!text)
            return makeMessage(Msg::GuidConversionFailed, {}, line);
        out = std::move(*text);
        return std::nullopt;
    }
    case Family::Binary: {
        std::string bytes;
        // ruleFor() lets binary, uniqueidentifier and integers come this far, so the last branch
        // can assume an integer.
        if (f == Family::Binary) {
            bytes = bytesOf(*value);
        } else if (f == Family::Guid) {
            bytes = guidBytes(*value);
        } else {
            // An integer's bytes, big-endian, as wide as its type.
            const int64_t n = parseInteger(*value).value_or(0);
            const size_t width = integerWidth(from.type);
            // Counts down from the highest byte: int 258 gives 00 00 01 02. Shifting the unsigned
            // value makes negative numbers two's complement, so smallint -2 gives FF FE.
            for (size_t i = width; i-- > 0;)
                bytes += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
        }
        // maxChars counts bytes for the binary types. int 258 into varbinary(1) keeps its low byte
        // and becomes 0x02.
        if (!to.max && bytes.size() > to.maxChars) {
            // Too long: binary from bytes keeps the first ones; from a number the last ones.
            bytes = f == Family::Integer ? bytes.substr(bytes.size() - to.maxChars)
                                         : bytes.substr(0, to.maxChars);
        }
        // binary has a fixed length. A number is padded on the left so its value stays the same,
        // int 1 into binary(8) being 0x0000000000000001; other bytes are padded on the right, 0xAB
        // into binary(2) being 0xAB00.
        if (to.type == SqlType::Binary && bytes.size() < to.maxChars) {
            if (f == Family::Integer)
                bytes.insert(0, to.maxChars - bytes.size(), '\0');
            else
                bytes.append(to.maxChars - bytes.size(), '\0');
        }
        out = hexOf(bytes);
        return std::nullopt;
    }
    case Family::Other:
        break;
    }
    return makeMessage(Msg::OperandTypeClash, {fromName, toName}, line);
}

std::optional<ServerMessage> convert(const Variable& v, const Value& value, const std::u16string& fromName,
                                     bool fromInteger, int line, Value& out) {
    // For callers that know the source type by name alone: the name is resolved as a declaration
    // without a length. One that is unknown or unsupported counts as int or nvarchar(4000), and
    // messages then show that type instead of the given name.
    tsql::ParameterDeclaration d;
    d.typeName = fromName;
    ColumnInfo from = typed(fromInteger ? SqlType::Int : SqlType::NVarChar, true, 4000);
    if (const auto known = variableOf(d); known && !known->unsupported)
        from = known->type;
    return convert(v, value, from, line, out);
}

ColumnInfo valueType(const CallValue& v) {
    // An exact type wins over the flags. Otherwise an integer uses its named type, or int when
    // that is missing or not usable, and everything else is text at the longest non-max length.
    if (v.sqlType)
        return *v.sqlType;
    if (v.integer) {
        tsql::ParameterDeclaration d;
        d.typeName = v.typeName.empty() ? u"int" : v.typeName;
        const auto known = variableOf(d);
        return known && !known->unsupported ? known->type : typed(SqlType::Int, true);
    }
    return typed(v.national ? SqlType::NVarChar : SqlType::VarChar, true, v.national ? 4000 : 8000);
}

std::u16string valueTypeName(const CallValue& v) {
    // An unsupported type has no ColumnInfo to name it by, so the name given with the value is
    // returned directly.
    if (v.unsupported)
        return v.typeName;
    return typeName(valueType(v));
}

} // namespace korvane::devserver
