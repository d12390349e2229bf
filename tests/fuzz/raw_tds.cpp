// The raw client's socket calls and its token reader [MS-TDS 2.2.7].
#include "raw_tds.h"

#include "tds/sql_batch.h"
#include "tds/tds_version.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace korvane::fuzz {

using devserver::tds::ByteReader;
using devserver::tds::Bytes;
using devserver::tds::ByteView;

Bytes capturedLogin7() {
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
    return b;
}

Reply readTokens(ByteView payload) {
    Reply reply;
    ByteReader r(payload);
    std::vector<bool> columns; // one entry per column of the current row set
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
        case 0x81: { // COLMETADATA [2.2.7.4], nvarchar columns only
            columns.assign(r.u16le(), true);
            for (size_t i = 0; i < columns.size(); ++i) {
                r.skip(4 + 2); // UserType, Flags
                if (r.u8() != 0xE7)
                    throw devserver::tds::MalformedMessage("a column that is not nvarchar");
                r.skip(2 + 5);              // max length, collation
                r.skip(2 * size_t{r.u8()}); // ColName
            }
            break;
        }
        case 0xD1: { // ROW [2.2.7.20]
            std::vector<std::u16string> row;
            for (size_t i = 0; i < columns.size(); ++i) {
                const uint16_t length = r.u16le();
                row.push_back(length == 0xFFFF ? std::u16string()
                                               : devserver::tds::decodeUcs2(r.bytes(length)));
            }
            reply.rows.push_back(std::move(row));
            break;
        }
        default:
            throw devserver::tds::MalformedMessage("unknown token " + std::to_string(token));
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

bool RawTdsClient::sendMessage(uint8_t type, ByteView payload) {
    return sendRaw(devserver::tds::splitIntoPackets(type, payload, devserver::tds::kDefaultPacketSize, 0));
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

std::optional<Bytes> RawTdsClient::readMessage() {
    Bytes payload;
    for (;;) {
        uint8_t header[devserver::tds::kHeaderSize];
        if (!readExactly(header, sizeof header))
            return std::nullopt;
        const auto h = devserver::tds::decodeHeader(header);
        if (h.length < devserver::tds::kHeaderSize)
            return std::nullopt;
        const size_t at = payload.size();
        payload.resize(at + h.length - devserver::tds::kHeaderSize);
        if (!readExactly(payload.data() + at, payload.size() - at))
            return std::nullopt;
        if (h.status & devserver::tds::kStatusEom)
            return payload;
    }
}

bool RawTdsClient::login() {
    if (!sendMessage(devserver::tds::kPrelogin, Bytes{0xFF}) || !readMessage())
        return false;
    if (!sendMessage(devserver::tds::kLogin7, capturedLogin7()))
        return false;
    const auto reply = readMessage();
    return reply && readTokens(*reply).loginAck;
}

std::optional<Reply> RawTdsClient::run(const std::u16string& sql) {
    if (!sendMessage(devserver::tds::kSqlBatch, devserver::tds::encodeSqlBatch(sql, devserver::tds::kTds74)))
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

} // namespace korvane::fuzz
