// The RPC request's calls as the engine's procedure calls: names by id, parameter values,
// and the type names SQL Server's messages give them.
#include "server/rpc_call.h"

#include "tds/data_type.h"
#include "text/utf16.h"

#include <string>

namespace korvane::devserver {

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
    case tds::kMoney4:
    case tds::kMoneyN:
        return u"money";
    case tds::kDateTime:
    case tds::kDateTim4:
    case tds::kDateTimN:
        return u"datetime";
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

ProcedureCall toEngineCall(const tds::RpcCall& call) {
    ProcedureCall out;
    out.name = call.procId != 0 ? tds::procNameOf(call.procId) : call.procName;
    if (out.name.empty())
        out.name = u"#" + text::ascii(std::to_string(call.procId)); // an id no procedure has
    for (const tds::RpcParam& p : call.params) {
        CallArgument a;
        a.name = p.name;
        a.output = p.byRef();
        a.isDefault = p.isDefault();
        a.value.integer = p.isIntegerType() || p.isBitType();
        a.value.national = !p.isCharacterType() || p.national();
        a.value.typeName = typeNameOf(p);
        switch (p.value.kind) {
        case tds::RpcValue::Kind::Null:
            a.value.unsupported = !a.value.integer && !p.isCharacterType() && p.type != tds::kNullType;
            break;
        case tds::RpcValue::Kind::Integer:
            a.value.text = text::ascii(std::to_string(p.value.integer));
            break;
        case tds::RpcValue::Kind::Text:
            a.value.text = p.value.text;
            break;
        case tds::RpcValue::Kind::Binary:
        case tds::RpcValue::Kind::Other:
            a.value.unsupported = true;
            a.value.text = u""; // not NULL; the value itself is never shown
            break;
        }
        out.args.push_back(std::move(a));
    }
    return out;
}

} // namespace korvane::devserver
