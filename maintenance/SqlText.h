// The T-SQL texts the maintenance actions send: the list query, the guarded attach batch and
// the detach command, composed from plain values. Pure (Qt Core only); nothing here throws.
#pragma once

#include <QString>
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

// "select name,FileName from sysdatabases order by name"
QString databaseListQuery();

// The guarded attach batch: does nothing when a database of that name exists, otherwise
// attaches from the data file and the log file (two-file form) or, with no log file, from
// the data file alone (single-file form). Values are sent unchanged apart from quoting.
QString attachBatch(const QString& databaseName, const QString& dataFile,
                    const std::optional<QString>& logFile, NonAsciiLiteral form = NonAsciiLiteral::National);

// "EXEC sp_detach_db " followed by the quoted name.
QString detachCommand(const QString& databaseName, NonAsciiLiteral form = NonAsciiLiteral::National);

} // namespace korvane
