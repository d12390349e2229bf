// Packet header, framer and outgoing split, as bytes.
#include "hex.h"
#include "tds/packet.h"

#include <gtest/gtest.h>

namespace korvane::devserver::tds {
namespace {

using test::cat;
using test::hex;

// A batch message of two packets: "ab" in the first, "cd" in the last (EOM).
const Bytes kTwoPacketBatch = hex("01 00 000A 0000 01 00  61 62"
                                  "01 01 000A 0000 02 00  63 64");

TEST(PacketHeader, EncodesLengthAndSpidBigEndian) {
    Bytes out;
    ByteWriter w(out);
    encodeHeader(w, PacketHeader{kTabularResult, kStatusEom, 0x0123, 0x0034, 1, 0});
    EXPECT_EQ(out, hex("04 01 0123 0034 01 00"));
    const PacketHeader h = decodeHeader(out);
    EXPECT_EQ(h.length, 0x0123);
    EXPECT_EQ(h.spid, 0x0034);
}

TEST(Framer, ReassemblesAMessageFedSplitAtEveryOffset) {
    const Bytes stream = cat({kTwoPacketBatch, hex("06 01 0008 0000 01 00")}); // then an ATTENTION
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Framer f;
        std::vector<Message> got;
        Message m;
        for (ByteView part : {ByteView(stream).first(cut), ByteView(stream).subspan(cut)}) {
            f.feed(part);
            Framer::Result r;
            while ((r = f.next(m)) == Framer::Result::Complete)
                got.push_back(m);
            ASSERT_EQ(r, Framer::Result::NeedMore);
        }
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, kSqlBatch);
        EXPECT_EQ(got[0].payload, hex("61 62 63 64"));
        EXPECT_EQ(got[1].type, kAttention);
        EXPECT_TRUE(got[1].payload.empty());
        EXPECT_FALSE(f.midMessage());
    }
}

TEST(Framer, ReportsAHalfSentPacketAsMidMessage) {
    Framer f;
    f.feed(ByteView(kTwoPacketBatch).first(13));
    Message m;
    EXPECT_EQ(f.next(m), Framer::Result::NeedMore);
    EXPECT_TRUE(f.midMessage());
}

TEST(Framer, KeepsTheIgnoreAndResetBits) {
    Framer f;
    f.feed(hex("01 08 000A 0000 01 00 61 62   01 03 000A 0000 02 00 63 64"));
    Message m;
    ASSERT_EQ(f.next(m), Framer::Result::Complete);
    EXPECT_TRUE(m.ignored());
    EXPECT_TRUE(m.resetConnection);
}

struct MalformedCase {
    const char* name;
    size_t maxPacket;
    size_t maxMessage;
    const char* bytes;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const MalformedCase& row, std::ostream* os) {
    *os << row.name;
}

class FramerRejects : public testing::TestWithParam<MalformedCase> {};

TEST_P(FramerRejects, Garbage) {
    const auto& c = GetParam();
    Framer f(c.maxPacket, c.maxMessage);
    f.feed(hex(c.bytes));
    Message m;
    EXPECT_EQ(f.next(m), Framer::Result::Malformed);
    EXPECT_FALSE(f.error().empty());
    // Malformed is final: more bytes do not bring the framer back.
    f.feed(hex("01 01 0008 0000 01 00"));
    EXPECT_EQ(f.next(m), Framer::Result::Malformed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramerRejects,
    testing::Values(MalformedCase{"LengthBelowHeader", 4096, 1 << 20, "01 01 0007 0000 01 00"},
                    MalformedCase{"LengthZero", 4096, 1 << 20, "01 01 0000 0000 01 00"},
                    // Refused from the header alone, before the body arrives or is stored.
                    MalformedCase{"LengthAboveNegotiatedSize", 4096, 1 << 20, "01 01 1001 0000 01 00"},
                    MalformedCase{"LengthAboveSmallLimit", 512, 1 << 20, "01 01 0201 0000 01 00"},
                    MalformedCase{"UnknownType", 4096, 1 << 20, "47 45 5420 2F20 48 54"}, // "GET / HT"
                    MalformedCase{"ServerOnlyType", 4096, 1 << 20, "04 01 0008 0000 01 00"},
                    MalformedCase{"UnknownStatusBit", 4096, 1 << 20, "01 41 0008 0000 01 00"},
                    MalformedCase{"TypeChangesInsideMessage", 4096, 1 << 20,
                                  "01 00 0009 0000 01 00 61  03 01 0009 0000 02 00 62"},
                    MalformedCase{"MessageAboveLimit", 4096, 4,
                                  "01 00 000B 0000 01 00 61 62 63  01 01 000A 0000 02 00 64 65"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Framer, AppliesTheNegotiatedPacketSizeFromThenOn) {
    Framer f;
    Bytes big(600, 0x41);
    Bytes packet = hex("01 01 0260 0000 01 00"); // 608 bytes
    packet.insert(packet.end(), big.begin(), big.end());
    f.feed(packet);
    Message m;
    ASSERT_EQ(f.next(m), Framer::Result::Complete);
    f.setMaxPacketSize(512);
    f.feed(packet);
    EXPECT_EQ(f.next(m), Framer::Result::Malformed);
}

TEST(SplitIntoPackets, FillsPacketsAndSetsEomOnlyOnTheLast) {
    Bytes payload(1200);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    const Bytes wire = splitIntoPackets(kTabularResult, payload, 512, 0x0033);
    // 504 + 504 + 192 payload bytes.
    ASSERT_EQ(wire.size(), 1200u + 3 * 8);
    const size_t starts[] = {0, 512, 1024};
    const uint16_t lengths[] = {512, 512, 200};
    for (size_t i = 0; i < 3; ++i) {
        const PacketHeader h = decodeHeader(ByteView(wire).subspan(starts[i], 8));
        EXPECT_EQ(h.type, kTabularResult);
        EXPECT_EQ(h.status, i == 2 ? kStatusEom : 0);
        EXPECT_EQ(h.length, lengths[i]);
        EXPECT_EQ(h.spid, 0x0033);
        EXPECT_EQ(h.packetId, i + 1);
    }
    // Reassembled by a framer (as a client-type message), the payload is unchanged.
    const Bytes asBatch = [&] {
        Bytes b = splitIntoPackets(kSqlBatch, payload, 512, 0x0033);
        return b;
    }();
    Framer f(512);
    f.feed(asBatch);
    Message m;
    ASSERT_EQ(f.next(m), Framer::Result::Complete);
    EXPECT_EQ(m.payload, payload);
}

TEST(SplitIntoPackets, ExactMultipleAndEmptyPayload) {
    const Bytes exact = splitIntoPackets(kTabularResult, Bytes(504 * 2), 512, 1);
    EXPECT_EQ(exact.size(), 1024u);
    EXPECT_EQ(exact[1], 0);
    EXPECT_EQ(exact[512 + 1], kStatusEom);
    EXPECT_EQ(splitIntoPackets(kTabularResult, Bytes{}, 4096, 7), hex("04 01 0008 0007 01 00"));
}

} // namespace
} // namespace korvane::devserver::tds
