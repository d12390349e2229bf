// The list, attach, detach and preset handlers of the main window. Each reads its fields,
// asks the maintenance core for the text and hands it to the data-access layer; server
// errors are left to travel to the application-wide error report. The preset reads as what
// it does for the user: detach the working database, attach the preset's files, and put the
// working database back when the server refuses them.
#include "app/Dialogs.h"
#include "app/OpenDialog.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"
#include "maintenance/PathRules.h"
#include "maintenance/PresetFile.h"
#include "maintenance/SqlText.h"

#include <QLineEdit>
#include <QPushButton>
#include <optional>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// The list's columns as the lookups name them: after attaching the lookup is on "name" with
// no options, in the presets on "Name" ignoring case; the data file is the second column.
const QString attachLookupField = u"name"_s;
const QString presetLookupField = u"Name"_s;
const QString fileNameField = u"FileName"_s;
constexpr int nameColumn = 0;

// What the window says in its own words.
const QString selectDatabaseFileMessage = u"select database file"_s;
const QString databaseFileNotFoundMessage = u"database file not found"_s;
const QString noServerConnectedMessage =
    u"No server is connected: connect to a server, then choose the preset again"_s;

QString fileNotFoundDetails(const QString& path) {
    return u"No file exists at this path on this machine:\n%1"_s.arg(path);
}
QString alreadyAttachedMessage(const QString& name, const QString& file) {
    return u"a database named '%1' is already attached from %2"_s.arg(name, file);
}
QString attachedAgainMessage(const QString& refusal, const QString& name, const QString& file) {
    return u"%1\n\nThe working database '%2' was attached again from %3"_s.arg(refusal, name, file);
}
QString notAttachedAgainMessage(const QString& refusal, const QString& name, const QString& file,
                                const QString& why) {
    return u"%1\n\nAttaching the working database '%2' again from %3 failed too: %4"_s.arg(refusal, name,
                                                                                           file, why);
}

// A database as the list shows it: its name and its primary data file.
struct ListedDatabase {
    QString name;
    QString dataFile;
};

std::optional<int> columnOf(const AdoQuery& list, const QString& field) {
    const QStringList& names = list.columnNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(field, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

std::optional<ListedDatabase> currentDatabase(const AdoQuery& list) {
    const std::optional<int> file = columnOf(list, fileNameField);
    if (list.currentRow() < 0 || !file)
        return std::nullopt;
    return ListedDatabase{list.fieldAsString(nameColumn), list.fieldAsString(*file)};
}

// The row the server's guard compares with: the same name regardless of case, as the
// server's default collation compares names.
std::optional<ListedDatabase> listedUnderName(const AdoQuery& list, const QString& name) {
    const std::optional<int> file = columnOf(list, fileNameField);
    if (!file)
        return std::nullopt;
    for (int row = 0; row < list.recordCount(); ++row) {
        const QString listed = list.value(row, nameColumn).value_or(QString());
        if (listed.compare(name, Qt::CaseInsensitive) == 0)
            return ListedDatabase{listed, list.value(row, *file).value_or(QString())};
    }
    return std::nullopt;
}

// The "Detach" action on the list's current row.
void detachCurrentDatabase(TForm1& form) {
    if (form.ADOQuery1->recordCount() <= 0)
        return;
    form.ADOCommand1->setCommandText(detachCommand(form.ADOQuery1->fieldAsString(nameColumn)));
    form.ADOCommand1->execute();
    form.ADOQuery1->requery();
}

// The "Attach" action from the three fields.
void attachFromFields(TForm1& form) {
    const QString dataFile = form.edtDatabaseFile->text();
    if (dataFile.isEmpty()) {
        ShowMessage(selectDatabaseFileMessage);
        return;
    }
    if (!fileExists(dataFile)) {
        ShowMessage(databaseFileNotFoundMessage, fileNotFoundDetails(dataFile));
        return;
    }
    const QString logFile = form.edtLogFile->text();
    form.ADOCommand1->setCommandText(attachBatch(
        form.edtDatabaseName->text(), dataFile, fileExists(logFile) ? std::optional(logFile) : std::nullopt));
    form.ADOCommand1->execute();
    form.ADOQuery1->requery();
    form.ADOQuery1->locate(attachLookupField, form.edtDatabaseName->text(), false);
    // The guard skips the attach when the name is taken. Over the same file that is what the
    // user wanted; over another file nothing was attached, and the user must hear so.
    if (const auto listed = listedUnderName(*form.ADOQuery1, form.edtDatabaseName->text());
        listed && listed->dataFile != dataFile)
        ShowMessage(alreadyAttachedMessage(listed->name, listed->dataFile));
}

// Attaches again, from its data file alone, a database a preset detached: the server finds
// the log file the data file records, where it was when the database was detached.
void attachAgain(TForm1& form, const ListedDatabase& database) {
    form.ADOCommand1->setCommandText(attachBatch(database.name, database.dataFile, std::nullopt));
    form.ADOCommand1->execute();
    form.ADOQuery1->requery();
    form.ADOQuery1->locate(attachLookupField, database.name, false);
}

} // namespace

void TForm1::loadDatabaseList() {
    ADOQuery1->setSql(databaseListQuery());
    ADOQuery1->open();
}

void TForm1::Button5Click(QObject*) {
    ADOQuery1->requery();
}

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

void TForm1::Button3Click(QObject*) {
    attachFromFields(*this);
}

void TForm1::Button4Click(QObject*) {
    detachCurrentDatabase(*this);
}

// Before any connect there is no list to look in: the preset says so, and no field changes.
// A preset whose data file is missing stops before the detach: the working database the
// user has is never given up for files that are not there; the fields still show the
// preset's values and the attach action's own check tells the user. When the server
// refuses the preset's files, the working database is attached again from the files it was
// listed with before the detach.
void TForm1::runPreset(const PresetEntry& preset) {
    if (!ADOConnection1->connected())
        throw DbError(noServerConnectedMessage);
    const QString& dataFile = preset.dataFile;
    const bool attached = ADOQuery1->locate(presetLookupField, preset.database, true);
    std::optional<ListedDatabase> detached;
    if (attached && fileExists(dataFile)) {
        detached = currentDatabase(*ADOQuery1);
        detachCurrentDatabase(*this);
    }
    edtDatabaseFile->setText(dataFile);
    edtLogFile->setText(preset.logFile); // empty: the single-file form
    edtDatabaseName->setText(preset.database);
    try {
        attachFromFields(*this);
    } catch (const DbError& refused) {
        if (!detached)
            throw;
        try {
            attachAgain(*this, *detached);
        } catch (const DbError& again) {
            std::vector<DbDiagnostic> records = refused.records();
            records.insert(records.end(), again.records().begin(), again.records().end());
            throw DbError(notAttachedAgainMessage(refused.message(), detached->name, detached->dataFile,
                                                  again.message()),
                          std::move(records));
        }
        throw DbError(attachedAgainMessage(refused.message(), detached->name, detached->dataFile),
                      refused.records());
    }
}

void TForm1::N1Click(QObject*) {
    runPreset(builtInPresets().at(0));
}

void TForm1::N2Click(QObject*) {
    runPreset(builtInPresets().at(1));
}

} // namespace korvane
