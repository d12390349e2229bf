// Test helpers (Qt Core and Qt Network, no widgets): the real korvane-devserver executable
// started as a child process on a free port with a scratch data directory, and a TCP
// listener that never answers, for time-out tests.
#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class QTcpServer;

namespace korvane::test {

struct DevServerLogin {
    QString name;
    std::optional<QString> password; // nullopt: a login with an empty password (--login NAME)
};

struct DevServerOptions {
    QList<DevServerLogin> logins;
    bool logBatches = false;
    QStringList extraArgs;    // appended after the options this helper writes
    QString workingDirectory; // empty: the test's own
    QString dataDir;          // empty: a fresh temporary directory, removed afterwards
    // Empty: the child's standard output comes through a pipe. Otherwise it is appended to
    // this file, which another thread can watch (readBatchLogFile) while the test's own
    // thread is blocked in a call to the server.
    QString outputFile;
    // Runs the server elsewhere, as a server in a container or on another machine is: as root
    // in a private mount namespace (unshare -m) with an empty tmpfs over /var/opt, after these
    // shell commands ran in that namespace (their output goes to standard error; $DEVSERVER is
    // the executable, for its create-files). Files made there under /var/opt exist only on the
    // server's side. Needs elsewherePossible().
    bool elsewhere = false;
    QStringList elsewhereSetup;
};

// One batch as the server logged it (--log-batches).
struct LoggedBatch {
    int spid = 0;
    QString text;
};

// The server process. Passwords reach it through environment variables of the child only,
// never through its arguments. Functions that fail throw std::runtime_error with the
// server's standard error output. Needs a QCoreApplication (QProcess).
class DevServerProcess {
  public:
    explicit DevServerProcess(DevServerOptions options = {});
    ~DevServerProcess(); // stops the server
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    // Whether the build knows where the executable is (tests skip themselves otherwise).
    static bool available();
    static QString executablePath();
    // Whether this machine can run a server elsewhere: root, and unshare allowed to make a
    // mount namespace (a container may refuse it).
    static bool elsewherePossible();

    void start();   // on port 0; returns once the server said which port it listens on
    void stop();    // SIGTERM, then SIGKILL if it lingers
    void kill9();   // SIGKILL: the server dies without closing its sessions
    void restart(); // after stop/kill9 (or while running): same data dir, same port if free
    bool running() const;

    int port() const { return port_; }
    qint64 processId() const; // 0 when not running
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString dataSource() const; // "127.0.0.1,<port>", for the Data Source keyword
    QString dataDir() const { return dataDir_; }

    // Every batch logged so far (since this object was made), oldest first.
    QList<LoggedBatch> batches();
    // Standard output lines that are not batch lines, and standard error, for diagnostics.
    QStringList otherOutput();
    QString standardError();

  private:
    void launch(int port);
    void readOutput(int waitMs);

    DevServerOptions options_;
    std::unique_ptr<QTemporaryDir> tempDir_;
    QString dataDir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    void readOutputFile();

    QByteArray pending_;
    qint64 outputFileOffset_ = 0;
    QList<LoggedBatch> batches_;
    QStringList other_;
    QString stderr_;
};

// Parses one --log-batches line ("batch <spid>: <JSON string>"); nullopt for other lines.
std::optional<LoggedBatch> parseBatchLogLine(const QByteArray& line);

// Every batch line in a DevServerOptions::outputFile so far. Safe from any thread.
QList<LoggedBatch> readBatchLogFile(const QString& path);

// Accepts TCP connections (the kernel completes them) and never says a word.
class SilentListener {
  public:
    SilentListener(); // listens on 127.0.0.1, a free port; throws std::runtime_error if it cannot
    ~SilentListener();
    int port() const;
    QString dataSource() const;

  private:
    std::unique_ptr<QTcpServer> server_;
};

} // namespace korvane::test
