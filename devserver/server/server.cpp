// Listener and session manager.
#include "server.h"

#include "batch_log.h"
#include "browser.h"
#include "catalog.h"
#include "engine.h"
#include "gssapi_auth.h"
#include "session.h"
#include "socket.h"
#include "tls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <ostream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::devserver {

namespace {
// SQL Server gives user sessions ids from 51 up; FreeTDS reads ours from the packet header.
constexpr uint16_t kFirstSpid = 51;
constexpr uint16_t kLastSpid = 32767;
} // namespace

struct Server::SessionSlot {
    int fd = -1;
    uint16_t spid = 0;
    std::thread thread;
    std::atomic<bool> finished{false};
};

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
    stop();
}

std::string Server::endpoint() const {
    const bool v6 = options_.listenAddress.find(':') != std::string::npos;
    return (v6 ? "[" + options_.listenAddress + "]" : options_.listenAddress) + ":" + std::to_string(port_);
}

void Server::start() {
    if (started_)
        throw std::logic_error("Server::start called twice");
    catalog_ = std::make_unique<Catalog>(options_.dataDir);
    engine_ = std::make_unique<Engine>(*catalog_, options_.engine);
    batchLog_ = std::make_unique<BatchLog>(options_.batchLog);
    if (!options_.tlsCertificate.empty())
        tlsContext_ = std::make_unique<tls::Context>(options_.tlsCertificate, options_.tlsKey);
    if (options_.integrated.enabled())
        gssAcceptor_ = std::make_unique<GssAcceptor>(options_.integrated);

    net::Fd listener = net::listenTcp(options_.listenAddress, options_.port);
    port_ = net::localPort(listener.get());
    if (!options_.instanceName.empty()) {
        const tds::PreloginReply product;
        browser::Instance instance;
        instance.serverName = tds::utf16ToUtf8(options_.engine.serverName);
        instance.instanceName = options_.instanceName;
        instance.version = std::to_string(product.major) + "." + std::to_string(product.minor) + "." +
                           std::to_string(product.build) + ".0";
        instance.tcpPort = port_;
        browser_ = std::make_unique<browser::Browser>(instance);
        browser_->start(options_.listenAddress, options_.browserPort);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    listenFd_ = listener.release();
    started_ = true;
    acceptThread_ = std::thread(&Server::acceptLoop, this);
}

void Server::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // Wakes now and then to join sessions that ended, so threads do not pile up.
        const int rc = ::poll(fds, 2, 500);
        if (rc < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return; // stop() asked
        reapFinishedSessions();
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                startSession(fd);
        }
    }
}

uint16_t Server::takeSpid() {
    // The lowest free id, as SQL Server reuses them; 0 when all are taken.
    uint16_t spid = kFirstSpid;
    for (const uint16_t used : spidsInUse_) {
        if (used != spid)
            break;
        ++spid;
    }
    if (spid > kLastSpid)
        return 0;
    spidsInUse_.insert(spid);
    return spid;
}

void Server::startSession(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // replies are small and awaited
    std::lock_guard lock(mutex_);
    const uint16_t spid = takeSpid();
    if (spid == 0) {
        ::close(fd);
        return;
    }
    auto slot = std::make_unique<SessionSlot>();
    slot->fd = fd;
    slot->spid = spid;
    SessionSlot* raw = slot.get();
    sessions_.push_back(std::move(slot));
    raw->thread = std::thread([this, raw] {
        SessionServices services{*engine_,          options_.logins,    *batchLog_, options_.diagnostics,
                                 diagnosticsMutex_, options_.batchDelay};
        if (gssAcceptor_) {
            services.gssAcceptor = gssAcceptor_.get();
            services.integrated = &options_.integrated;
        }
        services.tls = tlsContext_.get();
        services.forceEncryption = options_.forceEncryption;
        Session(raw->fd, raw->spid, services).run();
        // The socket is closed only after the thread is joined, so its number cannot be
        // reused while stop() might still shut it down.
        ::shutdown(raw->fd, SHUT_RDWR);
        raw->finished = true;
    });
}

void Server::reapFinishedSessions() {
    std::list<std::unique_ptr<SessionSlot>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if ((*it)->finished) {
                spidsInUse_.erase((*it)->spid);
                done.splice(done.end(), sessions_, it++);
            } else {
                ++it;
            }
        }
    }
    for (auto& slot : done) {
        slot->thread.join();
        ::close(slot->fd);
    }
}

uint16_t Server::browserPort() const {
    return browser_ ? browser_->port() : 0;
}

void Server::stop() {
    if (!started_)
        return;
    started_ = false;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    acceptThread_.join();
    browser_.reset();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    listenFd_ = wakeRead_ = wakeWrite_ = -1;

    std::list<std::unique_ptr<SessionSlot>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(sessions_);
        spidsInUse_.clear();
    }
    for (auto& slot : all)
        ::shutdown(slot->fd, SHUT_RDWR); // wakes a session blocked in a read or a wait
    for (auto& slot : all) {
        slot->thread.join();
        ::close(slot->fd);
    }
    engine_.reset();
    catalog_.reset();
}

} // namespace korvane::devserver
