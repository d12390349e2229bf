// Platform choice for Wayland sessions and one instance per desktop session.
#include "app/DesktopSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane {

using namespace Qt::StringLiterals;

namespace {

// The request a second start sends, and the first instance's answer once it came forward.
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
// Neither side reads more than this without a line end: a longer line is neither message.
constexpr qsizetype kMaxLine = 64;
// How long a second start waits to be connected and to have sent its request (a listener
// whose backlog is full keeps a connect waiting), and then for the answer.
constexpr int kConnectAndSendMs = 1000;
constexpr int kAnswerMs = 5000;

// The socket address of a path, or nothing where the path does not fit in one.
std::optional<sockaddr_un> socketAddress(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// Asks the instance listening at path to come forward. True once it answered that it has;
// false where nobody listens there, the listener is another user's, or no answer came in time.
bool askToComeForward(const QByteArray& path) {
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address)
        return false;
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return false;
    // The send time-out also bounds a connect kept waiting by a full backlog.
    const timeval sendTimeout{kConnectAndSendMs / 1000, 0};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) != 0)
        return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return false;
    if (!peerIsThisUser(socket.get()))
        return false;
    const size_t requestSize = sizeof kRaise - 1;
    if (::send(socket.get(), kRaise, requestSize, MSG_NOSIGNAL) != ssize_t(requestSize))
        return false;

    QByteArray answer;
    const QDeadlineTimer deadline(kAnswerMs);
    while (!answer.endsWith('\n') && answer.size() <= kMaxLine) {
        pollfd ready{socket.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(deadline.remainingTime()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return false; // failed, or no answer in time
        char chunk[kMaxLine];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // hung up before a whole line
        answer.append(chunk, got);
    }
    return answer == QByteArray(kRaised);
}

// One accepted connection on the listening socket: reads one line and, where it is the
// request to come forward, has the instance come forward and answers. Then hangs up and
// deletes itself.
class Connection : public QObject {
  public:
    Connection(UniqueFd socket, SingleInstance* instance)
        : QObject(instance), instance_(instance), socket_(std::move(socket)),
          notifier_(socket_.get(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, &Connection::onReadable);
    }

  private:
    void onReadable() {
        char chunk[kMaxLine];
        for (;;) {
            const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return; // the rest of the line is still to come
            if (got <= 0)
                return hangUp(); // the peer hung up, or the socket failed, before a line
            request_.append(chunk, got);
            if (request_.contains('\n') || request_.size() > kMaxLine)
                break;
        }
        // One line is all a peer may send: no more reads, also while the raise below runs.
        notifier_.setEnabled(false);
        const qsizetype end = request_.indexOf('\n');
        if (end >= 0 && request_.first(end + 1) == QByteArray(kRaise)) {
            emit instance_->raiseRequested();
            // Seven bytes into a socket nothing was sent on yet: they fit, or the peer is gone.
            ::send(socket_.get(), kRaised, sizeof kRaised - 1, MSG_NOSIGNAL);
        }
        hangUp();
    }

    void hangUp() {
        notifier_.setEnabled(false);
        socket_.reset();
        deleteLater();
    }

    SingleInstance* instance_;
    QByteArray request_;
    // Declared in this order so that the notifier goes before the descriptor it watches.
    UniqueFd socket_;
    QSocketNotifier notifier_;
};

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
    stopListening();
}

SingleInstance::Role SingleInstance::claim() {
    // The first instance may be between taking the lock and listening: a few tries, half a
    // second apart.
    const QByteArray path = QFile::encodeName(socketPath_);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (lock_.tryLock(0))
            return listen() ? Role::First : Role::Alone;
        if (askToComeForward(path))
            return Role::Forwarded;
        QThread::msleep(500);
    }
    return Role::Alone;
}

bool SingleInstance::listen() {
    const QByteArray path = QFile::encodeName(socketPath_);
    auto fail = [&](const char* step) {
        qWarning("korvane: cannot listen on %s: %s: %s", path.constData(), step, std::strerror(errno));
        return false;
    };
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address) {
        qWarning("korvane: cannot listen on %s: the path is too long for a local socket", path.constData());
        return false;
    }
    // Only now, holding the lock: a socket file left by a process that died would refuse the
    // bind, and the lock says nobody else listens there.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return fail("removing what was left there");
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket)
        return fail("socket");
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return fail("bind");
    // The socket file is the user's alone. Until listen() nobody can connect at all, so the
    // file's first, wider mode lets nobody in.
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
        fail("making it the user's own and listening");
        ::unlink(path.constData());
        return false;
    }
    listener_ = std::move(socket);
    listenerNotifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    connect(listenerNotifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::stopListening() {
    if (!listener_)
        return;
    listenerNotifier_.reset();
    listener_.reset();
    // Still holding the lock: the socket file is ours to remove.
    ::unlink(QFile::encodeName(socketPath_).constData());
}

void SingleInstance::onNewConnection() {
    for (;;) {
        UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // none left (or none can be taken now)
        }
        // The socket file's mode already keeps other users out; checked again here so that
        // nothing rests on the file alone.
        if (peerIsThisUser(peer.get()))
            new Connection(std::move(peer), this); // owned by this; deletes itself once done
    }
}

} // namespace korvane
