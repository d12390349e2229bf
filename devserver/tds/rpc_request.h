// RPC request [MS-TDS 2.2.6.6]: ALL_HEADERS, then one or more calls, each a procedure named
// by text or by a well-known id, option flags and typed parameters. Every parameter type of
// the protocol is read (so its length is known); integers, characters, bytes and the scalar
// types of typed_values.h become values, the others (sql_variant, xml, UDT) are kept as their
// type token.
#pragma once

#include "tds/bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::devserver::tds {

// Well-known procedure ids, sent as NameLenProcID 0xFFFF + ProcID [2.2.6.6].
enum ProcId : uint16_t {
    kSpCursor = 1,
    kSpCursorOpen = 2,
    kSpCursorPrepare = 3,
    kSpCursorExecute = 4,
    kSpCursorPrepExec = 5,
    kSpCursorUnprepare = 6,
    kSpCursorFetch = 7,
    kSpCursorOption = 8,
    kSpCursorClose = 9,
    kSpExecuteSql = 10,
    kSpPrepare = 11,
    kSpExecute = 12,
    kSpPrepExec = 13,
    kSpPrepExecRpc = 14,
    kSpUnprepare = 15,
};

// The procedure name of a well-known id ("sp_executesql"), empty for an unknown id.
std::u16string procNameOf(uint16_t procId);

// StatusFlags of a parameter [2.2.6.6].
inline constexpr uint8_t kParamByRef = 0x01;
inline constexpr uint8_t kParamDefault = 0x02;

struct RpcValue {
    enum class Kind : uint8_t {
        Null,    // any type's NULL
        Integer, // tinyint, smallint, int, bigint, bit
        Text,    // char, varchar, nchar, nvarchar (incl. MAX), text, ntext, xml
        Binary,  // binary, varbinary (incl. MAX), image
        Scalar,  // float, real, decimal, numeric, money, the date/time family, guid: text holds
                 // the canonical text (typed_values.h)
        Other,   // a type the devserver does not convert (sql_variant, UDT)
    };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    std::u16string text;
    Bytes binary;
};

struct RpcParam {
    std::u16string name; // "@x" as sent; may be empty (positional)
    uint8_t status = 0;  // kParamByRef, kParamDefault
    uint8_t type = 0;    // TYPE_INFO data type token
    uint32_t maxLength = 0;
    uint8_t precision = 0; // decimal / numeric
    uint8_t scale = 0;     // decimal / numeric, time, datetime2, datetimeoffset
    bool plp = false;      // MAX type (USHORT max length 0xFFFF)
    RpcValue value;

    bool byRef() const { return (status & kParamByRef) != 0; }
    bool isDefault() const { return (status & kParamDefault) != 0; }
    bool national() const; // nchar / nvarchar / ntext / xml
    bool isIntegerType() const;
    bool isBitType() const;
    bool isCharacterType() const;
};

struct RpcCall {
    uint16_t procId = 0;     // non-zero when called by id
    std::u16string procName; // when called by name
    uint16_t optionFlags = 0;
    std::vector<RpcParam> params;
};

struct RpcRequest {
    uint64_t transactionDescriptor = 0;
    std::vector<RpcCall> calls;
};

// A parameter whose data type the protocol does not define: the rest of the request cannot be
// read. SQL Server answers such a request with an error and keeps the connection.
class UnknownParameterType : public MalformedMessage {
  public:
    UnknownParameterType(size_t ordinal, std::u16string name, uint8_t type);
    size_t ordinal;
    std::u16string name;
    uint8_t type;
};

// Throws MalformedMessage (or UnknownParameterType) when the bytes do not form a request.
RpcRequest decodeRpcRequest(ByteView payload, uint32_t tdsVersion);

// --- Client side, for tests and the fuzz seeds ---------------------------------------------

struct RpcArgument {
    std::u16string name;
    uint8_t status = 0;
    enum class Type : uint8_t {
        Int,
        BigInt,
        Bit,
        NVarChar,
        VarChar,
        NVarCharMax,
        VarCharMax,
        Null,
        Raw // `raw` holds TYPE_INFO and the value as they go on the wire
    } type = Type::Int;
    std::optional<int64_t> integer;     // Int, BigInt, Bit; nullopt = NULL
    std::optional<std::u16string> text; // the character types; nullopt = NULL
    uint16_t maxChars = 4000;           // NVarChar / VarChar declared length
    Bytes raw = {};
};

// One call; procId wins over procName when non-zero.
Bytes encodeRpcRequest(uint16_t procId, std::u16string_view procName, const std::vector<RpcArgument>& args,
                       uint32_t tdsVersion, uint64_t transactionDescriptor = 0);

} // namespace korvane::devserver::tds
