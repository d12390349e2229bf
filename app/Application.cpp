// Start-up settings of the application object (title, version, icon).
#include "Application.h"

#include <QApplication>

// The resources live in this static library; a static library's resources must be
// registered by name, and Q_INIT_RESOURCE may not be used inside a namespace.
static void initKorvaneResources() {
    Q_INIT_RESOURCE(korvane);
}

namespace korvane {

QString applicationTitle() {
    return QStringLiteral("Korvane");
}

QIcon applicationIcon() {
    // PNG images rather than the .ico: PNG needs no image-format plugin.
    QIcon icon;
    icon.addFile(QStringLiteral(":/korvane/korvane-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/korvane/korvane-32.png"), QSize(32, 32));
    return icon;
}

void setUpApplication() {
    initKorvaneResources();
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));
    // The version is the project's (1.0.0.0), given to the compiler by the build.
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    // The display name is the title: message boxes and the error report use it, and the
    // tray icon takes its tooltip from it when the window is created.
    QGuiApplication::setApplicationDisplayName(applicationTitle());
    QGuiApplication::setDesktopFileName(QStringLiteral("korvane"));
    QApplication::setWindowIcon(applicationIcon());
}

} // namespace korvane
