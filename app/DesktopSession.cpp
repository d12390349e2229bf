// Platform choice for Wayland sessions and one instance per desktop session.
#include "DesktopSession.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace korvane {

using namespace Qt::StringLiterals;

namespace {

// The request a second start sends, and the first instance's answer once it came forward.
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

QString fileSafe(const QString& text) {
    QString out;
    for (QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'-' || c == u'.' ? c : u'_';
    return out;
}

} // namespace

std::optional<QString> preferredPlatform(const QString& qpaPlatform, const QString& waylandDisplay,
                                         const QString& x11Display) {
    if (!qpaPlatform.isEmpty() || waylandDisplay.isEmpty() || x11Display.isEmpty())
        return std::nullopt;
    return u"xcb"_s;
}

QString desktopSessionKey(uint userId, const QString& platformName, const QString& waylandDisplay,
                          const QString& x11Display) {
    QString display;
    if (platformName.startsWith(u"wayland"_s)) {
        display = waylandDisplay.isEmpty() ? u"wayland-0"_s : waylandDisplay;
    } else if (platformName == u"xcb"_s) {
        display = x11Display;
        // ":1.0" and ":1" are the same display (the screen number follows the last dot after
        // the colon).
        const qsizetype colon = display.lastIndexOf(u':');
        const qsizetype dot = display.lastIndexOf(u'.');
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
    } else {
        // No display a user sits at (offscreen, or a platform we cannot name the session of):
        // no session to share.
        return {};
    }
    if (display.isEmpty())
        return {};
    return u"korvane-%1-%2"_s.arg(userId).arg(fileSafe(display));
}

QString currentDesktopSessionKey() {
    return desktopSessionKey(uint(getuid()), QGuiApplication::platformName(),
                             qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("DISPLAY"));
}

SingleInstance::SingleInstance(const QString& sessionKey, const QString& folder, QObject* parent)
    : QObject(parent), socketPath_(QDir(folder.isEmpty() ? (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                                                                ? QDir::tempPath()
                                                                : qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                                         : folder)
                                       .filePath(sessionKey)),
      lock_(socketPath_ + u".lock"_s) {
    // The lock is stale only when its holder no longer runs, never because it is old: a
    // window kept open for days still holds it.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    if (server_) {
        server_->close();
        server_.reset();
    }
}

SingleInstance::Role SingleInstance::claim() {
    // The first instance may be between taking the lock and listening: a few tries, half a
    // second apart.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (lock_.tryLock(0)) {
            // A socket file left by a process that died would refuse the listen.
            QLocalServer::removeServer(socketPath_);
            server_ = std::make_unique<QLocalServer>();
            server_->setSocketOptions(QLocalServer::UserAccessOption);
            if (!server_->listen(socketPath_)) {
                qWarning("korvane: cannot listen on %s: %s", qPrintable(socketPath_),
                         qPrintable(server_->errorString()));
                server_.reset();
                return Role::Alone;
            }
            connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
            return Role::First;
        }
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(1000)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(1000);
            QByteArray answer;
            while (!answer.endsWith('\n') && socket.waitForReadyRead(5000))
                answer += socket.readAll();
            if (answer == QByteArray(kRaised))
                return Role::Forwarded;
        }
        QThread::msleep(500);
    }
    return Role::Alone;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == QByteArray(kRaise)) {
                emit raiseRequested();
                socket->write(kRaised);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace korvane
