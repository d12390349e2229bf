// A raw TDS client for hostile-peer tests: it sends whatever bytes it is told to, and reads
// the server's token stream back into errors, row values and return statuses. It knows only
// the tokens this server sends, at TDS 7.4.
#pragma once

#include "tds/bytes.h"
#include "tds/packet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::fuzz {

// LOGIN7 as tsql sends it at TDS 7.4: user demo, password Secr3t!, packet size 4096.
devserver::tds::Bytes capturedLogin7();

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
Reply readTokens(devserver::tds::ByteView payload);

class RawTdsClient {
  public:
    explicit RawTdsClient(uint16_t port);
    ~RawTdsClient();
    RawTdsClient(const RawTdsClient&) = delete;
    RawTdsClient& operator=(const RawTdsClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False when the server has gone (reset or closed).
    bool sendRaw(devserver::tds::ByteView bytes);
    bool sendMessage(uint8_t type, devserver::tds::ByteView payload);
    // The next whole message's payload; nothing when the server closed first.
    std::optional<devserver::tds::Bytes> readMessage();
    // PRELOGIN and LOGIN7 as tsql sends them; true when the login was acknowledged.
    bool login();
    // Sends a SQL batch and reads its reply; nothing when the server closed.
    std::optional<Reply> run(const std::u16string& sql);
    // True when the server closes the connection without sending another byte.
    bool closedByServer();
    void close();

  private:
    bool readExactly(uint8_t* p, size_t n);
    int fd_ = -1;
};

} // namespace korvane::fuzz
