// main() of every GUI test: GoogleTest over a QApplication on the offscreen platform, set up
// as the program sets itself up (title, version, icon).
#include "app/Application.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // No display: these tests drive the real widgets without showing them anywhere.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform has no tray; Qt's tray fallback then warns of a missing signal
    // of the platform once per icon. Our own connects are pointer-to-member and cannot.
    qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false");
    // The user's own presets file must not change the menus under test: every run reads an
    // empty configuration folder of its own (tests of the presets file point it elsewhere).
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    korvane::setUpApplication();
    return RUN_ALL_TESTS();
}
