// The driver's socket to the server, found after the connect so that a call the server no
// longer answers can be ended by shutting the link down under the driver.
#pragma once

#include <QString>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace korvane {

// One connected TCP socket of this process, as it was when seen: its descriptor and both ends.
struct LinkSocket {
    int fd = -1;
    sockaddr_storage local{};
    sockaddr_storage peer{};
};

// Every connected TCP socket of this process now.
std::vector<LinkSocket> connectedSockets();

// The one socket in after that was not in before (same descriptor and ends) and whose peer is
// host (a numeric address; empty: any); nullopt when there is not exactly one.
std::optional<LinkSocket> newLink(const std::vector<LinkSocket>& before, const std::vector<LinkSocket>& after,
                                  const QString& host);

// Shuts both directions of the link down, when its descriptor still has the same two ends (the
// driver may have closed it, and the number been given to another socket since). The
// descriptor stays open: it is the driver's to close. True when it was shut down.
bool shutDownLink(const LinkSocket& link);

} // namespace korvane
