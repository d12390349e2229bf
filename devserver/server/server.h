// The devserver: a TCP listener and one thread per session over a shared catalog and engine.
// Used in-process by tests (port 0) and by the korvane-devserver executable.
#pragma once

#include "server/options.h"
#include "server/socket.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace korvane::devserver {

class Catalog;
class Engine;
class BatchLog;
namespace tls {
class Context;
}
namespace browser {
class Browser;
}
class GssAcceptor;

class Server {
  public:
    explicit Server(ServerOptions options);
    ~Server(); // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the catalog in the data directory and starts listening. Throws
    // std::runtime_error when the data directory cannot be used or the address is taken.
    void start();
    // The port actually listened on (the picked one when the options said 0).
    uint16_t port() const { return port_; }
    // The UDP port answering SQL Server Browser requests; 0 when no instance name was given.
    uint16_t browserPort() const;
    // "127.0.0.1:1433" or "[::1]:1433".
    std::string endpoint() const;
    // Stops accepting, closes every session's socket and joins the session threads.
    // A batch being run finishes first. Safe to call twice.
    void stop();

  private:
    struct SessionSlot;

    void acceptOrReap(int listenFd, bool readable);
    void startSession(net::Fd socket);
    void reapFinishedSessions();
    uint16_t takeSpid();

    ServerOptions options_;
    std::unique_ptr<Catalog> catalog_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<BatchLog> batchLog_;
    // TLS: null without a certificate. SQL Server Browser: null without an instance name.
    std::unique_ptr<tls::Context> tlsContext_;
    std::unique_ptr<browser::Browser> browser_;
    std::unique_ptr<GssAcceptor> gssAcceptor_; // integrated logins; null without a keytab
    std::mutex diagnosticsMutex_;
    std::atomic<bool> silentAfterTaken_{false}; // the --silent-after batch has come
    uint16_t port_ = 0;
    net::Listener listener_;
    std::mutex mutex_; // guards sessions_ and spidsInUse_
    std::list<std::unique_ptr<SessionSlot>> sessions_;
    std::set<uint16_t> spidsInUse_;
    bool started_ = false;
};

} // namespace korvane::devserver
