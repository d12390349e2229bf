// Typed COLMETADATA / ROW / RETURNVALUE encode [MS-TDS 2.2.5.4, 2.2.5.5, 2.2.7].
#include "tds/token_typed.h"

#include "tds/collation.h"
#include "tds/data_type.h"
#include "tds/tds_version.h"
#include "tds/token_colmetadata.h"
#include "tds/token_row.h"
#include "tds/typed_values.h"
#include "text/codepage1252.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace korvane::devserver::tds {

namespace {

constexpr uint16_t kPlpMarker = 0xFFFF;
constexpr uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t kVariantMax = 8016; // the largest sql_variant value SQL Server declares
constexpr uint16_t kMaxVarCharBytes = 8000;

std::string narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

int64_t integerOf(const std::u16string& text) {
    const std::string s = narrow(text);
    int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

size_t integerWidth(WireType t) {
    switch (t) {
    case WireType::TinyInt:
    case WireType::Bit:
        return 1;
    case WireType::SmallInt:
        return 2;
    case WireType::Int:
        return 4;
    default:
        return 8;
    }
}

bool isCharacter(WireType t) {
    return t == WireType::NVarChar || t == WireType::VarChar;
}

bool usesPlp(const TypedColumn& c, uint32_t v) {
    return c.max && (isCharacter(c.type) || c.type == WireType::VarBinary) && isTds72OrLater(v);
}

std::optional<Scalar> scalarOf(WireType t) {
    switch (t) {
    case WireType::Real:
        return Scalar::Real;
    case WireType::Float:
        return Scalar::Float;
    case WireType::Decimal:
    case WireType::Numeric:
        return Scalar::Decimal;
    case WireType::Money:
        return Scalar::Money;
    case WireType::SmallMoney:
        return Scalar::SmallMoney;
    case WireType::SmallDateTime:
        return Scalar::SmallDateTime;
    case WireType::Date:
        return Scalar::Date;
    case WireType::Time:
        return Scalar::Time;
    case WireType::DateTime2:
        return Scalar::DateTime2;
    case WireType::DateTimeOffset:
        return Scalar::DateTimeOffset;
    case WireType::Guid:
        return Scalar::Guid;
    default:
        return std::nullopt;
    }
}

// The date and time types of TDS 7.3 reach older clients as nvarchar text of their canonical
// form (as SQL Server sends them to such clients; the lengths are those texts' longest).
TypedColumn asSent(const TypedColumn& c, uint32_t v) {
    if (v >= kTds73A || (c.type != WireType::Date && c.type != WireType::Time &&
                         c.type != WireType::DateTime2 && c.type != WireType::DateTimeOffset)) {
        return c;
    }
    TypedColumn text = c;
    text.type = WireType::NVarChar;
    text.maxChars = c.type == WireType::Date        ? 10
                    : c.type == WireType::Time      ? 16
                    : c.type == WireType::DateTime2 ? 27
                                                    : 34;
    return text;
}

uint8_t precisionOf(const TypedColumn& c) {
    return c.precision == 0 ? 38 : c.precision;
}

// The value bytes of a length-prefixed scalar and the length the column declares.
uint8_t declaredLength(const TypedColumn& c) {
    switch (c.type) {
    case WireType::Real:
    case WireType::SmallMoney:
    case WireType::SmallDateTime:
        return 4;
    case WireType::Float:
    case WireType::Money:
        return 8;
    case WireType::Decimal:
    case WireType::Numeric:
        return decimalLength(precisionOf(c));
    case WireType::Guid:
        return 16;
    default:
        return 0;
    }
}

// "0x0AFF" -> bytes.
Bytes binaryOf(const std::u16string& text) {
    Bytes out;
    size_t at = text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X') ? 2 : 0;
    auto digit = [](char16_t c) {
        return c >= u'0' && c <= u'9'   ? c - u'0'
               : c >= u'a' && c <= u'f' ? c - u'a' + 10
               : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                        : 0;
    };
    for (; at + 1 < text.size(); at += 2) {
        out.push_back(static_cast<uint8_t>(digit(text[at]) * 16 + digit(text[at + 1])));
    }
    return out;
}

// "YYYY-MM-DD hh:mm:ss.mmm" -> days since 1900-01-01 and 1/300 s since midnight [2.2.5.5.1.8].
std::pair<int32_t, uint32_t> dateTimeOf(const std::u16string& text) {
    const std::string s = narrow(text);
    int y = 1900, mo = 1, d = 1, h = 0, mi = 0, sec = 0, ms = 0;
    auto field = [&](size_t at, size_t len, int& out) {
        if (at + len <= s.size()) {
            std::from_chars(s.data() + at, s.data() + at + len, out);
        }
    };
    field(0, 4, y);
    field(5, 2, mo);
    field(8, 2, d);
    field(11, 2, h);
    field(14, 2, mi);
    field(17, 2, sec);
    field(20, 3, ms);
    // Days from civil (proleptic Gregorian), relative to 1900-01-01.
    auto daysFromCivil = [](int yy, int mm, int dd) {
        yy -= mm <= 2;
        const int era = (yy >= 0 ? yy : yy - 399) / 400;
        const int yoe = yy - era * 400;
        const int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    const int32_t days = daysFromCivil(y, mo, d) - daysFromCivil(1900, 1, 1);
    const uint32_t ticks = static_cast<uint32_t>(((h * 3600 + mi * 60 + sec) * 1000 + ms) * 3 / 10);
    return {days, ticks};
}

void writeInteger(ByteWriter& w, int64_t v, size_t width) {
    const auto u = static_cast<uint64_t>(v);
    for (size_t i = 0; i < width; ++i) {
        w.u8(static_cast<uint8_t>(u >> (8 * i)));
    }
}

Bytes characterBytes(const TypedColumn& c, const std::u16string& text, uint32_t v) {
    const bool plp = usesPlp(c, v);
    Bytes bytes;
    if (c.type == WireType::NVarChar) {
        const size_t limit =
            plp ? text.size()
                : (c.max ? kMaxNVarCharChars : std::clamp<uint16_t>(c.maxChars, 1, kMaxNVarCharChars));
        ByteWriter b(bytes);
        b.ucs2(std::u16string_view(text).substr(0, std::min(text.size(), limit)));
    } else {
        bytes = korvane::text::encodeCodePage1252(text);
        const size_t limit =
            plp ? bytes.size()
                : (c.max ? kMaxVarCharBytes : std::clamp<uint16_t>(c.maxChars, 1, kMaxVarCharBytes));
        bytes.resize(std::min(bytes.size(), limit));
    }
    return bytes;
}

} // namespace

void encodeTypeInfo(ByteWriter& w, const TypedColumn& column, uint32_t v) {
    const TypedColumn c = asSent(column, v);
    if (const auto scalar = scalarOf(c.type); scalar && c.type != WireType::Numeric) {
        switch (c.type) {
        case WireType::Real:
        case WireType::Float:
            if (c.nullable) {
                w.u8(kFltN);
                w.u8(declaredLength(c));
            } else {
                w.u8(c.type == WireType::Real ? kFlt4 : kFlt8);
            }
            return;
        case WireType::Money:
        case WireType::SmallMoney:
            if (c.nullable) {
                w.u8(kMoneyN);
                w.u8(declaredLength(c));
            } else {
                w.u8(c.type == WireType::Money ? kMoney : kMoney4);
            }
            return;
        case WireType::SmallDateTime:
            if (c.nullable) {
                w.u8(kDateTimN);
                w.u8(4);
            } else {
                w.u8(kDateTim4);
            }
            return;
        case WireType::Decimal:
            w.u8(kDecimalN);
            w.u8(declaredLength(c));
            w.u8(precisionOf(c));
            w.u8(c.scale);
            return;
        case WireType::Guid:
            w.u8(kGuid);
            w.u8(16);
            return;
        case WireType::Date:
            w.u8(kDateN);
            return;
        default: // time, datetime2, datetimeoffset
            w.u8(c.type == WireType::Time        ? kTimeN
                 : c.type == WireType::DateTime2 ? kDateTime2N
                                                 : kDateTimeOffsetN);
            w.u8(c.scale);
            return;
        }
    }
    switch (c.type) {
    case WireType::NVarChar:
    case WireType::VarChar: {
        w.u8(c.type == WireType::NVarChar ? kNVarChar : kBigVarChr);
        if (usesPlp(c, v)) {
            w.u16le(kPlpMarker);
        } else if (c.type == WireType::NVarChar) {
            w.u16le(static_cast<uint16_t>(
                2 * (c.max ? kMaxNVarCharChars : std::clamp<uint16_t>(c.maxChars, 1, kMaxNVarCharChars))));
        } else {
            w.u16le(c.max ? kMaxVarCharBytes : std::clamp<uint16_t>(c.maxChars, 1, kMaxVarCharBytes));
        }
        if (v >= kTds71) {
            w.bytes(kServerCollation);
        }
        return;
    }
    case WireType::TinyInt:
    case WireType::SmallInt:
    case WireType::Int:
    case WireType::BigInt: {
        const size_t width = integerWidth(c.type);
        if (c.nullable) {
            w.u8(kIntN);
            w.u8(static_cast<uint8_t>(width));
        } else {
            w.u8(width == 1 ? kInt1 : width == 2 ? kInt2 : width == 4 ? kInt4 : kInt8);
        }
        return;
    }
    case WireType::Bit:
        if (c.nullable) {
            w.u8(kBitN);
            w.u8(1);
        } else {
            w.u8(kBit);
        }
        return;
    case WireType::DateTime:
        if (c.nullable) {
            w.u8(kDateTimN);
            w.u8(8);
        } else {
            w.u8(kDateTime);
        }
        return;
    case WireType::Numeric: // numeric(38,0) when no precision is given
        w.u8(kNumericN);
        w.u8(declaredLength(c));
        w.u8(precisionOf(c));
        w.u8(c.scale);
        return;
    case WireType::Variant:
        w.u8(kVariant);
        w.u32le(kVariantMax);
        return;
    case WireType::VarBinary:
    case WireType::Binary:
        w.u8(c.type == WireType::VarBinary ? kBigVarBin : kBigBinary);
        if (usesPlp(c, v)) {
            w.u16le(kPlpMarker);
        } else {
            w.u16le(c.max ? kMaxVarCharBytes : std::clamp<uint16_t>(c.maxChars, 1, kMaxVarCharBytes));
        }
        return;
    default:
        return;
    }
}

void encodeTypedValue(ByteWriter& w, const TypedColumn& column, const TextValue& value, uint32_t v) {
    const TypedColumn c = asSent(column, v);
    if (const auto scalar = scalarOf(c.type)) {
        // Fixed-length types (NOT NULL float, money ...) carry no length; every other form does.
        const bool fixed = !c.nullable && (c.type == WireType::Real || c.type == WireType::Float ||
                                           c.type == WireType::Money || c.type == WireType::SmallMoney ||
                                           c.type == WireType::SmallDateTime);
        if (!value && !fixed) {
            w.u8(0);
            return;
        }
        const Bytes bytes = scalarBytes(*scalar, precisionOf(c), c.scale, value.value_or(u""));
        if (!fixed) {
            w.u8(static_cast<uint8_t>(bytes.size()));
        }
        w.bytes(bytes);
        return;
    }
    switch (c.type) {
    case WireType::NVarChar:
    case WireType::VarChar: {
        if (usesPlp(c, v)) {
            if (!value) {
                w.u64le(kPlpNull);
                return;
            }
            const Bytes bytes = characterBytes(c, *value, v);
            w.u64le(bytes.size()); // total length known
            if (!bytes.empty()) {
                w.u32le(static_cast<uint32_t>(bytes.size())); // one chunk
                w.bytes(bytes);
            }
            w.u32le(0); // PLP terminator
            return;
        }
        if (!value) {
            w.u16le(0xFFFF); // CHARBIN_NULL
            return;
        }
        const Bytes bytes = characterBytes(c, *value, v);
        w.u16le(static_cast<uint16_t>(bytes.size()));
        w.bytes(bytes);
        return;
    }
    case WireType::TinyInt:
    case WireType::SmallInt:
    case WireType::Int:
    case WireType::BigInt:
    case WireType::Bit: {
        const size_t width = integerWidth(c.type);
        if (c.nullable) {
            w.u8(value ? static_cast<uint8_t>(width) : 0);
        }
        if (value || !c.nullable) {
            const int64_t n = value ? integerOf(*value) : 0;
            writeInteger(w, c.type == WireType::Bit ? (n != 0 ? 1 : 0) : n, width);
        }
        return;
    }
    case WireType::DateTime: {
        if (c.nullable) {
            w.u8(value ? 8 : 0);
        }
        if (value || !c.nullable) {
            const auto [days, ticks] = dateTimeOf(value.value_or(u"1900-01-01"));
            w.u32le(static_cast<uint32_t>(days));
            w.u32le(ticks);
        }
        return;
    }
    case WireType::Variant: {
        if (!value) {
            w.u32le(0); // a NULL sql_variant has length 0
            return;
        }
        Bytes inner;
        ByteWriter b(inner);
        if (c.variantBase == WireType::Int) {
            b.u8(kInt4); // BaseType
            b.u8(0);     // PropBytes
            b.u32le(static_cast<uint32_t>(integerOf(*value)));
        } else {
            b.u8(kNVarChar);
            b.u8(7); // PropBytes: collation + max length
            b.bytes(kServerCollation);
            b.u16le(8000);
            b.ucs2(std::u16string_view(*value).substr(0, std::min<size_t>(value->size(), 4000)));
        }
        w.u32le(static_cast<uint32_t>(inner.size()));
        w.bytes(inner);
        return;
    }
    case WireType::VarBinary:
    case WireType::Binary: {
        Bytes bytes = value ? binaryOf(*value) : Bytes{};
        if (usesPlp(c, v)) {
            if (!value) {
                w.u64le(kPlpNull);
                return;
            }
            w.u64le(bytes.size());
            if (!bytes.empty()) {
                w.u32le(static_cast<uint32_t>(bytes.size()));
                w.bytes(bytes);
            }
            w.u32le(0);
            return;
        }
        if (!value) {
            w.u16le(0xFFFF); // CHARBIN_NULL
            return;
        }
        const size_t limit = c.max ? kMaxVarCharBytes : std::clamp<uint16_t>(c.maxChars, 1, kMaxVarCharBytes);
        bytes.resize(c.type == WireType::Binary ? limit
                                                : std::min(bytes.size(), limit)); // binary(n) pads with zeros
        w.u16le(static_cast<uint16_t>(bytes.size()));
        w.bytes(bytes);
        return;
    }
    default:
        return;
    }
}

void encodeTypedColMetadata(ByteWriter& w, const std::vector<TypedColumn>& columns, uint32_t v) {
    w.u8(kTokenColMetadata);
    w.u16le(static_cast<uint16_t>(columns.size()));
    for (const TypedColumn& c : columns) {
        if (isTds72OrLater(v)) {
            w.u32le(0); // UserType
        } else {
            w.u16le(0);
        }
        w.u16le(c.nullable ? 0x0001 : 0x0000); // Flags: fNullable
        encodeTypeInfo(w, c, v);
        w.bVarchar(c.name);
    }
}

void encodeTypedRow(ByteWriter& w, const std::vector<TypedColumn>& columns,
                    const std::vector<TextValue>& values, uint32_t v) {
    w.u8(kTokenRow);
    for (size_t i = 0; i < columns.size(); ++i) {
        encodeTypedValue(w, columns[i], i < values.size() ? values[i] : TextValue{}, v);
    }
}

void encodeReturnValue(ByteWriter& w, uint16_t ordinal, std::u16string_view name, const TypedColumn& type,
                       const TextValue& value, uint32_t v) {
    w.u8(kTokenReturnValue);
    w.u16le(ordinal); // ParamOrdinal
    w.bVarchar(name); // ParamName
    w.u8(0x01);       // Status: output parameter
    if (isTds72OrLater(v)) {
        w.u32le(0); // UserType
    } else {
        w.u16le(0);
    }
    TypedColumn nullable = type;
    nullable.nullable = true; // an output parameter may always be NULL
    w.u16le(0x0001);          // Flags: fNullable
    encodeTypeInfo(w, nullable, v);
    encodeTypedValue(w, nullable, value, v);
}

} // namespace korvane::devserver::tds
