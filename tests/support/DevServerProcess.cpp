// The devserver as a child process, and a listener that never answers.
#include "DevServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvane::test {

namespace {

constexpr int kStartTimeoutMs = 15000;

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

} // namespace

std::optional<LoggedBatch> parseBatchLogLine(const QByteArray& line) {
    static const QRegularExpression pattern(u"^batch (\\d+): (.*)$"_s);
    const QRegularExpressionMatch m = pattern.match(QString::fromUtf8(line));
    if (!m.hasMatch())
        return std::nullopt;
    LoggedBatch batch;
    batch.spid = m.captured(1).toInt();
    // The text is one JSON string literal; reading it inside an array lets Qt's JSON
    // parser undo the escapes.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + m.captured(2).toUtf8() + ']');
    if (!doc.isArray() || doc.array().size() != 1 || !doc.array().at(0).isString())
        return std::nullopt;
    batch.text = doc.array().at(0).toString();
    return batch;
}

DevServerProcess::DevServerProcess(DevServerOptions options) : options_(std::move(options)) {
    if (options_.dataDir.isEmpty()) {
        tempDir_ = std::make_unique<QTemporaryDir>();
        if (!tempDir_->isValid())
            fail(u"cannot create a temporary data directory"_s);
        dataDir_ = tempDir_->path();
    } else {
        dataDir_ = options_.dataDir;
    }
}

DevServerProcess::~DevServerProcess() {
    try {
        stop();
    } catch (...) {
    }
}

bool DevServerProcess::available() {
#ifdef KORVANE_DEVSERVER_PATH
    return true;
#else
    return false;
#endif
}

QString DevServerProcess::executablePath() {
#ifdef KORVANE_DEVSERVER_PATH
    return QString::fromUtf8(KORVANE_DEVSERVER_PATH);
#else
    return {};
#endif
}

bool DevServerProcess::elsewherePossible() {
    static const bool possible = [] {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(u"unshare"_s).isEmpty())
            return false;
        QProcess probe;
        probe.start(u"unshare"_s, {u"-m"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                                   u"mount -t tmpfs korvane-elsewhere /var/opt"_s});
        return probe.waitForFinished(15000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }();
    return possible;
}

void DevServerProcess::start() {
    launch(0);
}

void DevServerProcess::launch(int port) {
    if (!available())
        fail(u"this build has no korvane-devserver"_s);
    if (running())
        fail(u"the devserver is already running"_s);

    QStringList args{u"--port"_s, QString::number(port), u"--data-dir"_s, dataDir_};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    int n = 0;
    for (const DevServerLogin& login : options_.logins) {
        if (login.password) {
            const QString var = u"KORVANE_TEST_LOGIN_PASSWORD_%1"_s.arg(n++);
            env.insert(var, *login.password);
            args << u"--login"_s << login.name + u':' + var;
        } else {
            args << u"--login"_s << login.name;
        }
    }
    if (options_.logBatches)
        args << u"--log-batches"_s;
    args << options_.extraArgs;

    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    if (!options_.outputFile.isEmpty())
        process_->setStandardOutputFile(options_.outputFile, QIODevice::Append);
    if (!options_.workingDirectory.isEmpty())
        process_->setWorkingDirectory(options_.workingDirectory);
    if (options_.elsewhere) {
        // sh -c SCRIPT NAME EXECUTABLE ARGS...: "$@" is the server's command line, started
        // with exec so the process this helper watches and kills is the server itself.
        const QString script =
            u"set -e\nmount -t tmpfs korvane-elsewhere /var/opt\nDEVSERVER=\"$1\"\n{ :\n"_s +
            options_.elsewhereSetup.join(u'\n') + u"\n} >&2\nexec \"$@\""_s;
        QStringList wrapped{u"-m"_s, u"--propagation"_s,     u"private"_s,    u"/bin/sh"_s, u"-c"_s,
                            script,  u"korvane-elsewhere"_s, executablePath()};
        wrapped << args;
        process_->start(u"unshare"_s, wrapped);
    } else {
        process_->start(executablePath(), args);
    }
    if (!process_->waitForStarted(kStartTimeoutMs))
        fail(u"cannot start %1: %2"_s.arg(executablePath(), process_->errorString()));

    // The first line says where it listens: "... listening on 127.0.0.1:40123".
    QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray first;
    if (!options_.outputFile.isEmpty()) {
        // The file has no ready-read signal: look again until the line is complete.
        while (!pending_.contains('\n')) {
            if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) {
                stderr_ += QString::fromUtf8(process_->readAllStandardError());
                fail(u"the devserver did not report its port; stderr: %1"_s.arg(stderr_));
            }
            QThread::msleep(10);
            readOutputFile();
        }
        const qsizetype newline = pending_.indexOf('\n');
        first = pending_.first(newline).trimmed();
        pending_.remove(0, newline + 1);
    }
    while (first.isEmpty() && !process_->canReadLine()) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired() ||
            !process_->waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) {
            if (process_->canReadLine())
                break;
            stderr_ += QString::fromUtf8(process_->readAllStandardError());
            fail(u"the devserver did not report its port; stderr: %1"_s.arg(stderr_));
        }
    }
    if (first.isEmpty())
        first = process_->readLine().trimmed();
    static const QRegularExpression portPattern(u":(\\d+)\\s*$"_s);
    const QRegularExpressionMatch m = portPattern.match(QString::fromUtf8(first));
    if (!m.hasMatch())
        fail(u"unexpected first line from the devserver: %1"_s.arg(QString::fromUtf8(first)));
    port_ = m.captured(1).toInt();
}

