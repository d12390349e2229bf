// korvane-bench-window: the bench build of Korvane's main. It starts the application exactly
// as app/main.cpp does, then reports the window's first paint (see FirstShow.h) and ends.
#include "FirstShow.h"
#include "app/Application.h"
#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    korvane::setUpApplication();
    korvane::TForm1 Form1;
    new korvane::bench::FirstShowProbe(&Form1);
    Form1.show();
    return QApplication::exec();
}
