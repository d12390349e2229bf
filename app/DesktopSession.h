// The program's place in the user's desktop session: which Qt platform serves a Wayland
// session best, and one running instance per session (a second start brings the first
// window forward and ends).
#pragma once

#include "connection/UniqueFd.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace korvane {

// The platform Qt should run on, given what the environment holds: on a Wayland session that
// also offers an X display (XWayland), the X11 platform, where minimising is reported and an
// X11 or D-Bus tray takes the icon; natively on Wayland a client is never told it was
// minimised. Whatever the user set in QT_QPA_PLATFORM stays. Returns the platform to set, or
// nothing to leave Qt's own choice. Pure.
std::optional<QString> preferredPlatform(const QString& qpaPlatform, const QString& waylandDisplay,
                                         const QString& x11Display);

// The name of one desktop session for one user: the user id and the display the program
// shows on ("wayland-0", ":1"; a screen number is the same display). Only the characters a
// file name may hold safely; others become '_'. Empty where there is no such display (the
// offscreen platform): there each start runs alone. Pure.
QString desktopSessionKey(uint userId, const QString& platformName, const QString& waylandDisplay,
                          const QString& x11Display);
// The same, for this process after the application object exists.
QString currentDesktopSessionKey();

// One instance per desktop session: a lock file and a local (AF_UNIX stream) socket, both
// named for the session, in the user's runtime folder. The first instance holds the lock and
// listens; a later one finds the lock taken, asks the first over the socket to come forward
// and is told when it has. A lock left by a process that died is taken over (its holder no
// longer runs), and so is its socket. Only the same user may connect (the socket file is the
// user's alone), and either side hangs up on a peer run by another user. Plain POSIX sockets
// rather than Qt Network: this runs at every start, and Qt Network would load its library
// and the ones it pulls in (proxy, Kerberos) for no other use.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        First,     // this process runs the window
        Forwarded, // another instance came forward; this process should end
        Alone,     // the session's instance could not be reached or claimed: run anyway
    };

    // folder: where the lock and socket live (empty: $XDG_RUNTIME_DIR, else the temp folder).
    explicit SingleInstance(const QString& sessionKey, const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role claim();
    QString socketPath() const { return socketPath_; }

  signals:
    // Another start in this session asked for the window.
    void raiseRequested();

  private:
    bool listen();
    void stopListening();
    void onNewConnection();

    QString socketPath_;
    QLockFile lock_;
    // Declared in this order so that the notifier goes before the descriptor it watches.
    UniqueFd listener_;
    std::unique_ptr<QSocketNotifier> listenerNotifier_;
};

} // namespace korvane
