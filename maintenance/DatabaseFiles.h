// The files a database is made of: the texts that ask the server which files a primary data
// file records or an attached database has, and the pure search for where each file is now.
#pragma once

#include "maintenance/PathRules.h"
#include "maintenance/SqlText.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace korvane {

enum class FileKind { Data, Log };

// One file as the database recorded it.
struct RecordedFile {
    QString logicalName;
    FileKind kind;
    QString path; // where the database had the file when it was last attached

    friend bool operator==(const RecordedFile&, const RecordedFile&) = default;
};

// DBCC CHECKPRIMARYFILE(N'path', 3): a row per file the primary data file records, with its
// status, file id, logical name and path. The path is always a national literal: the server
// reads it as a file name in any script.
QString primaryFileQuery(const QString& primaryPath);

// The kind from a CHECKPRIMARYFILE row's status: bit 0x40 marks a log file, as in sysfiles.
FileKind fileKindFromStatus(qint64 status);

// The files of an attached database, the primary first: name, type, physical_name from
// sys.master_files in file_id order. Read before a detach so the database can be attached
// again whole; the name goes to db_id as a string literal.
QString databaseFilesQuery(const QString& databaseName);

// The kind from sys.master_files.type: 0 data (rows), 1 log. None for FILESTREAM and
// full-text containers, which the attach batches cannot name.
std::optional<FileKind> fileKindFromType(int type);

// The recorded files as the attach batch names them, each at its recorded path (the data
// files in record order, then the logs): how a database just detached is attached again.
AttachFiles attachFilesOf(const QList<RecordedFile>& recorded);

// A recorded file found neither at its recorded path nor beside the primary data file.
struct MissingFile {
    QString logicalName;
    QString recordedPath;
    QString besidePrimary;

    friend bool operator==(const MissingFile&, const MissingFile&) = default;
};

struct LocatedFiles {
    AttachFiles files;          // what to attach when nothing is missing
    QList<MissingFile> missing; // in record order; when not empty, nothing is to be sent
};

// Where each file of the database is now. The primary data file is the given path (it stands
// for the first recorded data file). Every other file is taken at its recorded path when
// `exists` says so, else under its file name beside the primary (the usual place after the
// files were copied or moved together), else it is missing. The recorded path's file name is
// cut at either separator: a database copied from a Windows server records backslash paths.
// A typed log file takes the place of the recorded log of the same file name (compared
// ignoring case under Windows rules), else of the first recorded log. Without a typed log, a
// database of two files names no log (the server looks where it was recorded or builds a new
// one, as the single-file form does); a bigger database's logs are looked for as its data files
// are, the missing ones named after the data files, unless none is found anywhere: then no log
// is named, as in the single-file form.
LocatedFiles locateFiles(const QString& primaryPath, const QList<RecordedFile>& recorded,
                         const std::optional<QString>& typedLog,
                         const std::function<bool(const QString&)>& exists, PathStyle style);

// Every path locateFiles may ask `exists` about, in the order it asks, without repeats: so the
// caller can put all the questions to the server in one batch.
QStringList candidatePaths(const QString& primaryPath, const QList<RecordedFile>& recorded,
                           const std::optional<QString>& typedLog, PathStyle style);

// "database file not found:" and a line per missing file: its logical name and the places
// looked at ("Sales_2: not at /old/Sales_2.ndf, nor at /new/Sales_2.ndf").
QString missingFilesMessage(const QList<MissingFile>& missing);

} // namespace korvane
