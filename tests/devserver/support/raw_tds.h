// A raw TDS client for the cases real clients will not produce on demand (attention at a
// chosen moment, the ignore bit, garbage, half-sent packets, hostile peers): it sends
// whatever bytes it is told to, reads whole messages with their packet headers, and reads
// the server's token stream back into errors, row values and return statuses. It knows only
// the tokens this server sends, at TDS 7.4.
#pragma once

#include "tds/bytes.h"
#include "tds/packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::devserver::test {

inline constexpr const char* kPassword = "Secr3t!";

// LOGIN7 as tsql 1.3.17 sends it at TDS 7.4 (user demo, password Secr3t!), asking for the
// given packet size.
tds::Bytes capturedLogin7(uint32_t packetSize = 4096);

// What one reply (a message up to EOM) said.
struct Reply {
    std::vector<int32_t> errors;                   // ERROR token numbers, in order
    std::vector<std::vector<std::u16string>> rows; // every ROW of every row set (NULL as u"")
    std::vector<int32_t> returnStatuses;           // RETURNSTATUS values
    std::vector<std::u16string> returnValues;      // RETURNVALUE values, as text
    bool loginAck = false;

    bool succeeded() const { return errors.empty(); }
};

// Throws MalformedMessage when the stream holds a token this reader does not know.
Reply readTokens(tds::ByteView payload);

// One whole message as it arrived: its payload and what its packet headers said.
struct Packets {
    uint16_t spid = 0;
    size_t packets = 0;
    size_t largestPacket = 0;
    tds::Bytes payload;
};

class RawTdsClient {
  public:
    explicit RawTdsClient(uint16_t port);
    ~RawTdsClient();
    RawTdsClient(const RawTdsClient&) = delete;
    RawTdsClient& operator=(const RawTdsClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the server has gone (reset or closed).
    bool sendRaw(tds::ByteView bytes);
    // The message in packets of the size agreed at login (or the given one), with extra
    // status bits on its last packet.
    tds::Bytes packets(uint8_t type, tds::ByteView payload, uint8_t extraStatus = 0,
                       size_t packetSize = 0) const;
    bool sendMessage(uint8_t type, tds::ByteView payload, uint8_t extraStatus = 0);
    // The next whole message; nothing when the server closed first or sent a packet that is
    // not a tabular result.
    std::optional<Packets> read();
    std::optional<tds::Bytes> readMessage();
    // PRELOGIN (an empty option list) then the captured LOGIN7; the reply to the login. The
    // packet size asked for is used from then on when the server could grant it.
    std::optional<Packets> login(uint32_t packetSize = 4096);
    // The same; true when the server acknowledged the login.
    bool loginAcknowledged();
    // Sends a SQL batch and reads its reply; nothing when the server closed.
    std::optional<Reply> run(const std::u16string& sql);
    // True when the server closes the connection without sending another byte.
    bool closedByServer();
    void close();

  private:
    bool readExactly(uint8_t* p, size_t n);
    int fd_ = -1;
    size_t packetSize_ = tds::kDefaultPacketSize;
};

} // namespace korvane::devserver::test
