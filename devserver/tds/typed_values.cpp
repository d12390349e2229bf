// Scalar values between their wire bytes [MS-TDS 2.2.5.5.1] and canonical text.
#include "tds/typed_values.h"

#include "text/utf16.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvane::devserver::tds {

namespace {

__extension__ typedef unsigned __int128 U128; // decimal(38) needs 127 bits

std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

uint64_t littleEndian(ByteView b, size_t from, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= static_cast<uint64_t>(b[from + i]) << (8 * i);
    }
    return v;
}

void putLittleEndian(Bytes& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Days since 0001-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 719162; // 719162: 0001-01-01 to 1970-01-01
}

struct Civil {
    int64_t y, m, d;
};

Civil civilFromDays(int64_t days) {
    const int64_t z = days - 719162 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

const int64_t kDays1900 = daysFromCivil(1900, 1, 1);
constexpr int64_t kTicksPerDay = 864000000000; // 100 ns

int64_t pow10(int n) {
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

std::string dateText(int64_t days) {
    const Civil c = civilFromDays(days);
    char b[16];
    std::snprintf(b, sizeof b, "%04lld-%02lld-%02lld", static_cast<long long>(c.y),
                  static_cast<long long>(c.m), static_cast<long long>(c.d));
    return b;
}

// 100 ns units since midnight, with `digits` fraction digits (0-7).
std::string timeText(int64_t ticks, int digits) {
    const int64_t seconds = ticks / 10000000;
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    std::string out = b;
    if (digits > 0) {
        std::snprintf(b, sizeof b, "%07lld", static_cast<long long>(ticks % 10000000));
        out += '.';
        out += std::string(b, static_cast<size_t>(digits));
    }
    return out;
}

// The canonical date/time text read back: fields absent from the text stay 0.
struct Parts {
    int64_t days = 0;  // since 0001-01-01
    int64_t ticks = 0; // 100 ns since midnight
    int offset = 0;    // minutes east of UTC
};

bool number(const std::string& s, size_t& at, size_t len, int64_t& out) {
    if (at + len > s.size())
        return false;
    const auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + len, out);
    if (ec != std::errc() || end != s.data() + at + len)
        return false;
    at += len;
    return true;
}

Parts partsOf(std::u16string_view text, bool hasDate, bool hasTime) {
    const std::string s = narrow(text);
    Parts p;
    size_t at = 0;
    int64_t y = 1, mo = 1, d = 1;
    if (hasDate) {
        if (!number(s, at, 4, y) || !number(s, ++at, 2, mo) || !number(s, ++at, 2, d))
            return {};
        p.days = daysFromCivil(y, mo, d);
        ++at; // the space before the time
    }
    if (hasTime && at < s.size()) {
        int64_t h = 0, mi = 0, sec = 0;
        if (!number(s, at, 2, h) || !number(s, ++at, 2, mi) || !number(s, ++at, 2, sec))
            return p;
        int64_t fraction = 0;
        if (at < s.size() && s[at] == '.') {
            ++at;
            int digits = 0;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                if (digits < 7) {
                    fraction = fraction * 10 + (s[at] - '0');
                    ++digits;
                }
                ++at;
            }
            fraction *= pow10(7 - digits);
        }
        p.ticks = ((h * 60 + mi) * 60 + sec) * 10000000 + fraction;
        if (at + 1 < s.size() && (s[at + 1] == '+' || s[at + 1] == '-')) {
            const bool negative = s[at + 1] == '-';
            at += 2;
            int64_t oh = 0, om = 0;
            if (number(s, at, 2, oh) && number(s, ++at, 2, om)) {
                p.offset = static_cast<int>((negative ? -1 : 1) * (oh * 60 + om));
            }
        }
    }
    return p;
}

void writeTime(Bytes& out, int64_t ticks, uint8_t scale) {
    putLittleEndian(out, static_cast<uint64_t>(ticks / pow10(7 - scale)), timeLength(scale));
}

