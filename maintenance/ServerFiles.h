// Files on the server's own disk: the texts that ask the server whether a path is a file,
// what a folder holds and where its default folders are, and the decision an attach makes
// from the server's answer and this machine's. The server may run in a container or on
// another machine, where this machine's disk says nothing about its files.
#pragma once

#include "maintenance/PathRules.h"

#include <QString>
#include <QStringList>

namespace korvane {

// Which of the server's ways to look at its disk a text uses: the dynamic management
// functions of SQL Server 2017 and later, or the extended procedures of older servers.
enum class FileApi {
    Functions,  // sys.dm_os_file_exists, sys.dm_os_enumerate_filesystem
    Procedures, // master.dbo.xp_fileexist, master.sys.xp_dirtree
};

// Functions from major version 14 (SQL Server 2017) on; the version is the driver's
// (SQL_DBMS_VER), known without a round trip.
FileApi fileApiFor(int serverMajorVersion);

// One batch asking about every path: a result set per path, in order, each one row whose
// first three columns are "the file exists", "it is a folder", "its parent folder exists"
// (0 or 1). A login without the permission gets an error or, from the procedure, all zeros.
QString fileExistsBatch(const QStringList& paths, FileApi api);

// What a folder holds. Functions: one row per entry matching the pattern,
// (file_or_directory_name, is_directory). Procedures: xp_dirtree takes no pattern, so every
// entry comes, (subdirectory, depth, file) with file = 1 for a file; match names with
// matchesPattern.
QString folderListQuery(const QString& folder, const QString& pattern, FileApi api);

// Whether a file name matches a pattern of '*' (any run) and '?' (one character), ignoring
// case under Windows rules, as the server's own pattern does there.
bool matchesPattern(const QString& name, const QString& pattern, PathStyle style);

// One row: the server's default data folder and default log folder (sql_variant, NULL on
// servers before 2012).
QString defaultFoldersQuery();

// The server's fixed drives, one row each (drive letter, MB free): the roots to offer on a
// Windows server.
QString fixedDrivesQuery();

// One side's answer to "is this path a file": the server may be unable to say.
enum class Presence { Exists, Missing, Unknown };

enum class AttachForm {
    TwoFile,    // data and log file
    SingleFile, // data file alone (the server finds or builds the log)
    Refuse,     // nothing is sent; the message says why
};

struct AttachDecision {
    AttachForm form;
    QString message; // for the user when refused, else empty

    friend bool operator==(const AttachDecision&, const AttachDecision&) = default;
};

// The server opens the paths, so its answer decides; only when it cannot answer does this
// machine's disk decide, as it always did. A data file neither side has is "database file
// not found". A file only this machine has is refused with a message saying the server cannot
// see it, for the data file and the log file alike: attaching without a log the server cannot
// see would build a new log and leave the real one behind. An empty log path, or a log file
// neither side has, gives the single-file form.
AttachDecision decideAttach(const QString& dataFile, Presence serverData, bool localData,
                            const QString& logFile, Presence serverLog, bool localLog);

// "the server cannot see <path>, which exists on this computer: ..."
QString serverCannotSeeMessage(const QString& path);

// The server's answer about one path, from the first three cells of its row in
// fileExistsBatch's result (as text): a file there is Exists, a folder or nothing there is
// Missing. A row that is not three numbers is Unknown. An xp_fileexist row of all zeros (not a
// file, not a folder, and not even the parent folder) is Unknown too: the guess is that the
// procedure, run by a login that is not sysadmin, looks at the disk with that login's rights
// and says "nothing there" for every path rather than failing, and a folder that truly is not
// there loses nothing by it (this machine's disk then decides, as it did before the server was
// asked). The function answers with an error instead, so its zeros are believed.
Presence presenceFromAnswer(const QStringList& row, FileApi api);

// The question batch an attach sends before it attaches: whether each path is a file
// (fileExistsBatch) and then which files the primary data file records
// (DBCC CHECKPRIMARYFILE(N'primary', 3)), in one round trip. The DBCC comes last so that its
// refusal (no sysadmin, an older server, a file that is not a primary data file) leaves the
// existence answers standing.
QString attachQuestionsBatch(const QStringList& paths, FileApi api, const QString& primaryFile);

// Whether the login may create (so attach) databases: one row, one column may_create_database,
// 1 or 0 (NULL when the server does not know the permission), asked through sp_executesql.
QString mayCreateDatabaseQuery();

// The question batch a preset sends before it detaches the working database, in one round
// trip: whether each of the preset's files is a file where the server opens it, the files the
// working database has (databaseFilesQuery, so it can be attached again whole), which files
// the preset's primary data file records (so its attach need not ask again), then whether the
// login may attach. Each question stands alone: a server that refuses one (no
// HAS_PERMS_BY_NAME, no sys.master_files, no sysadmin for the DBCC) still answers the others.
QString presetQuestionsBatch(const QStringList& paths, FileApi api, const QString& workingDatabase,
                             const QString& primaryFile);

} // namespace korvane
