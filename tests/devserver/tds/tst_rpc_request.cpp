// Remote procedure calls and transaction-manager requests as bytes: golden requests with each
// parameter type the devserver converts (by procedure id and by name, two calls in one
// request, PLP in two chunks), framed into small packets and fed split at every offset; each
// scalar type's bytes read into its text and written back from it; the transaction-manager
// requests clients send; malformed ones refused.
#include "hex.h"
#include "tds/packet.h"
#include "tds/rpc_request.h"
#include "tds/tds_version.h"
#include "tds/tm_request.h"
#include "tds/token_typed.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using test::cat;
using test::hex;
using test::kAllHeaders;
using test::ucs2;

const char* const kCollation = "0904d00034";

// sp_executesql by id 10 with @stmt, @params and six typed values, then, after the batch flag,
// sp_unprepare by name with a positional INT4.
Bytes goldenRpc() {
    return cat({
        kAllHeaders,
        hex("ffff 0a00 0000"), // NameLenProcID = id, ProcID 10, OptionFlags
        hex("00 00 e7 401f"),
        hex(kCollation),
        hex("1200"),
        ucs2("select @a"),
        hex("00 00 e7 401f"),
        hex(kCollation),
        hex("0c00"),
        ucs2("@a int"),
        hex("02"),
        ucs2("@a"),
        hex("00 26 04 04 2a000000"), // int 42
        hex("02"),
        ucs2("@o"),
        hex("01 68 01 00"), // bit NULL, by reference
        hex("02"),
        ucs2("@m"),
        hex("00 e7 ffff"),
        hex(kCollation), // nvarchar(max) "hi!"
        hex("0600000000000000 04000000"),
        ucs2("hi"),
        hex("02000000"),
        ucs2("!"),
        hex("00000000"),
        hex("02"),
        ucs2("@v"),
        hex("00 a7 0a00"),
        hex(kCollation),
        hex("0100 e9"), // varchar 'é'
        hex("02"),
        ucs2("@b"),
        hex("00 26 08 08 ffffffffffffffff"), // bigint -1
        hex("02"),
        ucs2("@z"),
        hex("02 26 04 00"), // int, default
        hex("ff"),          // batch flag
        hex("0c00"),
        ucs2("sp_unprepare"),
        hex("0000"),
        hex("00 00 38 05000000"), // INT4 5
    });
}

void expectGolden(const RpcRequest& r) {
    ASSERT_EQ(r.calls.size(), 2u);
    const RpcCall& exec = r.calls[0];
    EXPECT_EQ(exec.procId, kSpExecuteSql);
    EXPECT_EQ(procNameOf(exec.procId), u"sp_executesql");
    ASSERT_EQ(exec.params.size(), 8u);
    EXPECT_EQ(exec.params[0].value.text, u"select @a");
    EXPECT_TRUE(exec.params[0].national());
    EXPECT_EQ(exec.params[1].value.text, u"@a int");
    EXPECT_EQ(exec.params[2].name, u"@a");
    EXPECT_EQ(exec.params[2].value.kind, RpcValue::Kind::Integer);
    EXPECT_EQ(exec.params[2].value.integer, 42);
    EXPECT_TRUE(exec.params[3].byRef());
    EXPECT_EQ(exec.params[3].value.kind, RpcValue::Kind::Null);
    EXPECT_TRUE(exec.params[3].isBitType());
    EXPECT_TRUE(exec.params[4].plp);
    EXPECT_EQ(exec.params[4].value.text, u"hi!");
    EXPECT_FALSE(exec.params[5].national());
    EXPECT_EQ(exec.params[5].value.text, u"\u00e9");
    EXPECT_EQ(exec.params[6].value.integer, -1);
    EXPECT_TRUE(exec.params[7].isDefault());
    const RpcCall& unprepare = r.calls[1];
    EXPECT_EQ(unprepare.procId, 0);
    EXPECT_EQ(unprepare.procName, u"sp_unprepare");
    ASSERT_EQ(unprepare.params.size(), 1u);
    EXPECT_TRUE(unprepare.params[0].name.empty());
    EXPECT_EQ(unprepare.params[0].value.integer, 5);
}

TEST(RpcRequest, GoldenRequestDecodes) {
    expectGolden(decodeRpcRequest(goldenRpc(), kTds74));
}

// The request in 512-byte packets, fed to the framer split at every offset.
TEST(RpcRequest, DecodesWhenFramedAndSplitAtEveryOffset) {
    const Bytes wire = splitIntoPackets(kRpc, goldenRpc(), 64, 0);
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        Framer f;
        f.feed(ByteView(wire).first(cut));
        Message m;
        Framer::Result r = f.next(m);
        if (r == Framer::Result::NeedMore) {
            f.feed(ByteView(wire).subspan(cut));
            r = f.next(m);
        }
        ASSERT_EQ(r, Framer::Result::Complete) << "cut at " << cut;
        EXPECT_EQ(m.type, kRpc);
        expectGolden(decodeRpcRequest(m.payload, kTds74));
    }
}

