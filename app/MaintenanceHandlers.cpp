// The list, attach, detach and preset handlers of the main window. Each reads its fields,
// asks the maintenance core for the text and hands it to the data-access layer; server
// errors are left to travel to the application-wide error report.
#include "DataAccess.h"
#include "Dialogs.h"
#include "OpenDialog.h"
#include "PathRules.h"
#include "Presets.h"
#include "SqlText.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <optional>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

const QString dataFileFilter = u"SQL Server Database (*.mdf)|*.mdf"_s;
const QString logFileFilter = u"SQL Server Log (*.ldf)|*.ldf"_s;

} // namespace

void TForm1::loadDatabaseList() {
    ADOQuery1->setSql(databaseListQuery());
    ADOQuery1->open();
}

void TForm1::Button5Click(QObject*) {
    ADOQuery1->requery();
}

void TForm1::SpeedButton1Click(QObject*) {
    OpenDialog1->setFilter(dataFileFilter);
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
    OpenDialog1->setFilter(logFileFilter);
    if (OpenDialog1->execute(this))
        edtLogFile->setText(OpenDialog1->fileName());
}

void TForm1::Button3Click(QObject*) {
    const QString dataFile = edtDatabaseFile->text();
    if (dataFile.isEmpty()) {
        ShowMessage(u"select database file"_s);
        return;
    }
    if (!fileExists(dataFile)) {
        ShowMessage(u"database file not found"_s);
        return;
    }
    const QString logFile = edtLogFile->text();
    ADOCommand1->setCommandText(attachBatch(edtDatabaseName->text(), dataFile,
                                            fileExists(logFile) ? std::optional(logFile) : std::nullopt));
    ADOCommand1->execute();
    ADOQuery1->requery();
    ADOQuery1->locate(u"name"_s, edtDatabaseName->text(), false);
}

void TForm1::Button4Click(QObject*) {
    if (ADOQuery1->recordCount() <= 0)
        return;
    ADOCommand1->setCommandText(detachCommand(ADOQuery1->fieldAsString(0)));
    ADOCommand1->execute();
    ADOQuery1->requery();
}

// The lookup comes first so that, before any connect, the closed list raises to the error
// report with no field changed. A preset whose data file is missing stops before the
// detach: the working database the user has is never given up for files that are not
// there. The fields still show the preset's values, and the attach action's own check
// tells the user.
void TForm1::runPreset(const QString& dataFile, const QString& logFile) {
    const bool attached = ADOQuery1->locate(u"Name"_s, presetDatabaseName.toString(), true);
    if (attached && fileExists(dataFile))
        Button4Click(Button4);
    edtDatabaseFile->setText(dataFile);
    edtLogFile->setText(logFile);
    edtDatabaseName->setText(presetDatabaseName.toString());
    Button3Click(Button3);
}

void TForm1::N1Click(QObject*) {
    runPreset(presetCurrent.dataFile.toString(), presetCurrent.logFile.toString());
}

void TForm1::N2Click(QObject*) {
    runPreset(presetChequesAndBank.dataFile.toString(), presetChequesAndBank.logFile.toString());
}

} // namespace korvane
