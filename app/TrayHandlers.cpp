// Minimise to the tray and restore from it.
#include "Unit1.h"

namespace korvane {

void TForm1::ApplicationEvents1Minimize(QObject*) {
    // Hidden, the window leaves no taskbar entry; only the tray icon remains.
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
}

void TForm1::TrayIcon1DblClick(QObject*) {
    show();
    setWindowState(Qt::WindowNoState);
    raise();
    activateWindow();
}

} // namespace korvane
