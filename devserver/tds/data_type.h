// The data type tokens of TYPE_INFO [MS-TDS 2.2.5.4]: the byte before a column's, a
// parameter's or a variant's type description. Named as the protocol names them.
#pragma once

#include <cstdint>

namespace korvane::devserver::tds {

// A parameter may carry a byte outside this list (the decoder rejects it), so fields that
// hold a type token stay uint8_t.
enum DataType : uint8_t {
    kNullType = 0x1F,
    kInt1 = 0x30,
    kBit = 0x32,
    kInt2 = 0x34,
    kInt4 = 0x38,
    kDateTim4 = 0x3A,
    kFlt4 = 0x3B,
    kMoney = 0x3C,
    kDateTime = 0x3D,
    kFlt8 = 0x3E,
    kMoney4 = 0x7A,
    kInt8 = 0x7F,
    kGuid = 0x24,
    kIntN = 0x26,
    kDecimal = 0x37,
    kNumeric = 0x3F,
    kBitN = 0x68,
    kDecimalN = 0x6A,
    kNumericN = 0x6C,
    kFltN = 0x6D,
    kMoneyN = 0x6E,
    kDateTimN = 0x6F,
    kVarBinary = 0x25,
    kVarChar = 0x27,
    kBinary = 0x2D,
    kChar = 0x2F,
    kDateN = 0x28,
    kTimeN = 0x29,
    kDateTime2N = 0x2A,
    kDateTimeOffsetN = 0x2B,
    kBigVarBin = 0xA5,
    kBigVarChr = 0xA7,
    kBigBinary = 0xAD,
    kBigChar = 0xAF,
    kNVarChar = 0xE7,
    kNChar = 0xEF,
    kImage = 0x22,
    kText = 0x23,
    kNText = 0x63,
    kVariant = 0x62,
    kXml = 0xF1,
    kUdt = 0xF0,
};

} // namespace korvane::devserver::tds
