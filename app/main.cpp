// Entry point: starts the application and runs the one main window until it closes.
#include "Application.h"
#include "CommandLine.h"
#include "Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Options that only print (and usage errors) end here, before a display is needed.
    if (const auto exitCode = korvane::handleCommandLine(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    // The main window is the only top-level window with a taskbar entry: boxes and dialogs
    // are parented to it, and hiding it (minimise to tray) leaves only the tray icon.
    korvane::setUpApplication();
    korvane::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
