// The T-SQL texts the maintenance actions send: the list query, the guarded attach batches,
// the detach command and the texts that close other sessions first, composed from plain
// values. Pure (Qt Core only); nothing here throws.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace korvane {

// How a value holding a character outside ASCII is written. A plain '…' literal is
// varchar: the server converts it to its code page before the procedures see it, so a
// Persian name would arrive as question marks. N'…' keeps it as Unicode. ASCII-only values
// are written plainly in both forms.
enum class NonAsciiLiteral {
    National, // N'…' when any character is above U+007F (what the program sends)
    Plain,    // always '…' (the text older builds sent; kept for tests that show the loss)
};

// Wraps the value in single quotes and doubles every single quote inside it; nothing else
// is changed. O'Neil -> 'O''Neil', empty -> ''.
QString QuotedStr(const QString& value);

// QuotedStr, with the N prefix when the form asks for it and the value needs it.
QString sqlStringLiteral(const QString& value, NonAsciiLiteral form = NonAsciiLiteral::National);

// An identifier in brackets with every ']' inside doubled: Sales -> [Sales], a]b -> [a]]b].
// Used wherever a statement names a database (ALTER DATABASE, CREATE DATABASE); a string
// literal cannot stand there.
QString quotedName(const QString& name);

// Whether the server takes two database names for the same one, as its default collation
// compares them: regardless of case, and with trailing spaces ignored (the shorter is padded
// with spaces before comparing). Leading spaces count.
bool sameDatabaseName(const QString& a, const QString& b);

// "select name,FileName from sysdatabases order by name"
QString databaseListQuery();

// The guarded attach batch: does nothing when a database of that name exists, otherwise
// attaches from the data file and the log file (two-file form) or, with no log file, from
// the data file alone (single-file form). Values are sent unchanged apart from quoting.
QString attachBatch(const QString& databaseName, const QString& dataFile,
                    const std::optional<QString>& logFile, NonAsciiLiteral form = NonAsciiLiteral::National);

// The files of one database, as the attach batch names them: the primary data file first,
// then the other data files, then the log files.
struct AttachFiles {
    QStringList data; // data[0] is the primary data file
    QStringList logs;

    friend bool operator==(const AttachFiles&, const AttachFiles&) = default;
};

// The largest number of files sp_attach_db takes (@filename1 .. @filename16).
inline constexpr qsizetype attachProcedureFileLimit = 16;

// The guarded attach batch for a database of any number of files. One data file and at most
// one log file give exactly the two-file or single-file batch above; up to 16 files in all,
// sp_attach_db with every file; more, CREATE DATABASE [name] ON (...) LOG ON (...) FOR ATTACH
// (the procedure stops at 16), behind the same guard. files.data must not be empty.
QString attachBatch(const QString& databaseName, const AttachFiles& files,
                    NonAsciiLiteral form = NonAsciiLiteral::National);

// "EXEC sp_detach_db " followed by the quoted name.
QString detachCommand(const QString& databaseName, NonAsciiLiteral form = NonAsciiLiteral::National);

// How many sessions other than this one use the database: one row, one int column.
// sys.dm_exec_sessions has database_id from SQL Server 2012; sys.sysprocesses (one row per
// worker, hence distinct) is the answer on older servers. Without VIEW SERVER STATE both see
// only this session, so the count is then 0.
QString otherSessionsQuery(const QString& databaseName);
QString otherSessionsQueryBefore2012(const QString& databaseName);

// Ends every other session's use of the database, rolling back their open transactions, so
// the detach that follows finds it free: ALTER DATABASE [name] SET SINGLE_USER WITH ROLLBACK
// IMMEDIATE.
QString singleUserCommand(const QString& databaseName);

// Undoes singleUserCommand when the detach after it fails: ALTER DATABASE [name] SET
// MULTI_USER.
QString multiUserCommand(const QString& databaseName);

} // namespace korvane
