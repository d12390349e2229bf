// Placeholder bodies until the list, attach, detach and preset handlers are written.
#include "Unit1.h"

namespace korvane {

void TForm1::loadDatabaseList() {}
void TForm1::runPreset(const QString&, const QString&) {}
void TForm1::SpeedButton1Click(QObject*) {}
void TForm1::SpeedButton2Click(QObject*) {}
void TForm1::Button3Click(QObject*) {}
void TForm1::Button4Click(QObject*) {}
void TForm1::Button5Click(QObject*) {}
void TForm1::N1Click(QObject*) {}
void TForm1::N2Click(QObject*) {}

}  // namespace korvane
