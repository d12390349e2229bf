// RPC request decode [MS-TDS 2.2.6.6], TYPE_INFO [2.2.5.4-2.2.5.6].
#include "tds/rpc_request.h"

#include "tds/all_headers.h"
#include "tds/collation.h"
#include "tds/data_type.h"
#include "tds/tds_version.h"
#include "tds/typed_values.h"
#include "text/codepage1252.h"

#include <string>

namespace korvane::devserver::tds {

namespace {

constexpr uint8_t kBatchFlag72 = 0xFF; // between calls from TDS 7.2 on
constexpr uint8_t kNoExecFlag = 0xFE;
constexpr uint8_t kBatchFlag = 0x80; // before 7.2

size_t fixedLength(uint8_t type) {
    switch (type) {
    case kNullType:
        return 0;
    case kInt1:
    case kBit:
        return 1;
    case kInt2:
        return 2;
    case kInt4:
    case kDateTim4:
    case kFlt4:
    case kMoney4:
        return 4;
    case kMoney:
    case kDateTime:
    case kFlt8:
    case kInt8:
        return 8;
    default:
        return SIZE_MAX;
    }
}

bool isByteLen(uint8_t t) {
    switch (t) {
    case kGuid:
    case kIntN:
    case kDecimal:
    case kNumeric:
    case kBitN:
    case kDecimalN:
    case kNumericN:
    case kFltN:
    case kMoneyN:
    case kDateTimN:
    case kVarBinary:
    case kVarChar:
    case kBinary:
    case kChar:
        return true;
    default:
        return false;
    }
}

bool isUShortLen(uint8_t t) {
    return t == kBigVarBin || t == kBigVarChr || t == kBigBinary || t == kBigChar || t == kNVarChar ||
           t == kNChar;
}

int64_t littleEndianSigned(ByteView bytes) {
    uint64_t u = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        u |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    if (bytes.size() < 8 && !bytes.empty() && (bytes.back() & 0x80) != 0) {
        u |= ~uint64_t{0} << (8 * bytes.size()); // sign-extend
    }
    return static_cast<int64_t>(u);
}

// PLP_BODY [2.2.5.2.3]: total length (or unknown), chunks, a zero terminator.
std::optional<Bytes> readPlp(ByteReader& r) {
    const uint64_t total = r.u64le();
    if (total == 0xFFFFFFFFFFFFFFFFull) {
        return std::nullopt; // PLP_NULL
    }
    if (total != 0xFFFFFFFFFFFFFFFEull && total > r.remaining()) {
        throw MalformedMessage("PLP length " + std::to_string(total) + " exceeds the message");
    }
    Bytes out;
    for (;;) {
        const uint32_t chunk = r.u32le();
        if (chunk == 0) {
            break;
        }
        const ByteView data = r.bytes(chunk);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (total != 0xFFFFFFFFFFFFFFFEull && total != out.size()) {
        throw MalformedMessage("PLP chunks do not add up to the announced length");
    }
    return out;
}

RpcValue textValue(const RpcParam& p, ByteView bytes) {
    RpcValue v;
    v.kind = RpcValue::Kind::Text;
    if (p.national()) {
        v.text = decodeUcs2(bytes);
    } else {
        v.text = text::decodeCodePage1252(bytes);
    }
    return v;
}

// The scalar type a parameter's TYPE_INFO names, if it is one of typed_values.h's.
std::optional<Scalar> scalarOf(const RpcParam& p) {
    switch (p.type) {
    case kFlt4:
        return Scalar::Real;
    case kFlt8:
        return Scalar::Float;
    case kFltN:
        return p.maxLength == 4 ? Scalar::Real : Scalar::Float;
    case kMoney:
        return Scalar::Money;
    case kMoney4:
        return Scalar::SmallMoney;
    case kMoneyN:
        return p.maxLength == 4 ? Scalar::SmallMoney : Scalar::Money;
    case kDateTime:
        return Scalar::DateTime;
    case kDateTim4:
        return Scalar::SmallDateTime;
    case kDateTimN:
        return p.maxLength == 4 ? Scalar::SmallDateTime : Scalar::DateTime;
    case kDecimal:
    case kNumeric:
    case kDecimalN:
    case kNumericN:
        return Scalar::Decimal;
    case kDateN:
        return Scalar::Date;
    case kTimeN:
        return Scalar::Time;
    case kDateTime2N:
        return Scalar::DateTime2;
    case kDateTimeOffsetN:
        return Scalar::DateTimeOffset;
    case kGuid:
        return Scalar::Guid;
    default:
        return std::nullopt;
    }
}

RpcValue fromBytes(const RpcParam& p, std::optional<Bytes> bytes) {
    RpcValue v;
    if (!bytes) {
        return v;
    }
    if (p.isCharacterType()) {
        return textValue(p, *bytes);
    }
    if (p.isIntegerType() || p.isBitType()) {
        if (bytes->size() > 8) {
            throw MalformedMessage("integer parameter of " + std::to_string(bytes->size()) + " bytes");
        }
        v.kind = RpcValue::Kind::Integer;
        v.integer = p.type == kInt1 || (p.type == kIntN && bytes->size() == 1) ? (*bytes)[0]
                                                                               : littleEndianSigned(*bytes);
        if (p.isBitType()) {
            v.integer = v.integer != 0 ? 1 : 0;
        }
        return v;
    }
    if (p.type == kBigVarBin || p.type == kBigBinary || p.type == kVarBinary || p.type == kBinary ||
        p.type == kImage) {
        v.kind = RpcValue::Kind::Binary;
        v.binary = std::move(*bytes);
        return v;
    }
    if (const auto scalar = scalarOf(p)) {
        v.kind = RpcValue::Kind::Scalar;
        v.text = scalarText(*scalar, p.scale, *bytes);
        return v;
    }
    v.kind = RpcValue::Kind::Other;
    v.binary = std::move(*bytes);
    return v;
}

RpcParam readParam(ByteReader& r, uint32_t version, size_t ordinal) {
    RpcParam p;
    const uint8_t nameChars = r.u8();
    p.name = r.ucs2(nameChars);
    p.status = r.u8();
    p.type = r.u8();
    const uint8_t t = p.type;
    std::optional<Bytes> bytes;
    if (const size_t fixed = fixedLength(t); fixed != SIZE_MAX) {
        p.maxLength = static_cast<uint32_t>(fixed);
        if (t != kNullType) {
            const ByteView data = r.bytes(fixed);
            bytes = Bytes(data.begin(), data.end());
        }
    } else if (isByteLen(t)) {
        p.maxLength = r.u8();
        if (t == kDecimal || t == kNumeric || t == kDecimalN || t == kNumericN) {
            p.precision = r.u8();
            p.scale = r.u8();
            if (p.precision < 1 || p.precision > 38 || p.scale > p.precision) {
                throw MalformedMessage("decimal(" + std::to_string(p.precision) + "," +
                                       std::to_string(p.scale) + ")");
            }
        }
        if (t == kVarChar || t == kChar) {
            r.skip(version >= kTds71 ? 5 : 0); // collation
        }
        const uint8_t len = r.u8();
        const bool legacyCharBin = t == kVarBinary || t == kVarChar || t == kBinary || t == kChar;
        if (!(len == 0 && !legacyCharBin) && !(legacyCharBin && len == 0xFF)) {
            const ByteView data = r.bytes(len);
            bytes = Bytes(data.begin(), data.end());
        }
    } else if (t == kDateN || t == kTimeN || t == kDateTime2N || t == kDateTimeOffsetN) {
        if (t != kDateN) {
            p.scale = r.u8();
            if (p.scale > 7) {
                throw MalformedMessage("time scale " + std::to_string(p.scale));
            }
        }
        const uint8_t len = r.u8();
        if (len != 0) {
            const ByteView data = r.bytes(len);
            bytes = Bytes(data.begin(), data.end());
        }
    } else if (isUShortLen(t)) {
        p.maxLength = r.u16le();
        if ((t == kBigVarChr || t == kBigChar || t == kNVarChar || t == kNChar) && version >= kTds71) {
            r.skip(5); // collation
        }
        if (p.maxLength == 0xFFFF) {
            if (!isTds72OrLater(version)) {
                throw MalformedMessage("MAX parameter before TDS 7.2");
            }
            p.plp = true;
            bytes = readPlp(r);
        } else {
            const uint16_t len = r.u16le();
            if (len != 0xFFFF) {
                const ByteView data = r.bytes(len);
                bytes = Bytes(data.begin(), data.end());
            }
        }
    } else if (t == kImage || t == kText || t == kNText || t == kVariant) {
        p.maxLength = r.u32le();
        if ((t == kText || t == kNText) && version >= kTds71) {
            r.skip(5); // collation
        }
        const uint32_t len = r.u32le();
        const bool isNull = t == kVariant ? len == 0 : len == 0xFFFFFFFFu;
        if (!isNull) {
            const ByteView data = r.bytes(len);
            bytes = Bytes(data.begin(), data.end());
        }
    } else if (t == kXml) {
        if (r.u8() != 0) {     // SCHEMA_PRESENT
            r.ucs2(r.u8());    // DbName
            r.ucs2(r.u8());    // OwningSchema
            r.ucs2(r.u16le()); // XmlSchemaCollection
        }
        p.plp = true;
        bytes = readPlp(r);
    } else if (t == kUdt) {
        p.maxLength = r.u16le();
        r.ucs2(r.u8());    // DB_NAME
        r.ucs2(r.u8());    // SCHEMA_NAME
        r.ucs2(r.u8());    // TYPE_NAME
        r.ucs2(r.u16le()); // ASSEMBLY_QUALIFIED_NAME
        p.plp = true;
        bytes = readPlp(r);
    } else {
        throw UnknownParameterType(ordinal, p.name, t);
    }
    if (t == kNVarChar || t == kNChar || t == kNText || t == kXml) {
        if (bytes && bytes->size() % 2 != 0) {
            throw MalformedMessage("odd byte count in a UCS-2 parameter");
        }
    }
    p.value = fromBytes(p, std::move(bytes));
    return p;
}

} // namespace

std::u16string procNameOf(uint16_t procId) {
    static const char16_t* const kNames[] = {
        u"",
        u"sp_cursor",
        u"sp_cursoropen",
        u"sp_cursorprepare",
        u"sp_cursorexecute",
        u"sp_cursorprepexec",
        u"sp_cursorunprepare",
        u"sp_cursorfetch",
        u"sp_cursoroption",
        u"sp_cursorclose",
        u"sp_executesql",
        u"sp_prepare",
        u"sp_execute",
        u"sp_prepexec",
        u"sp_prepexecrpc",
        u"sp_unprepare",
    };
    return procId < std::size(kNames) ? std::u16string(kNames[procId]) : std::u16string();
}

bool RpcParam::national() const {
    return type == kNVarChar || type == kNChar || type == kNText || type == kXml;
}
bool RpcParam::isIntegerType() const {
    return type == kInt1 || type == kInt2 || type == kInt4 || type == kInt8 || type == kIntN;
}
bool RpcParam::isBitType() const {
    return type == kBit || type == kBitN;
}
bool RpcParam::isCharacterType() const {
    return type == kBigVarChr || type == kBigChar || type == kVarChar || type == kChar || type == kText ||
           national();
}

UnknownParameterType::UnknownParameterType(size_t ordinal_, std::u16string name_, uint8_t type_)
    : MalformedMessage("parameter " + std::to_string(ordinal_) + " has unknown data type " +
                       std::to_string(type_)),
      ordinal(ordinal_), name(std::move(name_)), type(type_) {}

RpcRequest decodeRpcRequest(ByteView payload, uint32_t tdsVersion) {
    RpcRequest request;
    const AllHeaders headers = decodeAllHeaders(payload, tdsVersion);
    request.transactionDescriptor = headers.transactionDescriptor;
    ByteReader r(payload.subspan(headers.size));
    do {
        RpcCall call;
        const uint16_t nameLength = r.u16le(); // NameLenProcID
        if (nameLength == 0xFFFF) {
            call.procId = r.u16le();
        } else {
            call.procName = r.ucs2(nameLength);
        }
        call.optionFlags = r.u16le();
        while (!r.atEnd()) {
            const uint8_t next = r.peekU8();
            if (next == kNoExecFlag ||
                (isTds72OrLater(tdsVersion) ? next == kBatchFlag72 : next == kBatchFlag)) {
                r.u8();
                break;
            }
            call.params.push_back(readParam(r, tdsVersion, call.params.size() + 1));
        }
        request.calls.push_back(std::move(call));
    } while (!r.atEnd());
    return request;
}

Bytes encodeRpcRequest(uint16_t procId, std::u16string_view procName, const std::vector<RpcArgument>& args,
                       uint32_t tdsVersion, uint64_t transactionDescriptor) {
    Bytes out;
    ByteWriter w(out);
    encodeAllHeaders(w, tdsVersion, transactionDescriptor);
    if (procId != 0) {
        w.u16le(0xFFFF);
        w.u16le(procId);
    } else {
        w.usVarchar(procName);
    }
    w.u16le(0); // OptionFlags
    for (const RpcArgument& a : args) {
        w.bVarchar(a.name);
        w.u8(a.status);
        switch (a.type) {
        case RpcArgument::Type::Int:
        case RpcArgument::Type::BigInt: {
            const uint8_t width = a.type == RpcArgument::Type::Int ? 4 : 8;
            w.u8(kIntN);
            w.u8(width);
            if (!a.integer) {
                w.u8(0);
            } else {
                w.u8(width);
                for (uint8_t i = 0; i < width; ++i) {
                    w.u8(static_cast<uint8_t>(static_cast<uint64_t>(*a.integer) >> (8 * i)));
                }
            }
            break;
        }
        case RpcArgument::Type::Bit:
            w.u8(kBitN);
            w.u8(1);
            if (!a.integer) {
                w.u8(0);
            } else {
                w.u8(1);
                w.u8(*a.integer != 0 ? 1 : 0);
            }
            break;
        case RpcArgument::Type::Null:
            w.u8(kNullType);
            break;
        case RpcArgument::Type::Raw:
            w.bytes(a.raw);
            break;
        case RpcArgument::Type::NVarChar:
        case RpcArgument::Type::VarChar:
        case RpcArgument::Type::NVarCharMax:
        case RpcArgument::Type::VarCharMax: {
            const bool national =
                a.type == RpcArgument::Type::NVarChar || a.type == RpcArgument::Type::NVarCharMax;
            const bool max =
                a.type == RpcArgument::Type::NVarCharMax || a.type == RpcArgument::Type::VarCharMax;
            w.u8(national ? kNVarChar : kBigVarChr);
            w.u16le(max ? 0xFFFF : static_cast<uint16_t>(national ? a.maxChars * 2 : a.maxChars));
            w.bytes(kServerCollation);
            Bytes data;
            if (a.text) {
                if (national) {
                    ByteWriter d(data);
                    d.ucs2(*a.text);
                } else {
                    data = text::encodeCodePage1252(*a.text);
                }
            }
            if (max) {
                if (!a.text) {
                    w.u64le(0xFFFFFFFFFFFFFFFFull);
                } else {
                    w.u64le(data.size());
                    // Two chunks when there is enough, so a reader must join them.
                    const size_t half = data.size() / 2;
                    if (half > 0) {
                        w.u32le(static_cast<uint32_t>(half));
                        w.bytes(ByteView(data).subspan(0, half));
                    }
                    if (data.size() - half > 0) {
                        w.u32le(static_cast<uint32_t>(data.size() - half));
                        w.bytes(ByteView(data).subspan(half));
                    }
                    w.u32le(0);
                }
            } else if (!a.text) {
                w.u16le(0xFFFF);
            } else {
                w.u16le(static_cast<uint16_t>(data.size()));
                w.bytes(data);
            }
            break;
        }
        }
    }
    return out;
}

} // namespace korvane::devserver::tds