void DevServerProcess::stop() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    readOutput(0);
}

void DevServerProcess::kill9() {
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    process_->kill();
    process_->waitForFinished(5000);
    readOutput(0);
}

void DevServerProcess::restart() {
    stop();
    const int previous = port_;
    try {
        launch(previous);
    } catch (const std::runtime_error&) {
        // The old port may be taken meanwhile; any free one will do.
        launch(0);
    }
}

bool DevServerProcess::running() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

QString DevServerProcess::dataSource() const {
    return u"127.0.0.1,%1"_s.arg(port_);
}

qint64 DevServerProcess::processId() const {
    return running() ? process_->processId() : 0;
}

void DevServerProcess::readOutputFile() {
    QFile file(options_.outputFile);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(outputFileOffset_))
        return;
    const QByteArray more = file.readAll();
    outputFileOffset_ += more.size();
    pending_ += more;
}

void DevServerProcess::readOutput(int waitMs) {
    if (!process_)
        return;
    if (!options_.outputFile.isEmpty()) {
        // The child's writes reach the file at once; there is nothing to wait for.
        readOutputFile();
    } else if (process_->state() != QProcess::NotRunning) {
        // Pull what the child has written into the pipe so far.
        while (process_->waitForReadyRead(waitMs)) {
        }
    }
    pending_ += process_->readAllStandardOutput();
    stderr_ += QString::fromUtf8(process_->readAllStandardError());
    qsizetype newline;
    while ((newline = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.first(newline);
        pending_.remove(0, newline + 1);
        if (auto batch = parseBatchLogLine(line))
            batches_.append(*batch);
        else
            other_.append(QString::fromUtf8(line));
    }
}

QList<LoggedBatch> DevServerProcess::batches() {
    readOutput(50);
    return batches_;
}

QStringList DevServerProcess::otherOutput() {
    readOutput(50);
    return other_;
}

QString DevServerProcess::standardError() {
    readOutput(0);
    return stderr_;
}

QList<LoggedBatch> readBatchLogFile(const QString& path) {
    QList<LoggedBatch> batches;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return batches;
    // Only whole lines: the last one may still be half written.
    const QByteArray all = file.readAll();
    for (const QByteArray& line : all.first(all.lastIndexOf('\n') + 1).split('\n'))
        if (auto batch = parseBatchLogLine(line))
            batches.append(*batch);
    return batches;
}

SilentListener::SilentListener() : server_(std::make_unique<QTcpServer>()) {
    // Never accepted and never read: the kernel completes each connection from the backlog,
    // so a client gets a connected socket that stays silent.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        fail(u"cannot listen: %1"_s.arg(server_->errorString()));
}

SilentListener::~SilentListener() = default;

int SilentListener::port() const {
    return server_->serverPort();
}

QString SilentListener::dataSource() const {
    return u"127.0.0.1,%1"_s.arg(port());
}

} // namespace korvane::test
