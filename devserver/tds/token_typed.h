// Typed result columns and values: COLMETADATA (0x81), ROW (0xD1) and RETURNVALUE (0xAC)
// [MS-TDS 2.2.7.4, 2.2.7.20, 2.2.7.19] for the types this server returns. Values come as
// their canonical text; the column's type decides the bytes.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::devserver::tds {

inline constexpr uint8_t kTokenReturnValue = 0xAC;

enum class WireType : uint8_t {
    NVarChar,
    VarChar,
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Bit,
    DateTime,
    Numeric,
    Variant,
    Real,
    Float,
    Decimal, // decimal(precision, scale); Numeric above with a precision is numeric(p, s)
    Money,
    SmallMoney,
    SmallDateTime,
    Date,
    Time,
    DateTime2,
    DateTimeOffset,
    Guid,
    VarBinary,
    Binary
};

// A NOT NULL integer, bit or datetime column goes out with its fixed-length type (INT4,
// BIT, DATETIME ...), a nullable one with the nullable form (INTN, BITN, DATETIMN), as SQL
// Server sends them. max (nvarchar(max), varchar(max)) uses PLP from TDS 7.2 on and becomes
// nvarchar(4000) / varchar(8000) before.
struct TypedColumn {
    std::u16string name;
    WireType type = WireType::NVarChar;
    uint16_t maxChars = 128; // character types; the binary types' length in bytes
    bool nullable = false;
    bool max = false;
    WireType variantBase = WireType::NVarChar; // Variant only: NVarChar or Int
    // Decimal, Numeric: precision (0: numeric(38,0)) and scale; Time, DateTime2,
    // DateTimeOffset: scale (fraction digits, 0-7).
    uint8_t precision = 0;
    uint8_t scale = 0;
};

// Values: decimal digits for the integers and numeric, 0/1 for bit, "0x" and hex digits for
// the binary types, the canonical text of typed_values.h for the others; nullopt is NULL.
// time, datetime2 and datetimeoffset go out as nvarchar text before TDS 7.3, as SQL Server
// sends them to older clients. max (varbinary(max)) uses PLP from TDS 7.2 on.
using TextValue = std::optional<std::u16string>;

// In each encoder, v is the negotiated TDS version (tds_version.h): some types are written
// differently before 7.1.

void encodeTypeInfo(ByteWriter& w, const TypedColumn& c, uint32_t v);
void encodeTypedValue(ByteWriter& w, const TypedColumn& c, const TextValue& value, uint32_t v);

void encodeTypedColMetadata(ByteWriter& w, const std::vector<TypedColumn>& columns, uint32_t v);
// A short row is padded with NULLs.
void encodeTypedRow(ByteWriter& w, const std::vector<TypedColumn>& columns,
                    const std::vector<TextValue>& values, uint32_t v);

// RETURNVALUE of an output parameter (Status 0x01).
void encodeReturnValue(ByteWriter& w, uint16_t ordinal, std::u16string_view name, const TypedColumn& type,
                       const TextValue& value, uint32_t v);

} // namespace korvane::devserver::tds
