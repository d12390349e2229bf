// The window natively on Wayland: a private weston on its headless backend, the window on
// Qt's Wayland platform. Natively on Wayland no tray takes the icon and no client is told it
// was minimised, so the window must never be hidden; the program itself starts there, keeps
// running with its window, and one instance per Wayland display holds.
#include "DevServerProcess.h"
#include "TierSkip.h"
#include "XvfbDisplay.h"
#include "app/Application.h"
#include "app/ApplicationEvents.h"
#include "app/DesktopSession.h"
#include "app/Dialogs.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;

// weston on its headless backend, on a socket of its own in a runtime folder of its own.
struct Weston {
    pid_t pid = 0;
    std::string runtimeDir;
    std::string socket;
    std::string whyNot;

    bool start() {
        char dir[] = "/tmp/korvane-wayland-XXXXXX";
        if (!mkdtemp(dir)) {
            whyNot = "no runtime folder";
            return false;
        }
        runtimeDir = dir;
        chmod(dir, 0700);
        socket = "korvane-test-" + std::to_string(getpid());
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        const std::string log = runtimeDir + "/weston.log";
        pid = korvane::test::spawnChild(
            {"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"}, log);
        if (pid == 0) {
            whyNot = "weston is not installed (Debian package weston)";
            return false;
        }
        // Ready once its socket exists.
        const std::string path = runtimeDir + "/" + socket;
        for (int i = 0; i < 300; ++i) {
            if (access(path.c_str(), F_OK) == 0)
                return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                whyNot = "weston ended at start (see " + log + ")";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        whyNot = "weston made no socket (see " + log + ")";
        return false;
    }

    ~Weston() { korvane::test::endChild(pid); }
};

Weston* g_weston = nullptr;
bool g_waylandPlatform = false;

class OnWayland : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_weston || g_weston->pid == 0)
            KORVANE_SKIP_TIER() << (g_weston ? g_weston->whyNot : std::string("no compositor"));
        if (!g_waylandPlatform)
            KORVANE_SKIP_TIER() << "Qt's Wayland platform is not installed (Debian package qt6-wayland)";
    }
};

TEST_F(OnWayland, TheWindowConnectsAndMinimisingNeverHidesIt) {
    if (!korvane::test::DevServerProcess::available())
        KORVANE_SKIP_TIER() << "korvane-devserver was not built";
    korvane::setBoxRecorder([](korvane::BoxKind, const QString&, const QString& text) {
        ADD_FAILURE() << "unexpected box: " << text.toStdString();
    });
    korvane::test::DevServerOptions options;
    options.logins = {korvane::test::DevServerLogin{u"demo"_s, std::nullopt}};
    korvane::test::DevServerProcess server(options);
    server.start();

    korvane::TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 20'000));
    EXPECT_EQ(QGuiApplication::platformName().left(7), u"wayland"_s);
    EXPECT_FALSE(form.TrayIcon1->trayAvailable()) << "a tray on native Wayland with no D-Bus tray";

    form.edtServerName->setText(server.dataSource());
    form.edtUserName->setText(u"demo"_s);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.ADOConnection1->connected());
    EXPECT_TRUE(form.Button2->isEnabled());

    // A minimise asked of the compositor (as Qt's own title bar asks it): the window raises
    // its minimise event and stays a window, never hidden. (Whether the compositor minimises
    // it, a Wayland client is never told.)
    QSignalSpy minimised(form.ApplicationEvents1, &korvane::ApplicationEvents::minimize);
    form.showMinimized();
    ASSERT_TRUE(minimised.count() > 0 || minimised.wait(10'000)) << "no minimise event";
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible()) << "hidden, with no tray to come back from";
    EXPECT_TRUE(form.ADOConnection1->connected());
    korvane::setBoxRecorder({});
}

TEST_F(OnWayland, TheProgramStartsKeepsItsWindowAndASecondStartEnds) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    env.insert(u"WAYLAND_DISPLAY"_s, QString::fromStdString(g_weston->socket));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QStringLiteral(KORVANE_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(30'000));

    // The second start in the same Wayland session asks the first to bring its window
    // forward; the first answers only once its window and event loop run, so the second
    // ending with 0 says the first is up, on Wayland, with its window.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QFile::exists(QString::fromStdString(g_weston->runtimeDir) + u"/"_s +
                                 korvane::desktopSessionKey(uint(getuid()), u"wayland"_s,
                                                            QString::fromStdString(g_weston->socket), {}));
        },
        30'000))
        << "the program never claimed its Wayland session";
    second.start(QStringLiteral(KORVANE_EXECUTABLE), {});
    ASSERT_TRUE(second.waitForFinished(60'000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running) << "the program ended on Wayland";

    first.terminate();
    if (!first.waitForFinished(10'000)) {
        first.kill();
        first.waitForFinished();
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Weston weston;
    g_weston = &weston;
    const bool listing = GTEST_FLAG_GET(list_tests);
    if (!listing && weston.start()) {
        const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
        g_waylandPlatform = QDir(plugins + u"/platforms"_s)
                                .entryList({u"libqwayland-generic*"_s, u"libqwayland-egl*"_s})
                                .size() > 0;
    }
    if (g_waylandPlatform) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        qputenv("WAYLAND_DISPLAY", weston.socket.c_str());
        qunsetenv("DISPLAY");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        korvane::setUpApplication();
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
