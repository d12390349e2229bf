// Composition of the maintenance T-SQL texts; see SqlText.h.
#include "maintenance/SqlText.h"

#include <algorithm>

namespace korvane {

// Composes T-SQL as text and sends nothing itself. A value that stands as a string goes through
// sqlStringLiteral(), which builds on QuotedStr(), while a database name that stands as an
// identifier goes through quotedName(); the two escapes are not interchangeable. Both
// attachBatch() overloads put attachGuard() in front of the statement that attaches. Callers pass
// raw values, because a value quoted beforehand would have its quotes doubled again.
QString QuotedStr(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString sqlStringLiteral(const QString& value, NonAsciiLiteral form) {
    // One UTF-16 unit above 0x7F is enough, and surrogates count too: under National, Café becomes
    // N'Café' while Sales stays 'Sales'.
    const bool outsideAscii =
        std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() > 0x7F; });
    if (form == NonAsciiLiteral::National && outsideAscii)
        return QLatin1Char('N') + QuotedStr(value);
    return QuotedStr(value);
}

QString quotedName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char(']'), QStringLiteral("]]"));
    return QLatin1Char('[') + quoted + QLatin1Char(']');
}

bool sameDatabaseName(const QString& a, const QString& b) {
    const auto withoutTrailingSpaces = [](const QString& s) {
        // Only the space character is dropped, not tabs: "Sales  " has size 7 and end stops at 5.
        // The result is a view into s, so s must outlive the comparison.
        qsizetype end = s.size();
        while (end > 0 && s.at(end - 1) == QLatin1Char(' '))
            --end;
        return QStringView(s).left(end);
    };
    return withoutTrailingSpaces(a).compare(withoutTrailingSpaces(b), Qt::CaseInsensitive) == 0;
}

QString databaseListQuery() {
    return QStringLiteral("select name,FileName from sysdatabases order by name");
}

namespace {

// One space after the guard's closing brackets; the statement follows on the same line.
QString attachGuard(const QString& quotedDatabaseName) {
    // The name arrives already quoted. A T-SQL IF without BEGIN and END governs only the next
    // statement, so whatever follows the guard has to be a single statement.
    return u"If Not(exists(Select name from sysdatabases where name=" + quotedDatabaseName + u")) ";
}

QString fileList(const QStringList& paths, NonAsciiLiteral form) {
    QStringList items;
    items.reserve(paths.size());
    for (const QString& path : paths)
        items.append(u"(FILENAME = " + sqlStringLiteral(path, form) + u')');
    return items.join(u", ");
}

} // namespace

QString attachBatch(const QString& databaseName, const QString& dataFile,
                    const std::optional<QString>& logFile, NonAsciiLiteral form) {
    const QString name = sqlStringLiteral(databaseName, form);
    if (logFile) {
        return attachGuard(name) + u"EXEC sp_attach_db @dbname = " + name + u",@filename1 = " +
               sqlStringLiteral(dataFile, form) + u",@filename2 = " + sqlStringLiteral(*logFile, form);
    }
    return attachGuard(name) + u"EXEC sp_attach_single_file_db @dbname = " + name + u",@physname = " +
           sqlStringLiteral(dataFile, form);
}

QString attachBatch(const QString& databaseName, const AttachFiles& files, NonAsciiLiteral form) {
    const QString name = sqlStringLiteral(databaseName, form);
    const qsizetype count = files.data.size() + files.logs.size();
    // This case must be picked out before the limit test, or a lone data file would go to
    // sp_attach_db instead of the single-file procedure.
    if (files.data.size() == 1 && files.logs.isEmpty())
        return attachBatch(databaseName, files.data.front(), std::nullopt, form);
    // 16 files still go to the procedure; 17 go to CREATE DATABASE.
    if (count <= attachProcedureFileLimit) {
        QString batch = attachGuard(name) + u"EXEC sp_attach_db @dbname = " + name;
        qsizetype n = 0;
        // n runs on across both lists, so two data files and one log become @filename1, @filename2
        // and @filename3, with the primary data file first.
        for (const QStringList* list : {&files.data, &files.logs}) {
            for (const QString& path : *list)
                batch += u",@filename" + QString::number(++n) + u" = " + sqlStringLiteral(path, form);
        }
        return batch;
    }
    // The name appears in two forms: for O'Neil the guard compares with 'O''Neil' and the
    // statement creates [O'Neil].
    QString batch = attachGuard(name) + u"CREATE DATABASE " + quotedName(databaseName) + u" ON " +
                    fileList(files.data, form);
    if (!files.logs.isEmpty())
        batch += u" LOG ON " + fileList(files.logs, form);
    return batch + u" FOR ATTACH";
}

QString detachCommand(const QString& databaseName, NonAsciiLiteral form) {
    return u"EXEC sp_detach_db " + sqlStringLiteral(databaseName, form);
}

// Every database name below is a string literal passed to db_id, never spliced in as an
// identifier; @@SPID is this session.
QString otherSessionsQuery(const QString& databaseName) {
    // db_id gives NULL for an unknown name, and a comparison with NULL matches no row, so the
    // count is then 0 and not an error.
    return u"select count(*) from sys.dm_exec_sessions where database_id = db_id(" +
           sqlStringLiteral(databaseName) + u") and session_id <> @@SPID";
}

QString otherSessionsQueryBefore2012(const QString& databaseName) {
    return u"select count(distinct spid) from master.dbo.sysprocesses where dbid = db_id(" +
           sqlStringLiteral(databaseName) + u") and spid <> @@SPID";
}

QString singleUserCommand(const QString& databaseName) {
    return u"ALTER DATABASE " + quotedName(databaseName) + u" SET SINGLE_USER WITH ROLLBACK IMMEDIATE";
}

QString multiUserCommand(const QString& databaseName) {
    return u"ALTER DATABASE " + quotedName(databaseName) + u" SET MULTI_USER";
}

} // namespace korvane
