// Packets and messages [MS-TDS 2.2.3]: the 8-byte header, a framer that turns a byte stream
// into whole messages (complete / need more / malformed), and the split of an outgoing
// message into packets of the negotiated size.
#pragma once

#include "tds/bytes.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

// Packet types [MS-TDS 2.2.3.1.1].
enum PacketType : uint8_t {
    kSqlBatch = 0x01,
    kPreTds7Login = 0x02,
    kRpc = 0x03,
    kTabularResult = 0x04,
    kAttention = 0x06,
    kBulkLoad = 0x07,
    kFedAuthToken = 0x08,
    kTransactionManager = 0x0E,
    kLogin7 = 0x10,
    kSspi = 0x11,
    kPrelogin = 0x12,
};

// Status bits [MS-TDS 2.2.3.1.2].
enum PacketStatus : uint8_t {
    kStatusEom = 0x01,
    kStatusIgnore = 0x02,
    kStatusResetConnection = 0x08,
    kStatusResetConnectionSkipTran = 0x10,
};

inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMinPacketSize = 512; // ENVCHANGE packet size bounds [MS-TDS 2.2.7.9]
inline constexpr size_t kMaxPacketSize = 32767;
inline constexpr size_t kDefaultPacketSize = 4096;

struct PacketHeader {
    uint8_t type = 0;     // [2.2.3.1.1]
    uint8_t status = 0;   // [2.2.3.1.2]
    uint16_t length = 0;  // [2.2.3.1.3] big-endian, header included
    uint16_t spid = 0;    // [2.2.3.1.4] big-endian
    uint8_t packetId = 0; // [2.2.3.1.5] receivers ignore it
    uint8_t window = 0;   // [2.2.3.1.6] always 0
};

void encodeHeader(ByteWriter& w, const PacketHeader& h);
// Reads exactly kHeaderSize bytes; no validation beyond that (the framer validates).
PacketHeader decodeHeader(ByteView eightBytes);

// A whole client message: the packets' payloads joined.
struct Message {
    uint8_t type = 0;
    uint8_t status = 0;           // status of the last packet: EOM, and IGNORE when the client gave up on it
    bool resetConnection = false; // RESETCONNECTION(SKIPTRAN) on the first packet
    bool resetSkipsTransaction = false; // RESETCONNECTIONSKIPTRAN on the first packet
    Bytes payload;

    bool ignored() const { return (status & kStatusIgnore) != 0; }
};

class Framer {
  public:
    enum class Result { Complete, NeedMore, Malformed };

    // maxPacketSize bounds each packet's Length field; maxMessageSize bounds a reassembled
    // message. Both are checked before anything is stored.
    explicit Framer(size_t maxPacketSize = kMaxPacketSize, size_t maxMessageSize = 16u << 20);

    // After login the client may not exceed the negotiated size [MS-TDS 2.2.7.9].
    void setMaxPacketSize(size_t size) { maxPacketSize_ = size; }

    void feed(ByteView bytes);
    // Takes the next whole message out of what was fed. Once Malformed, always Malformed;
    // error() tells why.
    Result next(Message& out);

    const std::string& error() const { return error_; }
    // True while part of a packet or message is buffered (a half-sent request).
    bool midMessage() const { return inMessage_ || buffer_.size() > consumed_; }

  private:
    Result fail(std::string why);

    size_t maxPacketSize_;
    size_t maxMessageSize_;
    Bytes buffer_;
    size_t consumed_ = 0;
    bool inMessage_ = false;
    Message pending_;
    std::string error_;
};

// Splits payload into packets of at most packetSize bytes each (header included), status EOM
// on the last only, SPID in every header, PacketID counting from 1 [MS-TDS 2.2.3.1]. An empty
// payload still gives one packet.
Bytes splitIntoPackets(uint8_t type, ByteView payload, size_t packetSize, uint16_t spid);

} // namespace korvane::devserver::tds