// One parameter of each scalar type as TYPE_INFO and value, its canonical text, and the column
// that writes the same bytes back (values chosen at the edges: a day boundary crossed by the
// offset, the last date and tick, a negative decimal, money's split halves).
struct ScalarRow {
    const char* name;
    const char* wire; // TYPE_INFO then the value
    std::u16string text;
    WireType type;
    uint8_t precision;
    uint8_t scale;
};

void PrintTo(const ScalarRow& row, std::ostream* os) {
    *os << row.name;
}

const ScalarRow kScalarRows[] = {
    {"float", "6d 08 08 000000000000f83f", u"1.5", WireType::Float, 0, 0},
    {"real", "6d 04 04 cdcccc3d", u"0.1", WireType::Real, 0, 0},
    {"decimal_negative", "6a 09 0a 02 09 00 d204000000000000", u"-12.34", WireType::Decimal, 10, 2},
    {"numeric_wide", "6c 0d 14 03 0d 01 d20a1feb8ca954ab00000000", u"12345678901234567.890",
     WireType::Numeric, 20, 3},
    {"money", "6e 08 08 0000000008e20100", u"12.3400", WireType::Money, 0, 0},
    {"smallmoney_negative", "6e 04 04 f0d8ffff", u"-1.0000", WireType::SmallMoney, 0, 0},
    {"datetime", "6f 08 08 25b1000023bce200", u"2024-02-29 13:45:30.997", WireType::DateTime, 0, 0},
    {"smalldatetime_last", "6f 04 04 ffff9f05", u"2079-06-06 23:59:00", WireType::SmallDateTime, 0, 0},
    {"date_last", "28 03 dab937", u"9999-12-31", WireType::Date, 0, 0},
    {"date_first", "28 03 000000", u"0001-01-01", WireType::Date, 0, 0},
    {"time7_last_tick", "29 07 05 ffbf692ac9", u"23:59:59.9999999", WireType::Time, 0, 7},
    {"time0", "29 00 03 010000", u"00:00:01", WireType::Time, 0, 0},
    {"datetime2_3", "2a 03 07 7b2e9302be460b", u"2024-05-01 12:00:00.123", WireType::DateTime2, 0, 3},
    {"datetimeoffset_next_day", "2b 00 08 683c01bd460b7800", u"2024-05-01 00:30:00 +02:00",
     WireType::DateTimeOffset, 0, 0},
    {"uniqueidentifier", "24 10 10 ff19966f868b11d0b42d00c04fc964ff", u"6F9619FF-8B86-D011-B42D-00C04FC964FF",
     WireType::Guid, 0, 0},
};

Bytes oneParameter(std::string_view wire) {
    return cat({kAllHeaders, hex("ffff 0a00 0000 02"), ucs2("@p"), hex("00"), hex(wire)});
}

class ScalarParameter : public testing::TestWithParam<ScalarRow> {};

TEST_P(ScalarParameter, ReadsAsItsCanonicalText) {
    const RpcRequest r = decodeRpcRequest(oneParameter(GetParam().wire), kTds74);
    ASSERT_EQ(r.calls.size(), 1u);
    ASSERT_EQ(r.calls[0].params.size(), 1u);
    const RpcParam& p = r.calls[0].params[0];
    EXPECT_EQ(p.value.kind, RpcValue::Kind::Scalar);
    EXPECT_EQ(p.value.text, GetParam().text);
    EXPECT_EQ(p.precision, GetParam().precision);
    EXPECT_EQ(p.scale, GetParam().scale);
}

// The text written as a nullable column's TYPE_INFO and value gives the bytes the client sent.
TEST_P(ScalarParameter, WritesBackTheSameBytes) {
    TypedColumn c;
    c.type = GetParam().type;
    c.nullable = true;
    c.precision = GetParam().precision;
    c.scale = GetParam().scale;
    Bytes out;
    ByteWriter w(out);
    encodeTypeInfo(w, c, kTds74);
    encodeTypedValue(w, c, GetParam().text, kTds74);
    EXPECT_EQ(out, hex(GetParam().wire));
}

