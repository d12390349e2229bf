// Entry point: starts the application and runs the one main window until it closes.
#include "Application.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The main window is the only top-level window with a taskbar entry: boxes and dialogs
    // are parented to it, and hiding it (minimise to tray) leaves only the tray icon.
    korvane::setUpApplication();
    korvane::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