void writeDate(Bytes& out, int64_t days) {
    putLittleEndian(out, static_cast<uint64_t>(days), 3);
}

std::string decimalText(bool negative, U128 magnitude, uint8_t scale) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (digits.size() <= scale)
        digits.insert(0, scale + 1 - digits.size(), '0');
    if (scale > 0)
        digits.insert(digits.size() - scale, 1, '.');
    const bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (negative && !zero ? "-" : "") + digits;
}

// "-12.30" as sign and magnitude in units of 10^-scale (extra digits cut, missing ones zero).
std::pair<bool, U128> decimalOf(std::u16string_view text, uint8_t scale) {
    const std::string s = narrow(text);
    bool negative = false;
    size_t at = 0;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) {
        negative = s[at] == '-';
        ++at;
    }
    U128 v = 0;
    int fraction = -1;
    for (; at < s.size(); ++at) {
        if (s[at] == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        if (s[at] < '0' || s[at] > '9')
            break;
        if (fraction >= scale)
            continue;
        v = v * 10 + static_cast<unsigned>(s[at] - '0');
        if (fraction >= 0)
            ++fraction;
    }
    for (int f = fraction < 0 ? 0 : fraction; f < scale; ++f)
        v *= 10;
    return {negative, v};
}

std::string moneyText(int64_t units) {
    const uint64_t magnitude = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    return decimalText(units < 0, magnitude, 4);
}

template <typename T> std::string shortest(T v) {
    char b[64];
    const auto [end, ec] = std::to_chars(b, b + sizeof b, v);
    return ec == std::errc() ? std::string(b, end) : std::string("0");
}

void expectLength(ByteView bytes, size_t n, const char* type) {
    if (bytes.size() != n) {
        throw MalformedMessage(std::string(type) + " value of " + std::to_string(bytes.size()) + " bytes");
    }
}

} // namespace