INSTANTIATE_TEST_SUITE_P(Types, ScalarParameter, testing::ValuesIn(kScalarRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Every scalar parameter and a varbinary(max) in one request, framed and split at every offset.
TEST(RpcRequest, ScalarParametersDecodeWhenSplitAtEveryOffset) {
    Bytes payload = cat({kAllHeaders, hex("ffff 0a00 0000")});
    for (const ScalarRow& row : kScalarRows) {
        payload = cat({payload, hex("02"), ucs2("@p"), hex("00"), hex(row.wire)});
    }
    payload = cat({payload, hex("02"), ucs2("@b"),
                   hex("00 a5 ffff 0300000000000000 02000000 00ff 01000000 7f 00000000")});
    const Bytes wire = splitIntoPackets(kRpc, payload, 64, 0);
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        Framer f;
        f.feed(ByteView(wire).first(cut));
        f.feed(ByteView(wire).subspan(cut));
        Message m;
        ASSERT_EQ(f.next(m), Framer::Result::Complete) << "cut at " << cut;
        const RpcRequest r = decodeRpcRequest(m.payload, kTds74);
        ASSERT_EQ(r.calls.at(0).params.size(), std::size(kScalarRows) + 1);
        for (size_t i = 0; i < std::size(kScalarRows); ++i) {
            EXPECT_EQ(r.calls[0].params[i].value.text, kScalarRows[i].text) << kScalarRows[i].name;
        }
        const RpcParam& binary = r.calls[0].params.back();
        EXPECT_TRUE(binary.plp);
        EXPECT_EQ(binary.value.kind, RpcValue::Kind::Binary);
        EXPECT_EQ(binary.value.binary, hex("00ff7f"));
    }
}

// A NULL of each nullable scalar type is a length of 0.
TEST(RpcRequest, ScalarNullsAreNull) {
    for (const char* wire : {"6d 08 00", "6a 09 0a 02 00", "6e 08 00", "6f 04 00", "28 00", "29 07 00",
                             "2a 03 00", "2b 00 00", "24 10 00"}) {
        const RpcRequest r = decodeRpcRequest(oneParameter(wire), kTds74);
        EXPECT_EQ(r.calls.at(0).params.at(0).value.kind, RpcValue::Kind::Null) << wire;
    }
}

TEST(RpcRequest, ClientEncodingRoundTrips) {
    const std::vector<RpcArgument> args = {
        {u"", 0, RpcArgument::Type::NVarChar, std::nullopt, u"select @x", 4000},
        {u"@x", kParamByRef, RpcArgument::Type::BigInt, int64_t{1} << 40, std::nullopt, 0},
        {u"@t", 0, RpcArgument::Type::VarCharMax, std::nullopt, u"abc", 0},
        {u"@n", 0, RpcArgument::Type::Null, std::nullopt, std::nullopt, 0},
    };
    const RpcRequest r = decodeRpcRequest(encodeRpcRequest(0, u"sp_executesql", args, kTds74, 7), kTds74);
    EXPECT_EQ(r.transactionDescriptor, 7u);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].procName, u"sp_executesql");
    ASSERT_EQ(r.calls[0].params.size(), 4u);
    EXPECT_EQ(r.calls[0].params[1].value.integer, int64_t{1} << 40);
    EXPECT_EQ(r.calls[0].params[2].value.text, u"abc");
    EXPECT_EQ(r.calls[0].params[3].value.kind, RpcValue::Kind::Null);
}

TEST(RpcRequest, Tds71HasNoAllHeaders) {
    const RpcRequest r = decodeRpcRequest(cat({hex("ffff 0f00 0000 00 00 38 01000000")}), kTds71);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].procId, kSpUnprepare);
}

TEST(RpcRequest, AnUnknownTypeNamesTheParameter) {
    try {
        decodeRpcRequest(cat({kAllHeaders, hex("ffff 0a00 0000 02"), ucs2("@q"), hex("00 99 00")}), kTds74);
        FAIL() << "no exception";
    } catch (const UnknownParameterType& e) {
        EXPECT_EQ(e.ordinal, 1u);
        EXPECT_EQ(e.name, u"@q");
        EXPECT_EQ(e.type, 0x99);
    }
}

struct BadRpc {
    const char* name;
    Bytes bytes;
};

void PrintTo(const BadRpc& row, std::ostream* os) {
    *os << row.name;
}

class RpcRejects : public testing::TestWithParam<BadRpc> {};

