// What the tests of the program itself on a desktop share: one run of the executable on the
// session's X display with a runtime folder and session bus of its own, the window manager's
// view of a window, and the fixture that needs a window manager.
#pragma once

#include "E2e.h"
#include "TierSkip.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace korvane::e2e {

// One run of the executable.
class Program {
  public:
    // busAddress: the session bus it sees (empty: none). workDir: its working folder.
    Program(const QString& runtimeDir, const QString& busAddress, const QString& workDir = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        // An empty configuration folder: the user's own presets file must not change the menus.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtimeDir + QStringLiteral("/config"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (busAddress.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        if (!workDir.isEmpty())
            process.setWorkingDirectory(workDir);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10'000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }

    bool start() {
        process.start(QStringLiteral(KORVANE_EXECUTABLE), {});
        return process.waitForStarted(30'000);
    }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }

    // The main window: the visible top-level window of this process named "Korvane" that
    // sits in no tray host (the icon's window carries the same name).
    WId mainWindow() {
        WId found = 0;
        eventually([&] {
            const QString out =
                tool(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(pid()), QStringLiteral("--name"), QStringLiteral("^Korvane$")});
            for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const WId w = WId(line.trimmed().toULongLong());
                if (w && !embeddedInTrayHost(w) && !found)
                    found = w;
            }
            return found != 0;
        });
        return found;
    }
    // Windows of this process named "Korvane" other than the main window (boxes).
    QList<WId> otherWindows(WId main) {
        QList<WId> out;
        const QString text =
            tool(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                  QString::number(pid()), QStringLiteral("--name"), QStringLiteral("^Korvane$")});
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const WId w = WId(line.trimmed().toULongLong());
            if (w && w != main && !embeddedInTrayHost(w))
                out << w;
        }
        return out;
    }

    QProcess process;
};

inline bool listed(WId w) {
    return managedWindows().contains(w);
}
inline bool shown(WId w) {
    return mapState(w) == QStringLiteral("IsViewable") && listed(w);
}
inline bool hiddenFromTheWindowManager(WId w) {
    return mapState(w) == QStringLiteral("IsUnMapped") && !listed(w);
}

class Desktop : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!session().hasDisplay())
            KORVANE_SKIP_TIER() << "no X display: " << session().whyNot();
        if (!session().hasWindowManager())
            KORVANE_SKIP_TIER() << session().whyNoWindowManager();
        ASSERT_TRUE(eventually([] { return windowManagerRunning(); }));
        ASSERT_TRUE(runtime.isValid());
    }
    void TearDown() override {
        // The X11 tray host stays for the tests after this one.
        if (session().hasDisplay() && !session().hasTrayHost())
            session().startTrayHost();
    }

    // The user's typing into a field of the program's window (fields by their design place).
    [[nodiscard]] bool typeInto(WId window, QPoint at, const QString& text) {
        return xdotool(
                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)}) &&
               xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                        QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                        QStringLiteral("1")}) &&
               xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a"),
                        QStringLiteral("BackSpace")}) &&
               (text.isEmpty() ||
                xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}));
    }
    [[nodiscard]] bool clickAt(WId window, QPoint at) {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
                        QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                        QStringLiteral("1")});
    }

    QTemporaryDir runtime;
};

} // namespace korvane::e2e
