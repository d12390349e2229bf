// Listener and session manager.
#include "server/server.h"

#include "engine/catalog.h"
#include "engine/engine.h"
#include "server/batch_log.h"
#include "server/browser.h"
#include "server/gssapi_auth.h"
#include "server/session.h"
#include "server/socket.h"
#include "server/tls.h"
#include "text/utf8.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <ostream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace korvane::devserver {

namespace {
// SQL Server gives user sessions ids from 51 up; FreeTDS reads ours from the packet header.
constexpr uint16_t kFirstSpid = 51;
constexpr uint16_t kLastSpid = 32767;
} // namespace

// A session's thread and the session itself, which owns the socket. The slot outlives the
// thread, so the socket is closed only after the join and its number cannot be reused while
// stop() might still shut it down.
struct Server::SessionSlot {
    uint16_t spid = 0;
    std::unique_ptr<SessionServices> services;
    std::unique_ptr<Session> session;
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
    catalog_->setWindowsDrives(options_.windowsDrives);
    // The logins --no-create-database names: their attaches are refused (262), their detaches
    // are not.
    std::vector<std::u16string> noCreate;
    for (const LoginAccount& account : options_.logins) {
        if (!account.createDatabases)
            noCreate.push_back(account.name);
    }
    catalog_->setCreateDatabaseDenied(std::move(noCreate));
    std::vector<std::u16string> noList;
    for (const LoginAccount& account : options_.logins) {
        if (!account.listDatabases)
            noList.push_back(account.name);
    }
    catalog_->setListDatabasesDenied(std::move(noList));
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
        instance.serverName = text::toUtf8(options_.engine.serverName);
        instance.instanceName = options_.instanceName;
        instance.version = std::to_string(product.major) + "." + std::to_string(product.minor) + "." +
                           std::to_string(product.build) + ".0";
        instance.tcpPort = port_;
        browser_ = std::make_unique<browser::Browser>(instance);
        browser_->start(options_.listenAddress, options_.browserPort);
    }
    // Wakes now and then to join sessions that ended, so threads do not pile up.
    listener_.start(std::move(listener), std::chrono::milliseconds(500),
                    [this](int listenFd, bool readable) { acceptOrReap(listenFd, readable); });
    started_ = true;
}

void Server::acceptOrReap(int listenFd, bool readable) {
    reapFinishedSessions();
    if (readable) {
        net::Fd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client)
            startSession(std::move(client));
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

void Server::startSession(net::Fd socket) {
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // replies are small and awaited
    std::lock_guard lock(mutex_);
    const uint16_t spid = takeSpid();
    if (spid == 0)
        return; // no id left: the socket closes here
    auto slot = std::make_unique<SessionSlot>();
    slot->spid = spid;
    slot->services = std::make_unique<SessionServices>(SessionServices{
        *engine_, options_.logins, *batchLog_, options_.diagnostics, diagnosticsMutex_, options_.batchDelay});
    if (gssAcceptor_) {
        slot->services->gssAcceptor = gssAcceptor_.get();
        slot->services->integrated = &options_.integrated;
    }
    slot->services->tls = tlsContext_.get();
    slot->services->forceEncryption = options_.forceEncryption;
    slot->services->stallAfterLogin = options_.stallAfterLogin;
    slot->services->silentAfter = &options_.silentAfter;
    slot->services->silentAfterTaken = &silentAfterTaken_;
    slot->session = std::make_unique<Session>(std::move(socket), spid, *slot->services);
    SessionSlot* raw = slot.get();
    sessions_.push_back(std::move(slot));
    raw->thread = std::thread([raw] {
        raw->session->run();
        ::shutdown(raw->session->socket(), SHUT_RDWR);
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
    for (auto& slot : done)
        slot->thread.join();
}

uint16_t Server::browserPort() const {
    return browser_ ? browser_->port() : 0;
}

void Server::stop() {
    if (!started_)
        return;
    started_ = false;
    listener_.stop();
    browser_.reset();

    std::list<std::unique_ptr<SessionSlot>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(sessions_);
        spidsInUse_.clear();
    }
    for (auto& slot : all)
        ::shutdown(slot->session->socket(), SHUT_RDWR); // wakes a session blocked in a read or a wait
    for (auto& slot : all)
        slot->thread.join();
    all.clear(); // the sessions go before the engine they use
    engine_.reset();
    catalog_.reset();
}

} // namespace korvane::devserver
