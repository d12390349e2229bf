// Entry point: starts the application and runs the one main window until it closes.
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/DesktopSession.h"
#include "app/Dialogs.h"
#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Options that only print (and usage errors) end here, before a display is needed.
    if (const auto exitCode = korvane::handleCommandLine(argc, argv))
        return *exitCode;
    // On a Wayland session with XWayland, the X11 platform: there the window manager reports
    // a minimise and the tray (X11 or D-Bus) takes the icon. The user's own choice stays.
    if (const auto platform = korvane::preferredPlatform(qEnvironmentVariable("QT_QPA_PLATFORM"),
                                                         qEnvironmentVariable("WAYLAND_DISPLAY"),
                                                         qEnvironmentVariable("DISPLAY")))
        qputenv("QT_QPA_PLATFORM", platform->toUtf8());
    QApplication app(argc, argv);
    // The main window is the only top-level window with a taskbar entry: boxes and dialogs
    // are parented to it, and hiding it (minimise to tray) leaves only the tray icon.
    korvane::setUpApplication();

    // One window per desktop session: a second start brings the first one forward and ends.
    const QString session = korvane::currentDesktopSessionKey();
    korvane::SingleInstance instance(session);
    if (!session.isEmpty() && instance.claim() == korvane::SingleInstance::Role::Forwarded)
        return 0;

    korvane::TForm1 Form1;
    QObject::connect(&instance, &korvane::SingleInstance::raiseRequested, &Form1, [&Form1, &instance] {
        korvane::runGuarded([&] { Form1.TrayIcon1DblClick(&instance); });
    });
    korvane::endApplicationWithWindow(Form1);
    Form1.show();
    return QApplication::exec();
}
