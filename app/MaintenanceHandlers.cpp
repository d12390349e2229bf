// The list, attach, detach and preset handlers of the main window. Each reads its fields,
// asks the maintenance core for the text and hands it to the data-access layer; server
// errors are left to travel to the application-wide error report. The preset reads as what
// it does for the user: detach the working database, attach the preset's files, and put the
// working database back when the server refuses them. A detach refused because other sessions
// use the database offers to close them first; nothing is closed without that choice. The
// server opens the files, and may run in a container or on another machine: whether a file is
// there is asked of the server first, in one batch with the other questions of the action.
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"
#include "connection/ErrorDetails.h"
#include "maintenance/DatabaseFiles.h"
#include "maintenance/PathRules.h"
#include "maintenance/PresetFile.h"
#include "maintenance/ServerFiles.h"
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
QString noLogFileMessage(const QString& log) {
    return u"no log file at %1: the database was attached from its data file alone, with the log the data "
           u"file names or one the server built anew"_s.arg(log);
}
QString alreadyAttachedMessage(const QString& name, const QString& file) {
    return u"a database named '%1' is already attached from %2"_s.arg(name, file);
}
QString attachedAgainMessage(const QString& refusal, const QString& name, const QString& file) {
    return u"%1\n\nThe working database '%2' was attached again from %3"_s.arg(refusal, name, file);
}
QString nowAttachedFromMessage(const QString& refusal, const QString& name, const QString& file) {
    return u"%1\n\nThe working database '%2' is attached from %3"_s.arg(refusal, name, file);
}
QString outcomeUnknownMessage(const QString& refusal, const QString& name) {
    return u"%1\n\nThe working database '%2' had been detached; the connection was lost, so whether a "
           u"database "
           u"named '%2' is attached now is unknown: Refresh after connecting again shows it"_s.arg(refusal,
                                                                                                   name);
}
QString notAttachedAgainMessage(const QString& refusal, const QString& name, const QString& file,
                                const QString& why) {
    return u"%1\n\nAttaching the working database '%2' again from %3 failed too: %4"_s.arg(refusal, name,
                                                                                           file, why);
}

