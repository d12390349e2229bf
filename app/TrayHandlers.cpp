// Minimise to the tray and restore from it.
#include "app/ApplicationEvents.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"

#include <QApplication>

namespace korvane {

void TForm1::ApplicationEvents1Minimize(QObject*) {
    // With no tray to come back from, the window stays an ordinary minimised window: hidden,
    // it could never be found again.
    if (!TrayIcon1->trayAvailable())
        return;
    // Hidden, the window leaves no taskbar entry; only the tray icon remains.
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
}

void TForm1::TrayIcon1DblClick(QObject*) {
    // Never mapped with an Iconic initial state: the window manager (openbox under load,
    // xfwm4 often) would iconify it again, which hides it back into the tray.
    ApplicationEvents1->restoreShown();
    raise();
    activateWindow();
    // A box the user has not answered yet stays on top of the window it came from, and
    // takes the input: it is what the user must see first.
    if (QWidget* box = QApplication::activeModalWidget(); box && box != this) {
        setNormalInitialState(box);
        box->setWindowState(box->windowState() & ~Qt::WindowMinimized);
        box->show();
        box->raise();
        box->activateWindow();
    }
}

} // namespace korvane
