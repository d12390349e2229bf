// The RPC request's calls as the engine's procedure calls: names by id, parameter values,
// and the type names SQL Server's messages give them.
#include "server/rpc_call.h"

#include "tds/data_type.h"
#include "text/utf16.h"

#include <algorithm>
#include <optional>
#include <string>

namespace korvane::devserver {

// Turns a decoded RPC call into the ProcedureCall that Session::onRpc hands to Engine::runCall.
// For each parameter, toEngineCall takes a display name from typeNameOf and an engine type from
// sqlTypeOf, then renders the value as text according to its kind. Values it cannot pass on are
// flagged as unsupported, so the call itself still reaches the engine. The two type functions
// switch on the same TDS codes and split the variable-length ones by maxLength in the same way, so
// a change to one usually has to be matched in the other. No state is kept between calls.
std::u16string typeNameOf(const tds::RpcParam& p) {
    switch (p.type) {
    case tds::kInt1:
        return u"tinyint";
    case tds::kBit:
    case tds::kBitN:
        return u"bit";
    case tds::kInt2:
        return u"smallint";
    case tds::kInt4:
        return u"int";
    case tds::kInt8:
        return u"bigint";
    case tds::kIntN:
        // One type code covers four widths, so the declared length picks the name, and a NULL
        // still gets the right one: 2 gives smallint, while 4 falls through to int.
        return p.maxLength == 1   ? u"tinyint"
               : p.maxLength == 2 ? u"smallint"
               : p.maxLength == 8 ? u"bigint"
                                  : u"int";
    case tds::kFlt4:
        return u"real";
    case tds::kFlt8:
        return u"float";
    case tds::kFltN:
        return p.maxLength == 4 ? u"real" : u"float";
    case tds::kDecimalN:
    case tds::kDecimal:
        return u"decimal";
    case tds::kNumericN:
    case tds::kNumeric:
        return u"numeric";
    case tds::kMoney:
        return u"money";
    case tds::kMoney4:
        return u"smallmoney";
    case tds::kMoneyN:
        return p.maxLength == 4 ? u"smallmoney" : u"money";
    case tds::kDateTime:
        return u"datetime";
    case tds::kDateTim4:
        return u"smalldatetime";
    case tds::kDateTimN:
        return p.maxLength == 4 ? u"smalldatetime" : u"datetime";
    case tds::kDateN:
        return u"date";
    case tds::kTimeN:
        return u"time";
    case tds::kDateTime2N:
        return u"datetime2";
    case tds::kDateTimeOffsetN:
        return u"datetimeoffset";
    case tds::kGuid:
        return u"uniqueidentifier";
    case tds::kBigVarBin:
    case tds::kVarBinary:
        return u"varbinary";
    case tds::kBigBinary:
    case tds::kBinary:
        return u"binary";
    case tds::kImage:
        return u"image";
    case tds::kVariant:
        return u"sql_variant";
    case tds::kXml:
        return u"xml";
    default:
        return u"varbinary";
    }
}

namespace {

// Writes the high half of each byte first: bytes 0A FF become 0x0AFF. Empty input gives a bare 0x,
// which remains a value distinct from NULL.
std::u16string hexText(const tds::Bytes& bytes) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out = u"0x";
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The engine's type of a parameter of a type it holds beyond integers and characters.
std::optional<ColumnInfo> sqlTypeOf(const tds::RpcParam& p) {
    // Integer and character parameters also end in the empty result, so that alone does not mean
    // unsupported; toEngineCall tests for those types first.
    ColumnInfo c;
    c.nullable = true;
    c.precision = p.precision;
    c.scale = p.scale;
    switch (p.type) {
    case tds::kFlt4:
        c.type = SqlType::Real;
        break;
    case tds::kFlt8:
        c.type = SqlType::Float;
        break;
    case tds::kFltN:
        c.type = p.maxLength == 4 ? SqlType::Real : SqlType::Float;
        break;
    case tds::kDecimal:
    case tds::kDecimalN:
        c.type = SqlType::Decimal;
        break;
    case tds::kNumeric:
    case tds::kNumericN:
        c.type = SqlType::Numeric;
        break;
    case tds::kMoney:
        c.type = SqlType::Money;
        break;
    case tds::kMoney4:
        c.type = SqlType::SmallMoney;
        break;
    case tds::kMoneyN:
        c.type = p.maxLength == 4 ? SqlType::SmallMoney : SqlType::Money;
        break;
    case tds::kDateTime:
        c.type = SqlType::DateTime;
        break;
    case tds::kDateTim4:
        c.type = SqlType::SmallDateTime;
        break;
    case tds::kDateTimN:
        c.type = p.maxLength == 4 ? SqlType::SmallDateTime : SqlType::DateTime;
        break;
    case tds::kDateN:
        c.type = SqlType::Date;
        break;
    case tds::kTimeN:
        c.type = SqlType::Time;
        break;
    case tds::kDateTime2N:
        c.type = SqlType::DateTime2;
        break;
    case tds::kDateTimeOffsetN:
        c.type = SqlType::DateTimeOffset;
        break;
    case tds::kGuid:
        c.type = SqlType::UniqueIdentifier;
        break;
    case tds::kBigVarBin:
    case tds::kVarBinary:
    case tds::kImage:
        c.type = SqlType::VarBinary;
        c.max = p.plp || p.type == tds::kImage;
        // Clamped before the cast, so narrowing cannot wrap: a length of 0 becomes 1 and 65535
        // becomes 8000. For image and PLP values the max flag is set as well.
        c.maxChars = static_cast<uint16_t>(std::clamp<uint32_t>(p.maxLength, 1, 8000));
        break;
    case tds::kBigBinary:
    case tds::kBinary:
        c.type = SqlType::Binary;
        c.maxChars = static_cast<uint16_t>(std::clamp<uint32_t>(p.maxLength, 1, 8000));
        break;
    default:
        // Types such as sql_variant end here although typeNameOf has a name for them.
        return std::nullopt;
    }
    return c;
}

} // namespace

ProcedureCall toEngineCall(const tds::RpcCall& call) {
    ProcedureCall out;
    // A non-zero id wins over any name sent with it.
    out.name = call.procId != 0 ? tds::procNameOf(call.procId) : call.procName;
    if (out.name.empty())
        out.name = u"#" + text::ascii(std::to_string(call.procId)); // an id no procedure has
    for (const tds::RpcParam& p : call.params) {
        CallArgument a;
        a.name = p.name;
        a.output = p.byRef();
        a.isDefault = p.isDefault();
        a.value.integer = p.isIntegerType() || p.isBitType();
        // False only for character types that are not national; every other type counts as
        // national.
        a.value.national = !p.isCharacterType() || p.national();
        a.value.typeName = typeNameOf(p);
        a.value.sqlType = sqlTypeOf(p);
        switch (p.value.kind) {
        case tds::RpcValue::Kind::Null:
            // The text stays unset, which is what makes the argument NULL. A NULL is refused only
            // when its type has no engine counterpart; kNullType is exempt.
            a.value.unsupported =
                !a.value.integer && !p.isCharacterType() && p.type != tds::kNullType && !a.value.sqlType;
            break;
        case tds::RpcValue::Kind::Integer:
            a.value.text = text::ascii(std::to_string(p.value.integer));
            break;
        case tds::RpcValue::Kind::Text:
        case tds::RpcValue::Kind::Scalar:
            a.value.text = p.value.text;
            break;
        case tds::RpcValue::Kind::Binary:
            // Binary travels as hex text, with sqlType and typeName still telling the engine what
            // it was.
            a.value.text = hexText(p.value.binary);
            break;
        case tds::RpcValue::Kind::Other:
            a.value.unsupported = true;
            a.value.text = u""; // not NULL; the value itself is never shown
            break;
        }
        // Arguments keep the order of the request's parameters.
        out.args.push_back(std::move(a));
    }
    return out;
}

} // namespace korvane::devserver
