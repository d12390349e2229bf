// Application-wide settings made once at start-up: the title every box carries, the version,
// the icon. Shared by the executable and the GUI tests so both see the same application.
#pragma once

#include <QIcon>
#include <QString>

namespace korvane {

// The application title: window caption, message-box titles, tray tooltip.
QString applicationTitle();

// The reverse-DNS application id: the installed desktop file is named after it (with
// ".desktop") and the AppStream metainfo carries it.
QString applicationId();

// The icon's name in the icon theme; the package installs it in every size of hicolor.
QString applicationIconName();

// The built-in application icon (16 x 16 and 32 x 32 images from the resources).
QIcon builtInApplicationIcon();

// The icon theme's icon of that name (an installed program: sharp at every size a panel or
// menu asks for), or a null icon when the theme has none (a build tree, or a desktop without
// the theme). Asking reads the theme's index (tens of millions of instructions on X11), so
// the window starts with the built-in icon and asks once, after its first paint.
QIcon themeApplicationIcon();

// Sets the title (display name), version 1.0.0.0, desktop-file name and the built-in window
// icon on the running QApplication. Call after the QApplication exists and before the window
// is created.
void setUpApplication();

} // namespace korvane
