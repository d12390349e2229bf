// The texts about the server's files and the attach decision; see ServerFiles.h.
#include "maintenance/ServerFiles.h"

#include "maintenance/DatabaseFiles.h"
#include "maintenance/SqlText.h"

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Paths are always national literals: the server reads them as file names in any script.
QString pathLiteral(const QString& path) {
    return u'N' + QuotedStr(path);
}

const QString databaseFileNotFound = u"database file not found"_s;

// Which of the server's or this machine's answers counts: the server's when it has one.
bool found(Presence server, bool local) {
    return server == Presence::Unknown ? local : server == Presence::Exists;
}

bool onlyHere(Presence server, bool local) {
    return server == Presence::Missing && local;
}

} // namespace

FileApi fileApiFor(int serverMajorVersion) {
    return serverMajorVersion >= 14 ? FileApi::Functions : FileApi::Procedures;
}

QString fileExistsBatch(const QStringList& paths, FileApi api) {
    QStringList statements;
    statements.reserve(paths.size());
    for (const QString& path : paths) {
        if (api == FileApi::Functions) {
            statements.append(u"select file_exists, file_is_a_directory, parent_directory_exists "
                              u"from sys.dm_os_file_exists(" +
                              pathLiteral(path) + u')');
        } else {
            statements.append(u"EXEC master.dbo.xp_fileexist " + pathLiteral(path));
        }
    }
    return statements.join(u"; ");
}

QString folderListQuery(const QString& folder, const QString& pattern, FileApi api) {
    if (api == FileApi::Functions) {
        return u"select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(" +
               pathLiteral(folder) + u", " + pathLiteral(pattern) + u')';
    }
    // Depth 1 (the folder itself), files as well as folders.
    return u"EXEC master.sys.xp_dirtree " + pathLiteral(folder) + u", 1, 1";
}

bool matchesPattern(const QString& name, const QString& pattern, PathStyle style) {
    const Qt::CaseSensitivity cs = style == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto same = [cs](QChar a, QChar b) {
        return cs == Qt::CaseSensitive ? a == b : a.toCaseFolded() == b.toCaseFolded();
    };
    // Greedy with one step back to the last '*': linear in practice, no regular expression
    // syntax to escape ('[' is an ordinary character here).
    qsizetype n = 0, p = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern.at(p) == u'?' || (pattern.at(p) != u'*' && same(pattern.at(p), name.at(n))))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern.at(p) == u'*') {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == u'*')
        ++p;
    return p == pattern.size();
}

QString defaultFoldersQuery() {
    return u"select SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')"_s;
}

QString fixedDrivesQuery() {
    return u"EXEC master.dbo.xp_fixeddrives"_s;
}

QString serverCannotSeeMessage(const QString& path) {
    return u"the server cannot see " + path +
           u", which exists on this computer: the server runs in a container or on another machine; give the "
           u"path as the server sees it";
}

AttachDecision decideAttach(const QString& dataFile, Presence serverData, bool localData,
                            const QString& logFile, Presence serverLog, bool localLog) {
    if (onlyHere(serverData, localData))
        return {AttachForm::Refuse, serverCannotSeeMessage(dataFile)};
    if (!found(serverData, localData))
        return {AttachForm::Refuse, databaseFileNotFound};
    if (logFile.isEmpty())
        return {AttachForm::SingleFile, {}};
    if (onlyHere(serverLog, localLog))
        return {AttachForm::Refuse, serverCannotSeeMessage(logFile)};
    return {found(serverLog, localLog) ? AttachForm::TwoFile : AttachForm::SingleFile, {}};
}

Presence presenceFromAnswer(const QStringList& row, FileApi api) {
    if (row.size() < 3)
        return Presence::Unknown;
    int cells[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        cells[i] = row.at(i).trimmed().toInt(&ok);
        if (!ok)
            return Presence::Unknown;
    }
    const bool file = cells[0] != 0 && cells[1] == 0;
    if (api == FileApi::Procedures && cells[0] == 0 && cells[1] == 0 && cells[2] == 0)
        return Presence::Unknown;
    return file ? Presence::Exists : Presence::Missing;
}

QString attachQuestionsBatch(const QStringList& paths, FileApi api, const QString& primaryFile) {
    return fileExistsBatch(paths, api) + u"; " + primaryFileQuery(primaryFile);
}

// Inside sp_executesql: a server that does not know the function refuses it when it compiles
// the batch, which would take the other questions of the batch down with it; compiled on its
// own, only this question fails.
QString mayCreateDatabaseQuery() {
    return u"EXEC sp_executesql N'select HAS_PERMS_BY_NAME(NULL, NULL, ''CREATE ANY DATABASE'') as "
           u"may_create_database'"_s;
}

QString presetQuestionsBatch(const QStringList& paths, FileApi api, const QString& workingDatabase,
                             const QString& primaryFile) {
    return fileExistsBatch(paths, api) + u"; " + databaseFilesQuery(workingDatabase) + u"; " +
           primaryFileQuery(primaryFile) + u"; " + mayCreateDatabaseQuery();
}

} // namespace korvane