uint8_t decimalLength(uint8_t precision) {
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

uint8_t timeLength(uint8_t scale) {
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

std::u16string scalarText(Scalar type, uint8_t scale, ByteView bytes) {
    if (scale > 7 && (type == Scalar::Time || type == Scalar::DateTime2 || type == Scalar::DateTimeOffset)) {
        throw MalformedMessage("time scale " + std::to_string(scale));
    }
    std::string out;
    switch (type) {
    case Scalar::Real: {
        expectLength(bytes, 4, "real");
        const auto bits = static_cast<uint32_t>(littleEndian(bytes, 0, 4));
        float f = 0;
        std::memcpy(&f, &bits, 4);
        if (!std::isfinite(f))
            throw MalformedMessage("real value that is not a number");
        out = shortest(f);
        break;
    }
    case Scalar::Float: {
        expectLength(bytes, 8, "float");
        const uint64_t bits = littleEndian(bytes, 0, 8);
        double d = 0;
        std::memcpy(&d, &bits, 8);
        if (!std::isfinite(d))
            throw MalformedMessage("float value that is not a number");
        out = shortest(d);
        break;
    }
    case Scalar::Decimal: {
        if (bytes.size() != 5 && bytes.size() != 9 && bytes.size() != 13 && bytes.size() != 17)
            throw MalformedMessage("decimal value of " + std::to_string(bytes.size()) + " bytes");
        if (scale > 38)
            throw MalformedMessage("decimal scale " + std::to_string(scale));
        U128 magnitude = 0;
        for (size_t i = bytes.size() - 1; i >= 1; --i) {
            magnitude = (magnitude << 8) | bytes[i];
        }
        const U128 limit = [] {
            U128 l = 1;
            for (int i = 0; i < 38; ++i)
                l *= 10;
            return l;
        }();
        if (magnitude >= limit)
            throw MalformedMessage("decimal value beyond 38 digits");
        out = decimalText(bytes[0] == 0, magnitude, scale);
        break;
    }
    case Scalar::Money: {
        expectLength(bytes, 8, "money");
        const uint64_t units = (littleEndian(bytes, 0, 4) << 32) | littleEndian(bytes, 4, 4);
        out = moneyText(static_cast<int64_t>(units));
        break;
    }
    case Scalar::SmallMoney:
        expectLength(bytes, 4, "smallmoney");
        out = moneyText(static_cast<int32_t>(littleEndian(bytes, 0, 4)));
        break;
    case Scalar::DateTime: {
        expectLength(bytes, 8, "datetime");
        const auto days = static_cast<int32_t>(littleEndian(bytes, 0, 4));
        const auto ticks = static_cast<uint32_t>(littleEndian(bytes, 4, 4));
        if (ticks >= 300u * 86400 || days < -53690 || days > 2958463)
            throw MalformedMessage("datetime value out of range");
        // 1/300 s ticks shown in milliseconds rounded as SQL Server shows them: .000, .003, .007.
        const int64_t ms = (static_cast<int64_t>(ticks) * 10 + 1) / 3;
        out = dateText(kDays1900 + days) + " " + timeText(ms * 10000, 3);
        break;
    }
    case Scalar::SmallDateTime: {
        expectLength(bytes, 4, "smalldatetime");
        const int64_t days = static_cast<int64_t>(littleEndian(bytes, 0, 2));
        const int64_t minutes = static_cast<int64_t>(littleEndian(bytes, 2, 2));
        if (minutes >= 1440)
            throw MalformedMessage("smalldatetime minutes out of range");
        out = dateText(kDays1900 + days) + " " + timeText(minutes * 600000000, 0);
        break;
    }
    case Scalar::Date:
        expectLength(bytes, 3, "date");
        if (littleEndian(bytes, 0, 3) > 3652058)
            throw MalformedMessage("date value out of range");
        out = dateText(static_cast<int64_t>(littleEndian(bytes, 0, 3)));
        break;
    case Scalar::Time:
    case Scalar::DateTime2:
    case Scalar::DateTimeOffset: {
        const size_t t = timeLength(scale);
        const size_t n = t + (type == Scalar::Time ? 0 : 3) + (type == Scalar::DateTimeOffset ? 2 : 0);
        expectLength(bytes, n, "time");
        const int64_t ticks = static_cast<int64_t>(littleEndian(bytes, 0, t)) * pow10(7 - scale);
        if (ticks >= kTicksPerDay)
            throw MalformedMessage("time value out of range");
        if (type == Scalar::Time) {
            out = timeText(ticks, scale);
            break;
        }
        int64_t days = static_cast<int64_t>(littleEndian(bytes, t, 3));
        if (days > 3652058)
            throw MalformedMessage("date value out of range");
        if (type == Scalar::DateTime2) {
            out = dateText(days) + " " + timeText(ticks, scale);
            break;
        }
        // The wire holds UTC; the text shows the local time at the offset, as SQL Server does.
        const auto offset = static_cast<int16_t>(littleEndian(bytes, t + 3, 2));
        if (offset < -840 || offset > 840)
            throw MalformedMessage("time zone offset out of range");
        int64_t local = ticks + int64_t{offset} * 600000000;
        if (local < 0) {
            local += kTicksPerDay;
            --days;
        } else if (local >= kTicksPerDay) {
            local -= kTicksPerDay;
            ++days;
        }
        char zone[16];
        const int a = offset < 0 ? -offset : offset;
        std::snprintf(zone, sizeof zone, " %c%02d:%02d", offset < 0 ? '-' : '+', a / 60, a % 60);
        out = dateText(days) + " " + timeText(local, scale) + zone;
        break;
    }
    case Scalar::Guid: {
        expectLength(bytes, 16, "uniqueidentifier");
        char b[40];
        std::snprintf(b, sizeof b, "%08X-%04X-%04X-", static_cast<unsigned>(littleEndian(bytes, 0, 4)),
                      static_cast<unsigned>(littleEndian(bytes, 4, 2)),
                      static_cast<unsigned>(littleEndian(bytes, 6, 2)));
        out = b;
        for (size_t i = 8; i < 16; ++i) {
            std::snprintf(b, sizeof b, "%02X", bytes[i]);
            out += b;
            if (i == 9)
                out += '-';
        }
        break;
    }
    }
    return text::ascii(out);
}

Bytes scalarBytes(Scalar type, uint8_t precision, uint8_t scale, std::u16string_view text) {
    Bytes out;
    const std::string s = narrow(text);
    switch (type) {
    case Scalar::Real: {
        float f = 0;
        std::from_chars(s.data(), s.data() + s.size(), f);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        putLittleEndian(out, bits, 4);
        break;
    }
    case Scalar::Float: {
        double d = 0;
        std::from_chars(s.data(), s.data() + s.size(), d);
        uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        putLittleEndian(out, bits, 8);
        break;
    }
    case Scalar::Decimal: {
        auto [negative, magnitude] = decimalOf(text, scale);
        out.push_back(negative && magnitude != 0 ? 0 : 1);
        for (uint8_t i = 1; i < decimalLength(precision); ++i) {
            out.push_back(static_cast<uint8_t>(magnitude));
            magnitude >>= 8;
        }
        break;
    }
    case Scalar::Money:
    case Scalar::SmallMoney: {
        const auto [negative, magnitude] = decimalOf(text, 4);
        const int64_t units = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        if (type == Scalar::Money) {
            putLittleEndian(out, static_cast<uint64_t>(units) >> 32, 4);
            putLittleEndian(out, static_cast<uint64_t>(units), 4);
        } else {
            putLittleEndian(out, static_cast<uint64_t>(units), 4);
        }
        break;
    }
    case Scalar::DateTime: {
        const Parts p = partsOf(text, true, true);
        putLittleEndian(out, static_cast<uint64_t>(p.days - kDays1900), 4);
        putLittleEndian(out, static_cast<uint64_t>((p.ticks / 10000 * 3 + 5) / 10), 4); // ms -> 1/300 s
        break;
    }
    case Scalar::SmallDateTime: {
        const Parts p = partsOf(text, true, true);
        putLittleEndian(out, static_cast<uint64_t>(p.days - kDays1900), 2);
        putLittleEndian(out, static_cast<uint64_t>(p.ticks / 600000000), 2);
        break;
    }
    case Scalar::Date:
        writeDate(out, partsOf(text, true, false).days);
        break;
    case Scalar::Time:
        writeTime(out, partsOf(text, false, true).ticks, scale);
        break;
    case Scalar::DateTime2: {
        const Parts p = partsOf(text, true, true);
        writeTime(out, p.ticks, scale);
        writeDate(out, p.days);
        break;
    }
    case Scalar::DateTimeOffset: {
        const Parts p = partsOf(text, true, true);
        int64_t days = p.days;
        int64_t utc = p.ticks - int64_t{p.offset} * 600000000;
        if (utc < 0) {
            utc += kTicksPerDay;
            --days;
        } else if (utc >= kTicksPerDay) {
            utc -= kTicksPerDay;
            ++days;
        }
        writeTime(out, utc, scale);
        writeDate(out, days);
        putLittleEndian(out, static_cast<uint16_t>(static_cast<int16_t>(p.offset)), 2);
        break;
    }
    case Scalar::Guid: {
        std::string h;
        for (char c : s) {
            if (c != '-')
                h += c;
        }
        uint8_t raw[16] = {};
        for (size_t i = 0; i < 16 && 2 * i + 1 < h.size(); ++i) {
            std::from_chars(h.data() + 2 * i, h.data() + 2 * i + 2, raw[i], 16);
        }
        // Data1, Data2 and Data3 are little-endian on the wire; the text shows them big-endian.
        const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        for (int i : order)
            out.push_back(raw[i]);
        break;
    }
    }
    return out;
}

} // namespace korvane::devserver::tds
