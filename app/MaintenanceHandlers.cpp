// The list, attach, detach and preset handlers of the main window. Each reads its fields,
// asks the maintenance core for the text and hands it to the data-access layer; server
// errors are left to travel to the application-wide error report. The preset reads as what
// it does for the user: detach the working database, attach the preset's files, and put the
// working database back when the server refuses them. A detach refused because other sessions
// use the database offers to close them first; nothing is closed without that choice.
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"
#include "connection/ErrorDetails.h"
#include "maintenance/DatabaseFiles.h"
#include "maintenance/PathRules.h"
#include "maintenance/PresetFile.h"
#include "maintenance/SqlText.h"

#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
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

// The server's "Cannot detach the database because it is currently in use".
constexpr int databaseInUseError = 3703;

const QString closeConnectionsAction = u"Close Connections and Detach"_s;

QString otherSessionsOffer(const QString& name, std::optional<int> sessions) {
    // Without VIEW SERVER STATE the server shows a login only its own session, so 0 is no
    // proof that nobody else is there: the refusal just said somebody is.
    const QString who =
        sessions && *sessions > 0
            ? (*sessions == 1
                   ? u"1 other session uses the database '%1'."_s.arg(name)
                   : u"%1 other sessions use the database '%2'."_s.arg(QString::number(*sessions), name))
            : u"Other sessions use the database '%1'; the server does not say how many."_s.arg(name);
    return who + u" Close Connections and Detach ends them first: their open transactions are rolled back."_s;
}
QString notMultiUserAgainMessage(const QString& failure, const QString& name, const QString& why) {
    return u"%1\n\nSetting the database '%2' back to MULTI_USER failed too: %3"_s.arg(failure, name, why);
}

bool refusedAsInUse(const DbError& error) {
    return std::any_of(error.records().begin(), error.records().end(),
                       [](const DbDiagnostic& d) { return d.nativeError == databaseInUseError; });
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

void run(TForm1& form, const QString& command) {
    form.ADOCommand1->setCommandText(command);
    form.ADOCommand1->execute();
}

// How many other sessions use the database, as far as the server tells: the newer view,
// else the one servers before 2012 have; none when neither answers.
std::optional<int> otherSessionsUsing(TForm1& form, const QString& name) {
    for (const QString& text : {otherSessionsQuery(name), otherSessionsQueryBefore2012(name)}) {
        try {
            AdoQuery count(*form.ADOConnection1);
            count.setSql(text);
            count.open();
            bool ok = false;
            const int sessions = count.fieldAsString(0).toInt(&ok);
            if (ok)
                return sessions;
        } catch (const DbError& e) {
            if (e.linkLost())
                throw;
        }
    }
    return std::nullopt;
}

// The refusal's own box, with the offer to close the other sessions; true when chosen.
bool userChoosesToCloseConnections(TForm1& form, const QString& name, const DbError& refused) {
    const std::optional<int> sessions = otherSessionsUsing(form, name);
    return ShowErrorOffer(refused.message(), errorDetails(refused.records()),
                          otherSessionsOffer(name, sessions), closeConnectionsAction);
}

// SINGLE_USER with rollback ends the other sessions, then the same detach. A detach that
// still fails sets the database back to MULTI_USER, so it is never left single-user, and
// its error travels to the report as any detach's does.
void closeConnectionsAndDetach(TForm1& form, const QString& name) {
    run(form, singleUserCommand(name));
    try {
        run(form, detachCommand(name));
    } catch (const DbError& failed) {
        try {
            run(form, multiUserCommand(name));
        } catch (const DbError& again) {
            std::vector<DbDiagnostic> records = failed.records();
            records.insert(records.end(), again.records().begin(), again.records().end());
            throw DbError(notMultiUserAgainMessage(failed.message(), name, again.message()),
                          std::move(records));
        }
        throw;
    }
}

// The "Detach" action on the list's current row; false when nothing was detached because
// the list is empty or the user kept the other sessions of a database in use.
bool detachCurrentDatabase(TForm1& form) {
    if (form.ADOQuery1->recordCount() <= 0)
        return false;
    const QString name = form.ADOQuery1->fieldAsString(nameColumn);
    try {
        run(form, detachCommand(name));
    } catch (const DbError& refused) {
        if (!refusedAsInUse(refused))
            throw;
        if (!userChoosesToCloseConnections(form, name, refused))
            return false;
        closeConnectionsAndDetach(form, name);
    }
    form.ADOQuery1->requery();
    return true;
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

// The files of an attached database as the server lists them, the primary first; files the
// attach batches cannot name (FILESTREAM, full-text) are left out. A server without
// sys.master_files (before 2005) gives none, and the database is attached again from its data
// file alone, as it always was; a lost link still ends the preset.
QList<RecordedFile> filesOfAttached(TForm1& form, const QString& name) {
    QList<RecordedFile> recorded;
    try {
        AdoQuery files(*form.ADOConnection1);
        files.setSql(databaseFilesQuery(name));
        files.open();
        for (int row = 0; row < files.recordCount(); ++row) {
            const std::optional<FileKind> kind =
                fileKindFromType(files.value(row, 1).value_or(QString()).toInt());
            if (kind)
                recorded.append({files.value(row, 0).value_or(QString()), *kind,
                                 files.value(row, 2).value_or(QString())});
        }
    } catch (const DbError& e) {
        if (e.linkLost())
            throw;
        recorded.clear();
    }
    return recorded;
}

// Attaches again a database a preset detached. One data file and at most one log: from the
// data file alone, the server finding the log the data file records where it was when the
// database was detached. More files: every file, where each was.
void attachAgain(TForm1& form, const ListedDatabase& database, const QList<RecordedFile>& recorded) {
    const AttachFiles files = attachFilesOf(recorded);
    const bool fromDataFileAlone = files.data.size() <= 1 && files.logs.size() <= 1;
    form.ADOCommand1->setCommandText(fromDataFileAlone
                                         ? attachBatch(database.name, database.dataFile, std::nullopt)
                                         : attachBatch(database.name, files));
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
// refuses the preset's files, the working database is attached again from the files it had
// before the detach.
void TForm1::runPreset(const PresetEntry& preset) {
    if (!ADOConnection1->connected())
        throw DbError(noServerConnectedMessage);
    const QString& dataFile = preset.dataFile;
    const bool attached = ADOQuery1->locate(presetLookupField, preset.database, true);
    std::optional<ListedDatabase> detached;
    QList<RecordedFile> detachedFiles;
    if (attached && fileExists(dataFile)) {
        detached = currentDatabase(*ADOQuery1);
        if (detached)
            detachedFiles = filesOfAttached(*this, detached->name);
        if (!detachCurrentDatabase(*this))
            return; // the user kept the sessions that use it: the preset changes nothing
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
            attachAgain(*this, *detached, detachedFiles);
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
