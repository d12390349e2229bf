// The two "..." pickers of the attach fields: each opens the shared file dialog with its
// filter and puts the chosen path into its field.
#include "app/OpenDialog.h"
#include "app/Unit1.h"
#include "maintenance/PathRules.h"

#include <QLineEdit>

namespace korvane {

void TForm1::SpeedButton1Click(QObject*) {
    OpenDialog1->setFilter(dataFileFilter.toString());
    const QString folder = directoryPart(edtDatabaseFile->text());
    if (directoryExists(folder))
        OpenDialog1->setInitialDir(folder);
    if (!OpenDialog1->execute(this))
        return;
    const QString chosen = OpenDialog1->fileName();
    edtDatabaseFile->setText(chosen);
    if (edtDatabaseName->text().isEmpty())
        edtDatabaseName->setText(withoutExtension(fileNamePart(chosen)));
}

void TForm1::SpeedButton2Click(QObject*) {
    // The starting folder stays where the last use of the shared dialog left it.
    OpenDialog1->setFilter(logFileFilter.toString());
    if (OpenDialog1->execute(this))
        edtLogFile->setText(OpenDialog1->fileName());
}

} // namespace korvane
