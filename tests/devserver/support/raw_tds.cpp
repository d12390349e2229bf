// The raw client's socket calls and its token reader [MS-TDS 2.2.7].
#include "raw_tds.h"

#include "tds/sql_batch.h"
#include "tds/tds_version.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace korvane::devserver::test {

using tds::ByteReader;
using tds::Bytes;
using tds::ByteView;

Bytes capturedLogin7(uint32_t packetSize) {
    static const char* const hex =
        "c700000004000074001000000683f2f8ed25000000000000e003001888ffffff360400005e000200620004006a0007007800"
        "0400"
        "800009009200040096000b00ac000a00c000000002fc00000001c0000000c0000000c00000000000000076006d0064006500"
        "6d00"
        "6f0090a5f3a593a582a596a5e2a5b7a55400530051004c003100320037002e0030002e0030002e003100c000000054004400"
        "5300"
        "2d004c00690062007200610072007900750073005f0065006e0067006c006900730068000a0100000001ff";
    Bytes b;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    for (size_t i = 0; i < 4; ++i) // PacketSize, little-endian at offset 8
        b[8 + i] = static_cast<uint8_t>(packetSize >> (8 * i));
    return b;
}

namespace {

// The types the devserver sends [MS-TDS 2.2.5.4]: the type token and its TYPE_INFO length.
struct ColumnType {
    uint8_t type = 0;
    uint32_t maxLength = 0;
};

ColumnType readTypeInfo(ByteReader& r) {
    ColumnType c;
    c.type = r.u8();
    switch (c.type) {
    case 0x30: // INT1, BIT
    case 0x32:
        c.maxLength = 1;
        break;
    case 0x34: // INT2
        c.maxLength = 2;
        break;
    case 0x38: // INT4
        c.maxLength = 4;
        break;
    case 0x7F: // INT8, DATETIME
    case 0x3D:
        c.maxLength = 8;
        break;
    case 0x26: // INTN, BITN, DATETIMN
    case 0x68:
    case 0x6F:
        c.maxLength = r.u8();
        break;
    case 0x6C: // NUMERICN: length, precision, scale
        c.maxLength = r.u8();
        r.skip(2);
        break;
    case 0xE7: // NVARCHAR, BIGVARCHAR: max length, collation
    case 0xA7:
        c.maxLength = r.u16le();
        r.skip(5);
        break;
    case 0x62: // SSVARIANT
        c.maxLength = r.u32le();
        break;
    default:
        throw tds::MalformedMessage("a column type the devserver does not send: " + std::to_string(c.type));
    }
    return c;
}

std::u16string ascii(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::u16string integerText(ByteView b) {
    uint64_t u = 0;
    for (size_t i = 0; i < b.size(); ++i)
        u |= static_cast<uint64_t>(b[i]) << (8 * i);
    if (b.size() < 8 && !b.empty() && b.size() > 1 && (b.back() & 0x80) != 0)
        u |= ~uint64_t{0} << (8 * b.size());
    return ascii(std::to_string(static_cast<int64_t>(u)));
}

std::u16string characterText(uint8_t type, ByteView b) {
    if (type == 0xE7)
        return tds::decodeUcs2(b);
    return std::u16string(b.begin(), b.end()); // code page 1252 bytes, widened (tests use ASCII)
}

// A value as text: integers in decimal, characters as they are; NULL as the empty text.
std::u16string readValue(ByteReader& r, const ColumnType& c) {
    switch (c.type) {
    case 0x30:
    case 0x32:
    case 0x34:
    case 0x38:
    case 0x7F:
        return c.type == 0x30 ? ascii(std::to_string(r.u8())) : integerText(r.bytes(c.maxLength));
    case 0x3D:
        r.skip(8);
        return u"<datetime>";
    case 0x26:
    case 0x68: {
        const uint8_t len = r.u8();
        return len == 0 ? std::u16string()
                        : (len == 1 ? ascii(std::to_string(r.u8())) : integerText(r.bytes(len)));
    }
    case 0x6F:
    case 0x6C: {
        const uint8_t len = r.u8();
        r.skip(len);
        return len == 0 ? std::u16string() : u"<value>";
    }
    case 0x62: {
        const uint32_t len = r.u32le();
        if (len == 0)
            return {};
        ByteReader v(r.bytes(len));
        const uint8_t base = v.u8();
        v.skip(v.u8()); // properties
        return base == 0xE7 ? tds::decodeUcs2(v.bytes(v.remaining())) : integerText(v.bytes(v.remaining()));
    }
    default: {                       // NVARCHAR, BIGVARCHAR
        if (c.maxLength == 0xFFFF) { // PLP
            const uint64_t total = r.u64le();
            if (total == 0xFFFFFFFFFFFFFFFFull)
                return {};
            Bytes all;
            for (uint32_t chunk = r.u32le(); chunk != 0; chunk = r.u32le()) {
                const ByteView part = r.bytes(chunk);
                all.insert(all.end(), part.begin(), part.end());
            }
            return characterText(c.type, all);
        }
        const uint16_t length = r.u16le();
        return length == 0xFFFF ? std::u16string() : characterText(c.type, r.bytes(length));
    }
    }
}

} // namespace

Reply readTokens(ByteView payload) {
    Reply reply;
    ByteReader r(payload);
    std::vector<ColumnType> columns; // the current row set's columns
    while (!r.atEnd()) {
        const uint8_t token = r.u8();
        switch (token) {
        case 0xAA:   // ERROR [2.2.7.10]
        case 0xAB: { // INFO [2.2.7.13]
            ByteReader body(r.bytes(r.u16le()));
            const auto number = static_cast<int32_t>(body.u32le());
            if (token == 0xAA)
                reply.errors.push_back(number);
            break;
        }
        case 0xAD: // LOGINACK [2.2.7.14]
            reply.loginAck = true;
            r.skip(r.u16le());
            break;
        case 0xE3: // ENVCHANGE [2.2.7.9]
            r.skip(r.u16le());
            break;
        case 0x79: // RETURNSTATUS [2.2.7.18]
            reply.returnStatuses.push_back(static_cast<int32_t>(r.u32le()));
            break;
        case 0xFD: // DONE, DONEPROC, DONEINPROC [2.2.7.6-8]: Status, CurCmd, DoneRowCount (7.2+)
        case 0xFE:
        case 0xFF:
            r.skip(12);
            break;
        case 0x81: { // COLMETADATA [2.2.7.4]
            columns.assign(r.u16le(), ColumnType{});
            for (ColumnType& c : columns) {
                r.skip(4 + 2); // UserType, Flags
                c = readTypeInfo(r);
                r.skip(2 * size_t{r.u8()}); // ColName
            }
            break;
        }
        case 0xD1: { // ROW [2.2.7.20]
            std::vector<std::u16string> row;
            for (const ColumnType& c : columns)
                row.push_back(readValue(r, c));
            reply.rows.push_back(std::move(row));
            break;
        }
        case 0xAC: { // RETURNVALUE [2.2.7.19]: ordinal, name, status, user type, flags, TYPE_INFO, value
            r.skip(2);
            r.skip(2 * size_t{r.u8()});
            r.skip(1 + 4 + 2);
            const ColumnType c = readTypeInfo(r);
            reply.returnValues.push_back(readValue(r, c));
            break;
        }
        default:
            throw tds::MalformedMessage("unknown token " + std::to_string(token));
        }
    }
    return reply;
}

RawTdsClient::RawTdsClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only a guard against a hung test: a read that waits this long fails the test.
    const timeval guard{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        close();
}

RawTdsClient::~RawTdsClient() {
    close();
}

void RawTdsClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RawTdsClient::sendRaw(ByteView bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

Bytes RawTdsClient::packets(uint8_t type, ByteView payload, uint8_t extraStatus, size_t packetSize) const {
    if (packetSize == 0)
        packetSize = packetSize_;
    Bytes b = tds::splitIntoPackets(type, payload, packetSize, 0);
    // The last packet's header starts at the last multiple of packetSize.
    const size_t last = (b.size() - 1) / packetSize * packetSize;
    b[last + 1] |= extraStatus;
    return b;
}

bool RawTdsClient::sendMessage(uint8_t type, ByteView payload, uint8_t extraStatus) {
    return sendRaw(packets(type, payload, extraStatus));
}

bool RawTdsClient::readExactly(uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd_, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::optional<Packets> RawTdsClient::read() {
    Packets reply;
    for (;;) {
        uint8_t header[tds::kHeaderSize];
        if (!readExactly(header, sizeof header))
            return std::nullopt;
        const tds::PacketHeader h = tds::decodeHeader(header);
        if (h.type != tds::kTabularResult || h.length < tds::kHeaderSize)
            return std::nullopt;
        const size_t at = reply.payload.size();
        reply.payload.resize(at + h.length - tds::kHeaderSize);
        if (!readExactly(reply.payload.data() + at, reply.payload.size() - at))
            return std::nullopt;
        reply.spid = h.spid;
        ++reply.packets;
        reply.largestPacket = std::max<size_t>(reply.largestPacket, h.length);
        if (h.status & tds::kStatusEom)
            return reply;
    }
}

std::optional<Bytes> RawTdsClient::readMessage() {
    std::optional<Packets> reply = read();
    if (!reply)
        return std::nullopt;
    return std::move(reply->payload);
}

std::optional<Packets> RawTdsClient::login(uint32_t packetSize) {
    if (!sendMessage(tds::kPrelogin, Bytes{0xFF}) || !read())
        return std::nullopt;
    if (!sendMessage(tds::kLogin7, capturedLogin7(packetSize)))
        return std::nullopt;
    if (packetSize >= 512 && packetSize <= 32767)
        packetSize_ = packetSize;
    return read();
}

bool RawTdsClient::loginAcknowledged() {
    const std::optional<Packets> reply = login();
    return reply && readTokens(reply->payload).loginAck;
}

std::optional<Reply> RawTdsClient::run(const std::u16string& sql) {
    if (!sendMessage(tds::kSqlBatch, tds::encodeSqlBatch(sql, tds::kTds74)))
        return std::nullopt;
    const auto payload = readMessage();
    if (!payload)
        return std::nullopt;
    return readTokens(*payload);
}

bool RawTdsClient::closedByServer() {
    uint8_t b;
    const ssize_t n = ::recv(fd_, &b, 1, 0);
    // A read that timed out found the connection open: the guard, not a close.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace korvane::devserver::test
