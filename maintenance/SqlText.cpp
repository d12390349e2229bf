// Composition of the maintenance T-SQL texts; see SqlText.h.
#include "maintenance/SqlText.h"

#include <algorithm>

namespace korvane {

QString QuotedStr(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString sqlStringLiteral(const QString& value, NonAsciiLiteral form) {
    const bool outsideAscii =
        std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() > 0x7F; });
    if (form == NonAsciiLiteral::National && outsideAscii)
        return QLatin1Char('N') + QuotedStr(value);
    return QuotedStr(value);
}

QString databaseListQuery() {
    return QStringLiteral("select name,FileName from sysdatabases order by name");
}

QString attachBatch(const QString& databaseName, const QString& dataFile,
                    const std::optional<QString>& logFile, NonAsciiLiteral form) {
    const QString name = sqlStringLiteral(databaseName, form);
    // One space after the guard's closing brackets; the EXEC follows on the same line.
    const QString guard = u"If Not(exists(Select name from sysdatabases where name=" + name + u")) ";
    if (logFile) {
        return guard + u"EXEC sp_attach_db @dbname = " + name + u",@filename1 = " +
               sqlStringLiteral(dataFile, form) + u",@filename2 = " + sqlStringLiteral(*logFile, form);
    }
    return guard + u"EXEC sp_attach_single_file_db @dbname = " + name + u",@physname = " +
           sqlStringLiteral(dataFile, form);
}

QString detachCommand(const QString& databaseName, NonAsciiLiteral form) {
    return u"EXEC sp_detach_db " + sqlStringLiteral(databaseName, form);
}

} // namespace korvane
