// A small SQL Server Browser: answers SQL Server Resolution Protocol requests [MC-SQLR] on UDP
// so that clients can turn "host\INSTANCE" into the TCP port this server listens on.
//
// Requests understood [MC-SQLR 2.2.1-2.2.3]: CLNT_BCAST_EX (0x02) and CLNT_UCAST_EX (0x03) get
// every instance (here: the one); CLNT_UCAST_INST (0x04) gets the named instance, or no answer
// at all when the name is not ours, as SQL Server Browser does. Anything else (the DAC request
// 0x0F included: there is no dedicated admin connection here) is ignored.
#pragma once

#include "server/socket.h"
#include "tds/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::devserver::browser {

// Request types [MC-SQLR 2.2.1-2.2.4].
enum RequestType : uint8_t {
    kClntBcastEx = 0x02,
    kClntUcastEx = 0x03,
    kClntUcastInst = 0x04,
    kClntUcastDac = 0x0F,
};
inline constexpr uint8_t kSvrResp = 0x05;            // [MC-SQLR 2.2.5]
inline constexpr size_t kMaxInstanceName = 32;       // INSTANCENAME, bytes without the NUL [2.2.3]
inline constexpr size_t kMaxInstanceResponse = 1024; // RESP_DATA for CLNT_UCAST_INST [2.2.5]

struct Request {
    uint8_t type = 0;
    std::string instance; // CLNT_UCAST_INST only, without its NUL
};

// nullopt when the datagram is not a request this browser understands.
std::optional<Request> decodeRequest(tds::ByteView datagram);

struct Instance {
    std::string serverName;   // ServerName: the machine's name
    std::string instanceName; // InstanceName
    std::string version;      // Version, e.g. "16.0.1000.6"
    uint16_t tcpPort = 0;     // tcp
};

// One instance's RESP_DATA part [MC-SQLR 2.2.5]:
// "ServerName;S;InstanceName;I;IsClustered;No;Version;V;tcp;P;;"
std::string instanceRecord(const Instance& instance);

// SVR_RESP: 0x05, RESP_SIZE (little-endian USHORT), RESP_DATA [MC-SQLR 2.2.5].
tds::Bytes encodeResponse(std::string_view data);

// The reply to one datagram, or nullopt when the browser stays silent.
std::optional<tds::Bytes> answer(tds::ByteView datagram, const Instance& instance);

// The UDP listener: one thread answering datagrams until stop().
class Browser {
  public:
    explicit Browser(Instance instance) : instance_(std::move(instance)) {}

    // Binds UDP on a numeric address; port 0 picks a free one. Throws std::runtime_error.
    void start(const std::string& address, uint16_t port);
    uint16_t port() const { return port_; }
    void stop();

  private:
    void answerOne(int fd) const;

    Instance instance_;
    uint16_t port_ = 0;
    net::Listener listener_; // stops first when the browser goes
};

} // namespace korvane::devserver::browser
