// The packet header, the incremental framer and the outgoing packet split.
#include "tds/packet.h"

#include "tds/tds_version.h"

#include <algorithm>

namespace korvane::devserver::tds {

uint32_t negotiateVersion(uint32_t requested) {
    switch (requested) {
    case kTds70:
    case kTds71:
    case kTds72:
    case kTds73A:
    case kTds73B:
    case kTds74:
        return requested;
    default:
        break;
    }
    if (requested > kTds74)
        return kTds74;
    if (requested >= kTds73A)
        return kTds73A;
    if (requested >= kTds72)
        return kTds72;
    if (requested >= kTds71)
        return kTds71;
    if (requested >= kTds70)
        return kTds70;
    return 0;
}

void encodeHeader(ByteWriter& w, const PacketHeader& h) {
    w.u8(h.type);      // Type [2.2.3.1.1]
    w.u8(h.status);    // Status [2.2.3.1.2]
    w.u16be(h.length); // Length, big-endian [2.2.3.1.3]
    w.u16be(h.spid);   // SPID, big-endian [2.2.3.1.4]
    w.u8(h.packetId);  // PacketID [2.2.3.1.5]
    w.u8(h.window);    // Window [2.2.3.1.6]
}

PacketHeader decodeHeader(ByteView eightBytes) {
    ByteReader r(eightBytes);
    PacketHeader h;
    h.type = r.u8();
    h.status = r.u8();
    h.length = r.u16be();
    h.spid = r.u16be();
    h.packetId = r.u8();
    h.window = r.u8();
    return h;
}

namespace {

bool isClientPacketType(uint8_t type) {
    switch (type) {
    case kSqlBatch:
    case kPreTds7Login:
    case kRpc:
    case kAttention:
    case kBulkLoad:
    case kFedAuthToken:
    case kTransactionManager:
    case kLogin7:
    case kSspi:
    case kPrelogin:
        return true;
    default:
        return false;
    }
}

constexpr uint8_t kKnownStatusBits =
    kStatusEom | kStatusIgnore | kStatusResetConnection | kStatusResetConnectionSkipTran;

} // namespace

Framer::Framer(size_t maxPacketSize, size_t maxMessageSize)
    : maxPacketSize_(maxPacketSize), maxMessageSize_(maxMessageSize) {}

void Framer::feed(ByteView bytes) {
    if (!error_.empty())
        return;
    // Drop what next() already consumed before growing, so the buffer stays about one packet.
    if (consumed_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Framer::Result Framer::fail(std::string why) {
    error_ = std::move(why);
    buffer_.clear();
    consumed_ = 0;
    pending_ = {};
    return Result::Malformed;
}

Framer::Result Framer::next(Message& out) {
    if (!error_.empty())
        return Result::Malformed;
    for (;;) {
        const size_t available = buffer_.size() - consumed_;
        if (available < kHeaderSize)
            return Result::NeedMore;
        const PacketHeader h = decodeHeader(ByteView(buffer_).subspan(consumed_, kHeaderSize));
        // Validate the header as soon as it is whole, before waiting for (or storing) the body,
        // so garbage is refused at once instead of being waited on.
        if (!isClientPacketType(h.type))
            return fail("unknown packet type " + std::to_string(h.type));
        if ((h.status & ~kKnownStatusBits) != 0)
            return fail("unknown packet status bits " + std::to_string(h.status));
        if (h.length < kHeaderSize)
            return fail("packet length " + std::to_string(h.length) + " is shorter than its header");
        if (h.length > maxPacketSize_)
            return fail("packet length " + std::to_string(h.length) + " exceeds the packet size " +
                        std::to_string(maxPacketSize_));
        if (inMessage_ && h.type != pending_.type)
            return fail("packet type changed inside a message");
        const size_t bodySize = h.length - kHeaderSize;
        if ((inMessage_ ? pending_.payload.size() : 0) + bodySize > maxMessageSize_)
            return fail("message exceeds " + std::to_string(maxMessageSize_) + " bytes");
        if (available < h.length)
            return Result::NeedMore;

        if (!inMessage_) {
            pending_ = {};
            pending_.type = h.type;
            pending_.resetConnection =
                (h.status & (kStatusResetConnection | kStatusResetConnectionSkipTran)) != 0;
            pending_.resetSkipsTransaction = (h.status & kStatusResetConnectionSkipTran) != 0;
            inMessage_ = true;
        }
        const auto body = ByteView(buffer_).subspan(consumed_ + kHeaderSize, bodySize);
        pending_.payload.insert(pending_.payload.end(), body.begin(), body.end());
        consumed_ += h.length;
        if (consumed_ == buffer_.size()) {
            buffer_.clear();
            consumed_ = 0;
        }
        if (h.status & kStatusEom) {
            pending_.status = h.status;
            inMessage_ = false;
            out = std::move(pending_);
            pending_ = {};
            return Result::Complete;
        }
    }
}

Bytes splitIntoPackets(uint8_t type, ByteView payload, size_t packetSize, uint16_t spid) {
    packetSize = std::clamp(packetSize, kMinPacketSize, kMaxPacketSize);
    const size_t chunk = packetSize - kHeaderSize;
    Bytes out;
    out.reserve(payload.size() + (payload.size() / chunk + 1) * kHeaderSize);
    ByteWriter w(out);
    size_t offset = 0;
    uint8_t packetId = 1;
    do {
        const size_t n = std::min(chunk, payload.size() - offset);
        const bool last = offset + n == payload.size();
        PacketHeader h;
        h.type = type;
        h.status = last ? kStatusEom : 0;
        h.length = static_cast<uint16_t>(kHeaderSize + n);
        h.spid = spid;
        h.packetId = packetId++; // wraps mod 256 as the protocol says
        encodeHeader(w, h);
        w.bytes(payload.subspan(offset, n));
        offset += n;
    } while (offset < payload.size());
    return out;
}

} // namespace korvane::devserver::tds