TEST_P(RpcRejects, Malformed) {
    EXPECT_THROW(decodeRpcRequest(GetParam().bytes, kTds74), MalformedMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RpcRejects,
    testing::Values(
        BadRpc{"Empty", kAllHeaders}, BadRpc{"NameLongerThanMessage", cat({kAllHeaders, hex("ff00 4100")})},
        BadRpc{"ValueLongerThanMessage",
               cat({kAllHeaders, hex("ffff 0a00 0000 00 00 e7 401f"), hex(kCollation), hex("1000 4100")})},
        BadRpc{"OddUcs2Value",
               cat({kAllHeaders, hex("ffff 0a00 0000 00 00 e7 401f"), hex(kCollation), hex("0100 41")})},
        BadRpc{"PlpChunksShortOfTheTotal",
               cat({kAllHeaders, hex("ffff 0a00 0000 00 00 e7 ffff"), hex(kCollation),
                    hex("0400000000000000 02000000 4100 00000000")})},
        BadRpc{"PlpTotalBeyondTheMessage",
               cat({kAllHeaders, hex("ffff 0a00 0000 00 00 e7 ffff"), hex(kCollation),
                    hex("ffffff0000000000 02000000 4100 00000000")})},
        BadRpc{"IntegerWiderThanEightBytes",
               cat({kAllHeaders, hex("ffff 0a00 0000 00 00 26 10 10"), Bytes(16, 0)})},
        BadRpc{"DecimalOfPrecisionZero", oneParameter("6a 05 00 00 05 01 00000000")},
        BadRpc{"DecimalScaleAbovePrecision", oneParameter("6a 05 02 03 05 01 00000000")},
        BadRpc{"DecimalBeyond38Digits", oneParameter("6a 11 26 00 11 01 ffffffffffffffffffffffffffffffff")},
        BadRpc{"FloatOfThreeBytes", oneParameter("6d 08 03 000000")},
        BadRpc{"TimeScaleEight", oneParameter("29 08 05 0000000000")},
        BadRpc{"TimeLengthNotItsScales", oneParameter("29 07 03 000000")},
        BadRpc{"DateTimeTicksBeyondADay", oneParameter("6f 08 08 00000000 00828b01")},
        BadRpc{"SmallDateTimeMinuteBeyondADay", oneParameter("6f 04 04 0000 a005")},
        BadRpc{"OffsetBeyondFourteenHours", oneParameter("2b 00 08 000000 000000 4903")},
        BadRpc{"GuidOfFifteenBytes", oneParameter("24 10 0f 000000000000000000000000000000")}),
    [](const auto& row) { return std::string(row.param.name); });

// What tedious sends for beginTransaction (read committed, no name; with a name, its length in
// bytes) and a commit that begins the next transaction, as FreeTDS does with autocommit off.
TEST(TmRequest, BeginAndCommitWithANewBegin) {
    const TmRequest begin = decodeTmRequest(cat({kAllHeaders, hex("0500 02 00")}), kTds74);
    EXPECT_EQ(begin.type, kTmBeginXact);
    EXPECT_EQ(begin.isolationLevel, 2);
    EXPECT_TRUE(begin.name.empty());
    const TmRequest named = decodeTmRequest(cat({kAllHeaders, hex("0500 02 06 740078003100")}), kTds74);
    EXPECT_EQ(named.name, u"tx1");

    const Bytes headers = hex("16000000 12000000 0200 0100000034000000 01000000");
    const TmRequest commit = decodeTmRequest(cat({headers, hex("0700 02 7400 01 00 02 7500")}), kTds74);
    EXPECT_EQ(commit.transactionDescriptor, 0x0000003400000001u);
    EXPECT_EQ(commit.type, kTmCommitXact);
    EXPECT_EQ(commit.name, u"t");
    EXPECT_TRUE(commit.beginNew);
    EXPECT_EQ(commit.newName, u"u");
    EXPECT_EQ(encodeTmRequest(commit, kTds74), cat({headers, hex("0700 02 7400 01 00 02 7500")}));
}

TEST(TmRequest, DecodesWhenFramedAndSplitAtEveryOffset) {
    TmRequest rollback;
    rollback.type = kTmRollbackXact;
    rollback.name = u"named";
    const Bytes wire = splitIntoPackets(kTransactionManager, encodeTmRequest(rollback, kTds74), 512, 0);
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        Framer f;
        f.feed(ByteView(wire).first(cut));
        f.feed(ByteView(wire).subspan(cut));
        Message m;
        ASSERT_EQ(f.next(m), Framer::Result::Complete);
        const TmRequest t = decodeTmRequest(m.payload, kTds74);
        EXPECT_EQ(t.type, kTmRollbackXact);
        EXPECT_EQ(t.name, u"named");
        EXPECT_FALSE(t.beginNew);
    }
}

TEST(TmRequest, TruncatedIsMalformed) {
    EXPECT_THROW(decodeTmRequest(cat({kAllHeaders, hex("05")}), kTds74), MalformedMessage);
    EXPECT_THROW(decodeTmRequest(cat({kAllHeaders, hex("0700 06 4100")}), kTds74), MalformedMessage);
    // A name's length counts bytes of UCS-2: an odd count is no name.
    EXPECT_THROW(decodeTmRequest(cat({kAllHeaders, hex("0500 02 03 410042")}), kTds74), MalformedMessage);
}

} // namespace
} // namespace korvane::devserver::tds
