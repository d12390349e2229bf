// korvane-bench-floor-window: the floor of the start-up and memory figures. A Qt program
// that shows one empty window of Korvane's size (785 x 525) and nothing else.
//   --quit-on-show   report the first paint (see FirstShow.h) and end
#include "FirstShow.h"

#include <QApplication>
#include <QWidget>
#include <cstring>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(785, 525);
    window.setWindowTitle(QStringLiteral("floor"));
    if (argc > 1 && std::strcmp(argv[1], "--quit-on-show") == 0)
        new korvane::bench::FirstShowProbe(&window);
    window.show();
    return QApplication::exec();
}
