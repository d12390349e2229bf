// Finding the driver's socket among the process's descriptors, and shutting it down.
#include "connection/LinkSocket.h"

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

namespace korvane {

namespace {

// Takes snapshots of the process's connected IPv4 and IPv6 stream sockets from /proc/self/fd,
// compares two of them to single out a link that appeared in between, and can later shut that link
// down. A link is identified by its descriptor together with both end addresses, because the
// number alone may be reused. The caller takes one snapshot before the connect and one after it,
// and hands both to newLink. No state is kept here between calls.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return std::memcmp(&a, &b, sizeof(sockaddr_in)) == 0;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&a, &b, sizeof(sockaddr_in6)) == 0;
    return false;
}

bool sameLink(const LinkSocket& a, const LinkSocket& b) {
    return a.fd == b.fd && sameAddress(a.local, b.local) && sameAddress(a.peer, b.peer);
}

std::optional<LinkSocket> describe(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    LinkSocket link;
    link.fd = fd;
    socklen_t localLength = sizeof link.local;
    socklen_t peerLength = sizeof link.peer;
    // getpeername fails for listening sockets and for connects still under way, so only sockets
    // with both ends known pass.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&link.local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&link.peer), &peerLength) != 0)
        return std::nullopt;
    // Unix-domain stream sockets get this far and are dropped here.
    if (link.peer.ss_family != AF_INET && link.peer.ss_family != AF_INET6)
        return std::nullopt;
    return link;
}

QString numericHost(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        address.ss_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    if (::inet_ntop(address.ss_family, raw, text, sizeof text) == nullptr)
        return {};
    return QString::fromLatin1(text);
}

} // namespace

std::vector<LinkSocket> connectedSockets() {
    std::vector<LinkSocket> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return out;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which hold no digits, and the descriptor of this very directory
        // listing, which is closed before the return.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        if (auto link = describe(static_cast<int>(fd)))
            out.push_back(*link);
    }
    ::closedir(dir);
    return out;
}

std::optional<LinkSocket> newLink(const std::vector<LinkSocket>& before, const std::vector<LinkSocket>& after,
                                  const QString& host) {
    std::optional<LinkSocket> found;
    for (const LinkSocket& link : after) {
        bool old = false;
        for (const LinkSocket& seen : before)
            old = old || sameLink(link, seen);
        // The peer is compared as text in inet_ntop's form: "::1" matches, but "0:0:0:0:0:0:0:1"
        // or a host name never does.
        if (old || (!host.isEmpty() && numericHost(link.peer) != host))
            continue;
        if (found)
            return std::nullopt; // two new links to that host: neither can be told for the driver's
        found = link;
    }
    return found;
}

bool shutDownLink(const LinkSocket& link) {
    // Described afresh, so a closed or reused descriptor number fails the comparison and no other
    // connection is cut.
    const std::optional<LinkSocket> now = describe(link.fd);
    if (!now || !sameLink(*now, link))
        return false;
    return ::shutdown(link.fd, SHUT_RDWR) == 0;
}

} // namespace korvane