QString mayNotAttachMessage(const QString& working) {
    return u"This login may not attach databases (it lacks CREATE ANY DATABASE): the preset stops, and the "
           u"working database '%1' stays attached"_s.arg(working);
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

// The row the server's guard compares with: the same name as the server's default collation
// compares names (sameDatabaseName).
std::optional<int> rowUnderName(const AdoQuery& list, const QString& name) {
    for (int row = 0; row < list.recordCount(); ++row) {
        if (sameDatabaseName(list.value(row, nameColumn).value_or(QString()), name))
            return row;
    }
    return std::nullopt;
}

std::optional<ListedDatabase> listedUnderName(const AdoQuery& list, const QString& name) {
    const std::optional<int> file = columnOf(list, fileNameField);
    const std::optional<int> row = rowUnderName(list, name);
    if (!file || !row)
        return std::nullopt;
    return ListedDatabase{list.value(*row, nameColumn).value_or(QString()),
                          list.value(*row, *file).value_or(QString())};
}

// ---- questions to the server, several in one batch ----

// Which of the server's ways to look at its files the connected server has, from the version
// the driver learned at login (no round trip). A version the driver does not give: the
// procedures, which every server has.
FileApi fileApiOf(const AdoConnection& connection) {
    const std::optional<int> major = connection.serverMajorVersion();
    return major ? fileApiFor(*major) : FileApi::Procedures;
}

// What the server said in a question batch. Presence per path asked, in order (Unknown for
// every path when the server did not answer each one); the files a primary data file records
// and the working database's files, when asked and answered; whether the login may attach.
struct ServerAnswers {
    QList<Presence> presence;
    std::optional<QList<RecordedFile>> recordedInPrimary;
    std::optional<QList<RecordedFile>> ofAttached;
    std::optional<bool> mayCreateDatabase;
};

bool firstColumnIs(const QuestionAnswer& answer, std::initializer_list<QStringView> names) {
    return !answer.columns.isEmpty() && std::any_of(names.begin(), names.end(), [&](QStringView n) {
        return answer.columns.front().compare(n, Qt::CaseInsensitive) == 0;
    });
}

ServerAnswers askServer(TForm1& form, const QString& batch, qsizetype paths, FileApi api) {
    ServerAnswers said;
    QList<Presence> presence;
    // A path with a NUL inside names no file anywhere, and the driver would cut the batch
    // there: nothing is asked, and this machine's disk (which opens no such path) decides.
    if (batch.contains(QChar(0))) {
        said.presence = QList<Presence>(paths, Presence::Unknown);
        return said;
    }
    for (const QuestionAnswer& answer : askInOneBatch(*form.ADOConnection1, batch)) {
        if (firstColumnIs(answer, {u"file_exists", u"File Exists"})) {
            presence.append(answer.rows.isEmpty() ? Presence::Unknown
                                                  : presenceFromAnswer(answer.rows.front(), api));
        } else if (firstColumnIs(answer, {u"status"}) && answer.columns.size() >= 4) {
            QList<RecordedFile> files;
            for (const QStringList& row : answer.rows)
                files.append({row.at(2), fileKindFromStatus(row.at(0).toLongLong()), row.at(3)});
            if (!files.isEmpty())
                said.recordedInPrimary = files;
        } else if (firstColumnIs(answer, {u"name"}) && answer.columns.size() >= 3) {
            QList<RecordedFile> files;
            for (const QStringList& row : answer.rows) {
                if (const std::optional<FileKind> kind = fileKindFromType(row.at(1).toInt()))
                    files.append({row.at(0), *kind, row.at(2)});
            }
            said.ofAttached = files;
        } else if (firstColumnIs(answer, {u"may_create_database"}) && !answer.rows.isEmpty()) {
            const QString cell = answer.rows.front().front();
            if (!cell.isEmpty())
                said.mayCreateDatabase = cell.toInt() != 0;
        }
    }
    said.presence = presence.size() == paths ? presence : QList<Presence>(paths, Presence::Unknown);
    return said;
}

// Whether a path is a file where the server opens it: the server's answer when it gave one,
// else this machine's disk.
bool foundWhereTheServerOpensIt(const QString& path, Presence server) {
    return server == Presence::Unknown ? fileExists(path) : server == Presence::Exists;
}

// More than one data file or more than one log: the attach must name them all.
bool madeOfManyFiles(const QList<RecordedFile>& recorded) {
    const auto logs = std::count_if(recorded.begin(), recorded.end(),
                                    [](const RecordedFile& f) { return f.kind == FileKind::Log; });
    return logs > 1 || recorded.size() - logs > 1;
}

// The data file and the log field as the attach decides them: both paths asked of the
// server with the primary file's record, in one batch.
struct FieldsDecision {
    AttachDecision decision;
    std::optional<QList<RecordedFile>> recordedInPrimary;
};

// The paths asked about: the data file, and the log file when the field is not empty.
QStringList pathsOf(const QString& dataFile, const QString& logFile) {
    QStringList paths{dataFile};
    if (!logFile.isEmpty())
        paths.append(logFile);
    return paths;
}

FieldsDecision fieldsDecisionFrom(const ServerAnswers& said, const QString& dataFile,
                                  const QString& logFile) {
    const Presence serverLog = logFile.isEmpty() ? Presence::Unknown : said.presence.at(1);
    return {decideAttach(dataFile, said.presence.at(0), fileExists(dataFile), logFile, serverLog,
                         fileExists(logFile)),
            said.recordedInPrimary};
}

FieldsDecision decideFromFields(TForm1& form, const QString& dataFile, const QString& logFile, FileApi api) {
    const QStringList paths = pathsOf(dataFile, logFile);
    return fieldsDecisionFrom(askServer(form, attachQuestionsBatch(paths, api, dataFile), paths.size(), api),
                              dataFile, logFile);
}

// The attach batch for a database whose primary records more than two files: every file
// found, asked of the server in one more batch; none when a file is found nowhere (the user
// is told which, and nothing is sent).
std::optional<QString> manyFileAttach(TForm1& form, const QString& name, const QString& dataFile,
                                      const QList<RecordedFile>& recorded,
                                      const std::optional<QString>& typedLog, FileApi api) {
    const PathStyle style = pathStyleOf(dataFile);
    const QStringList candidates = candidatePaths(dataFile, recorded, typedLog, style);
    QList<Presence> presence(candidates.size(), Presence::Unknown);
    if (!candidates.isEmpty())
        presence = askServer(form, fileExistsBatch(candidates, api), candidates.size(), api).presence;
    const LocatedFiles located = locateFiles(
        dataFile, recorded, typedLog,
        [&](const QString& path) {
            const qsizetype at = candidates.indexOf(path);
            return foundWhereTheServerOpensIt(path, at < 0 ? Presence::Unknown : presence.at(at));
        },
        style);
    if (!located.missing.isEmpty()) {
        ShowMessage(missingFilesMessage(located.missing));
        return std::nullopt;
    }
    return attachBatch(name, located.files);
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

// The "Attach" action from the three fields. The server is asked first whether the files
// are there where it opens them and which files the data file records; this machine's disk
// decides only what the server cannot answer. A preset that asked the same questions already,
// for the same fields, hands in their answers.
void attachFromFields(TForm1& form, const std::optional<FieldsDecision>& asked = std::nullopt) {
    const QString dataFile = form.edtDatabaseFile->text();
    if (dataFile.isEmpty()) {
        ShowMessage(selectDatabaseFileMessage);
        return;
    }
    const QString logFile = form.edtLogFile->text();
    const QString name = form.edtDatabaseName->text();
    const FileApi api = fileApiOf(*form.ADOConnection1);
    const FieldsDecision fields = asked ? *asked : decideFromFields(form, dataFile, logFile, api);
    if (fields.decision.form == AttachForm::Refuse) {
        if (fields.decision.message == databaseFileNotFoundMessage)
            ShowMessage(databaseFileNotFoundMessage, fileNotFoundDetails(dataFile));
        else
            ShowMessage(fields.decision.message);
        return;
    }
    const std::optional<QString> log =
        fields.decision.form == AttachForm::TwoFile ? std::optional(logFile) : std::nullopt;
    QString batch;
    if (fields.recordedInPrimary && madeOfManyFiles(*fields.recordedInPrimary)) {
        const std::optional<QString> many =
            manyFileAttach(form, name, dataFile, *fields.recordedInPrimary, log, api);
        if (!many)
            return;
        batch = *many;
    } else {
        batch = attachBatch(name, dataFile, log);
    }
    form.ADOCommand1->setCommandText(batch);
    form.ADOCommand1->execute();
    form.ADOQuery1->requery();
    // The lookup matches the name as typed. When the server's guard took the typed name for an
    // attached database's (another case, trailing spaces), the list goes to that database, the
    // one the attach was about, rather than staying on the first row for the next Detach.
    if (!form.ADOQuery1->locate(attachLookupField, name, false)) {
        if (const std::optional<int> row = rowUnderName(*form.ADOQuery1, name))
            form.ADOQuery1->setCurrentRow(*row);
    }
    // The guard skips the attach when the name is taken. Over the same file under the same name
    // that is what the user wanted; over another file, or under a name the server took for the
    // typed one (another case, trailing spaces), the user must hear which database is there.
    const auto listed = listedUnderName(*form.ADOQuery1, name);
    if (listed && (listed->dataFile != dataFile || listed->name != name)) {
        ShowMessage(alreadyAttachedMessage(listed->name, listed->dataFile));
        return;
    }
    // A log path that names no file gave the single-file form: the user typed a log, and must
    // hear that it was not the one used.
    if (!logFile.isEmpty() && !log && listed)
        ShowMessage(noLogFileMessage(logFile));
}

// The list read again, and the row the server would compare the name with; none when the
// re-read fails too (its error is not the one the user needs to hear).
std::optional<ListedDatabase> rereadListing(TForm1& form, const QString& name) {
    try {
        form.ADOQuery1->requery();
    } catch (const DbError&) {
        return std::nullopt;
    }
    return listedUnderName(*form.ADOQuery1, name);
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
// Before the detach the preset asks, in one batch, whether its files are there where the
// server opens them, which files the working database has, and whether the login may attach.
// Files that are not there: the working database the user has is never given up for them;
// the fields still show the preset's values and the attach action's own check tells the user.
// A login that may not attach: the preset stops and says so, nothing detached, for the
// working database could not be attached again either. When the server refuses the preset's
// files, the working database is attached again from the files it had before the detach.
void TForm1::runPreset(const PresetEntry& preset) {
    if (!ADOConnection1->connected())
        throw DbError(noServerConnectedMessage);
    const QString& dataFile = preset.dataFile;
    const bool attached = ADOQuery1->locate(presetLookupField, preset.database, true);
    std::optional<ListedDatabase> detached;
    QList<RecordedFile> detachedFiles;
    std::optional<FieldsDecision> asked;
    if (attached) {
        const std::optional<ListedDatabase> working = currentDatabase(*ADOQuery1);
        const QString workingName = working ? working->name : ADOQuery1->fieldAsString(nameColumn);
        const QStringList paths = pathsOf(dataFile, preset.logFile);
        const FileApi api = fileApiOf(*ADOConnection1);
        const ServerAnswers said =
            askServer(*this, presetQuestionsBatch(paths, api, workingName, dataFile), paths.size(), api);
        asked = fieldsDecisionFrom(said, dataFile, preset.logFile);
        if (asked->decision.form != AttachForm::Refuse) {
            if (said.mayCreateDatabase == false) {
                ShowMessage(mayNotAttachMessage(workingName));
                return;
            }
            detached = working;
            detachedFiles = said.ofAttached.value_or(QList<RecordedFile>());
            if (!detachCurrentDatabase(*this))
                return; // the user kept the sessions that use it: the preset changes nothing
        }
    }
    edtDatabaseFile->setText(dataFile);
    edtLogFile->setText(preset.logFile); // empty: the single-file form
    edtDatabaseName->setText(preset.database);
    try {
        attachFromFields(*this, asked);
    } catch (const DbError& refused) {
        if (!detached)
            throw;
        // A lost link: the working database was detached, and nothing can be read back.
        if (!ADOConnection1->connected())
            throw DbError(outcomeUnknownMessage(refused.message(), detached->name), refused.records());
        try {
            attachAgain(*this, *detached, detachedFiles);
        } catch (const DbError& again) {
            std::vector<DbDiagnostic> records = refused.records();
            records.insert(records.end(), again.records().begin(), again.records().end());
            if (!ADOConnection1->connected())
                throw DbError(outcomeUnknownMessage(refused.message(), detached->name), std::move(records));
            // The attach again failed, yet the server may have attached a database of that
            // name meanwhile (a copy attached before a time-out): say what the list says.
            if (const auto listed = rereadListing(*this, detached->name))
                throw DbError(nowAttachedFromMessage(refused.message(), listed->name, listed->dataFile),
                              std::move(records));
            throw DbError(notAttachedAgainMessage(refused.message(), detached->name, detached->dataFile,
                                                  again.message()),
                          std::move(records));
        }
        // What the re-read list shows, never what the preset meant to do: after a time-out
        // the server may have attached the preset's copy, and the guard then skipped the
        // working database's own files.
        const auto listed = listedUnderName(*ADOQuery1, detached->name);
        if (listed && listed->dataFile != detached->dataFile)
            throw DbError(nowAttachedFromMessage(refused.message(), listed->name, listed->dataFile),
                          refused.records());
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
