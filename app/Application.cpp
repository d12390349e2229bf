// Start-up settings of the application object (title, version, icon).
#include "app/Application.h"

#include <QApplication>

// The resources live in this static library; a static library's resources must be
// registered by name, and Q_INIT_RESOURCE may not be used inside a namespace. Once is enough.
static void initKorvaneResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(korvane);
        return true;
    }();
    (void)registered;
}

namespace korvane {

QString applicationTitle() {
    return QStringLiteral("Korvane");
}

QString applicationId() {
    return QStringLiteral("org.example.Korvane");
}

QString applicationIconName() {
    return QStringLiteral("korvane");
}

QIcon builtInApplicationIcon() {
    initKorvaneResources();
    // PNG images rather than the .ico: PNG needs no image-format plugin.
    QIcon icon;
    icon.addFile(QStringLiteral(":/korvane/korvane-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/korvane/korvane-32.png"), QSize(32, 32));
    return icon;
}

QIcon themeApplicationIcon() {
    if (!QIcon::hasThemeIcon(applicationIconName()))
        return {};
    return QIcon::fromTheme(applicationIconName());
}

void setUpApplication() {
    initKorvaneResources();
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));
    // The version is the project's (1.0.0.0), given to the compiler by the build.
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    // The display name is the title: message boxes and the error report use it, and the
    // tray icon takes its tooltip from it when the window is created.
    QGuiApplication::setApplicationDisplayName(applicationTitle());
    // The desktop file is named after the application id; desktops match the window to its
    // menu entry (and Wayland's app id) by this name.
    QGuiApplication::setDesktopFileName(applicationId());
    QApplication::setWindowIcon(builtInApplicationIcon());
}

} // namespace korvane
