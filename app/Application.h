// Application-wide settings made once at start-up: the title every box carries, the version,
// the icon. Shared by the executable and the GUI tests so both see the same application.
#pragma once

#include <QIcon>
#include <QString>

namespace korvane {

// The application title: window caption, message-box titles, tray tooltip.
QString applicationTitle();

// The application icon (16 x 16 and 32 x 32 images), used by the window and the tray icon.
QIcon applicationIcon();

// Sets the title (display name), version 1.0.0.0, desktop-file name and window icon on the
// running QApplication. Call after the QApplication exists and before the window is created.
void setUpApplication();

} // namespace korvane
