// Typed COLMETADATA / ROW / RETURNVALUE encode [MS-TDS 2.2.5.4, 2.2.5.5, 2.2.7].
#include "tds/token_typed.h"

#include "tds/collation.h"
#include "tds/data_type.h"
#include "tds/tds_version.h"
#include "tds/token_colmetadata.h"
#include "tds/token_row.h"
#include "text/codepage1252.h"

#include <algorithm>
#include <charconv>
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
    return c.max && isCharacter(c.type) && isTds72OrLater(v);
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

void encodeTypeInfo(ByteWriter& w, const TypedColumn& c, uint32_t v) {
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
    case WireType::Numeric:
        w.u8(kNumericN);
        w.u8(17); // numeric(38,0): sign byte + 16 bytes
        w.u8(38); // precision
        w.u8(0);  // scale
        return;
    case WireType::Variant:
        w.u8(kVariant);
        w.u32le(kVariantMax);
        return;
    }
}

void encodeTypedValue(ByteWriter& w, const TypedColumn& c, const TextValue& value, uint32_t v) {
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
    case WireType::Numeric: {
        if (!value) {
            w.u8(0);
            return;
        }
        const int64_t n = integerOf(*value);
        w.u8(17);
        w.u8(n < 0 ? 0 : 1); // sign: 1 positive
        const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        w.u64le(magnitude);
        w.u64le(0);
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
