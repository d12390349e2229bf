// The texts about a database's files and the search for where they are; see DatabaseFiles.h.
#include "maintenance/DatabaseFiles.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// The file name of a recorded path, cut at either separator.
QString recordedFileName(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return path.mid(cut + 1);
}

bool sameFileName(const QString& a, const QString& b, PathStyle style) {
    return a.compare(b, style == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// Which recorded log the typed one replaces: the one of the same file name, else the first.
qsizetype replacedLog(const QList<RecordedFile>& recorded, const QString& typedLog, PathStyle style) {
    qsizetype first = -1;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        if (recorded.at(i).kind != FileKind::Log)
            continue;
        if (sameFileName(recordedFileName(recorded.at(i).path), fileNamePart(typedLog, style), style))
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

qsizetype firstData(const QList<RecordedFile>& recorded) {
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        if (recorded.at(i).kind == FileKind::Data)
            return i;
    }
    return -1;
}

} // namespace

QString primaryFileQuery(const QString& primaryPath) {
    return u"DBCC CHECKPRIMARYFILE(N" + QuotedStr(primaryPath) + u", 3)";
}

FileKind fileKindFromStatus(qint64 status) {
    return (status & 0x40) != 0 ? FileKind::Log : FileKind::Data;
}

QString databaseFilesQuery(const QString& databaseName) {
    return u"select name, type, physical_name from sys.master_files where database_id = db_id(" +
           sqlStringLiteral(databaseName) + u") order by file_id";
}

std::optional<FileKind> fileKindFromType(int type) {
    switch (type) {
    case 0:
        return FileKind::Data;
    case 1:
        return FileKind::Log;
    default:
        return std::nullopt;
    }
}

AttachFiles attachFilesOf(const QList<RecordedFile>& recorded) {
    AttachFiles files;
    for (const RecordedFile& file : recorded)
        (file.kind == FileKind::Data ? files.data : files.logs).append(file.path);
    return files;
}

LocatedFiles locateFiles(const QString& primaryPath, const QList<RecordedFile>& recorded,
                         const std::optional<QString>& typedLog,
                         const std::function<bool(const QString&)>& exists, PathStyle style) {
    LocatedFiles located;
    located.files.data.append(primaryPath);
    const qsizetype primary = firstData(recorded);
    const qsizetype replaced = typedLog ? replacedLog(recorded, *typedLog, style) : -1;
    if (typedLog && replaced < 0)
        located.files.logs.append(*typedLog);
    const QString folder = directoryPart(primaryPath, style);
    // Without a typed log, the one log of a two-file database is left to the server (the
    // single-file form); the logs of a bigger database are looked for as its data files are,
    // since after a move the server would otherwise build a new log and leave the real ones
    // behind. When none of them is found anywhere, none is named and the server looks where
    // they were recorded or builds one, as the single-file form does.
    const bool untypedLogsLookedFor = !typedLog && recorded.size() > 2;
    QList<MissingFile> logsNowhere;
    for (qsizetype i = 0; i < recorded.size(); ++i) {
        const RecordedFile& file = recorded.at(i);
        QStringList& list = file.kind == FileKind::Data ? located.files.data : located.files.logs;
        if (i == primary)
            continue;
        if (i == replaced) {
            list.append(*typedLog);
            continue;
        }
        if (file.kind == FileKind::Log && !typedLog && !untypedLogsLookedFor)
            continue;
        const QString beside = joinPath(folder, recordedFileName(file.path), style);
        if (exists(file.path))
            list.append(file.path);
        else if (beside != file.path && exists(beside))
            list.append(beside);
        else if (file.kind == FileKind::Log && !typedLog)
            logsNowhere.append({file.logicalName, file.path, beside});
        else
            located.missing.append({file.logicalName, file.path, beside});
    }
    if (!located.files.logs.isEmpty())
        located.missing.append(logsNowhere); // some logs found, some not: the database is not whole
    return located;
}

QStringList candidatePaths(const QString& primaryPath, const QList<RecordedFile>& recorded,
                           const std::optional<QString>& typedLog, PathStyle style) {
    QStringList asked;
    // Every file missing is every question asked.
    locateFiles(
        primaryPath, recorded, typedLog,
        [&asked](const QString& path) {
            if (!asked.contains(path))
                asked.append(path);
            return false;
        },
        style);
    return asked;
}

QString missingFilesMessage(const QList<MissingFile>& missing) {
    QString message = u"database file not found:"_s;
    for (const MissingFile& file : missing) {
        message += u"\n" + file.logicalName + u": not at " + file.recordedPath;
        if (file.besidePrimary != file.recordedPath)
            message += u", nor at " + file.besidePrimary;
    }
    return message;
}

} // namespace korvane
