// main() of the end-to-end tests: a private X display with a window manager and a tray host,
// then GoogleTest over a QApplication on the real X11 platform, set up as the program is.
#include "E2e.h"
#include "app/Application.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace korvane::e2e {

namespace {
XSession* g_session = nullptr;
}

XSession& session() {
    return *g_session;
}

} // namespace korvane::e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string artifacts = KORVANE_ARTIFACTS_DIR;
    korvane::e2e::XSession session(artifacts);
    korvane::e2e::g_session = &session;

    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests) || !session.start()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The icon must go to the X tray host, not to a desktop's D-Bus tray that the
        // machine running the tests may have.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The user's own presets file must not change the menus under test, in this process or in
    // the programs it starts.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    int rc = 0;
    {
        QApplication app(argc, argv);
        korvane::setUpApplication();
        rc = RUN_ALL_TESTS();
    }
    return rc; // the session stops its children on the way out
}
