// The statements about a database's files: DBCC CHECKPRIMARYFILE (what a primary data file
// records) and CREATE DATABASE ... FOR ATTACH (an attach of any number of files).
#include "engine/server_facts.h"
#include "engine/statements.h"
#include "text/utf8.h"

namespace korvane::devserver {

using tsql::Msg;

namespace {

// sysfiles.status bits: 0x2 a disk file, 0x40 a log file (as the window reads them).
constexpr int64_t kStatusDisk = 0x2;
constexpr int64_t kStatusLog = 0x40;

// The files a primary data file records, in file id order; a two-file database's primary
// records its log path only, and the logical names CREATE DATABASE gives by default.
std::vector<DbFileEntry> recordedFiles(const DbFileHeader& header, const std::filesystem::path& primary) {
    if (!header.files.empty())
        return header.files;
    return {{DbFileKind::PrimaryData, 1, header.databaseName, text::toUtf16(primary.string())},
            {DbFileKind::Log, 2, header.databaseName + u"_log", header.logPath}};
}

} // namespace

void StatementRunner::runDbcc(const tsql::DbccStmt& dbcc, int line) {
    session_.lastRowCount = 0;
    if (dbcc.command != u"checkprimaryfile") {
        add(makeMessage(Msg::DbccUnknown, {}, line));
        return;
    }
    // DBCC CHECKPRIMARYFILE(path [, option]): option 0 whether the file is a primary data file;
    // 1 every file with its sizes (sysfiles' columns); 2 the database's name, version and
    // collation; 3 every file's status, id, logical name and path. The columns of 1 and 2 are
    // a guess at SQL Server's; 0 and 3 are what tools read.
    if (dbcc.args.empty() || dbcc.args.size() > 2) {
        add(makeMessage(Msg::DbccBadOption, {1}, line));
        return;
    }
    for (const tsql::Expr& a : dbcc.args) {
        if (!checkSupported(a, line))
            return;
    }
    const Value path = valueOf(dbcc.args[0], nullptr);
    const std::optional<int64_t> option =
        dbcc.args.size() == 2 ? parseInteger(valueOf(dbcc.args[1], nullptr).value_or(u"")) : int64_t{0};
    if (!option || *option < 0 || *option > 3) {
        add(makeMessage(Msg::DbccBadOption, {2}, line));
        return;
    }
    const std::u16string given = path.value_or(u"");
    const std::filesystem::path file = catalog_.resolve(given);
    const DbFileRead read = readDbFile(file);
    if (read.error != OsError::None) {
        add(makeMessage(Msg::CannotOpenPhysicalFile,
                        {given, static_cast<int>(read.error), osErrorText(read.error)}, line));
        return;
    }
    const bool primary = read.ours && read.header.kind == DbFileKind::PrimaryData;
    RowSet rows;
    rows.countRows = (session_.options & kOptNoCount) == 0;
    auto column = [](const char16_t* name, ColumnInfo type) {
        type.name = name;
        return type;
    };
    if (*option == 0) {
        rows.columns = {column(u"IsMDF", typed(SqlType::Int, false))};
        rows.rows.push_back({number(primary ? 1 : 0)});
    } else if (!primary) {
        add(makeMessage(Msg::NotPrimaryFile, {given}, line));
        return;
    } else if (*option == 2) {
        rows.columns = {column(u"property", nvarchar(128, false)),
                        column(u"value", variantOf(SqlType::NVarChar))};
        rows.rows = {{std::u16string(u"Database name"), read.header.databaseName},
                     {std::u16string(u"Database version"), std::u16string(u"957")},
                     {std::u16string(u"Collation"), std::u16string(kCollationName)}};
    } else {
        const bool sizes = *option == 1;
        rows.columns = {column(u"status", typed(SqlType::Int, false)),
                        column(u"fileid", typed(SqlType::SmallInt, false)),
                        column(u"name", nvarchar(128, false)), column(u"filename", nvarchar(260, false))};
        if (sizes) {
            rows.columns.push_back(column(u"size", typed(SqlType::Int, false)));
            rows.columns.push_back(column(u"maxsize", typed(SqlType::Int, false)));
            rows.columns.push_back(column(u"growth", typed(SqlType::Int, false)));
        }
        for (const DbFileEntry& f : recordedFiles(read.header, file)) {
            const bool log = f.kind == DbFileKind::Log;
            std::vector<Value> row = {number(kStatusDisk | (log ? kStatusLog : 0)), number(f.fileId),
                                      f.logicalName, catalog_.shownPath(f.path)};
            if (sizes) {
                row.emplace_back(number(filePages(text::toUtf8(f.path))));
                row.emplace_back(log ? u"268435456" : u"-1");
                row.emplace_back(u"8192");
            }
            rows.rows.push_back(std::move(row));
        }
    }
    session_.lastRowCount = static_cast<int64_t>(rows.rows.size());
    response_.items.emplace_back(std::move(rows));
    if (!dbcc.noInfoMessages) {
        add(makeMessage(Msg::DbccCompleted, {}, line));
    }
}

void StatementRunner::runCreateDatabase(const tsql::CreateDatabaseStmt& create, int line) {
    session_.lastRowCount = 0;
    if (session_.tranCount > 0) {
        add(makeMessage(Msg::NotInUserTransaction, {u"CREATE DATABASE"}, line));
        return;
    }
    if (!catalog_.mayCreateDatabases(session_.login)) {
        add(makeMessage(Msg::CreateDatabasePermissionDenied, {u"master"}, line));
        return;
    }
    // Only FOR ATTACH is in the subset: the files are the database, none is created but a
    // rebuilt log. The primary file is the first listed, as in SQL Server.
    AttachRequest request;
    request.name = create.database;
    bool first = true;
    for (const auto* list : {&create.dataFiles, &create.logFiles}) {
        for (const tsql::Expr& e : *list) {
            if (!checkSupported(e, line))
                return;
            const std::u16string path = valueOf(e, nullptr).value_or(u"");
            if (first)
                request.primaryFile = path;
            else
                request.otherFiles.push_back(path);
            first = false;
        }
    }
    request.rebuildLog = create.rebuildLog;
    request.mayBuildLog = create.rebuildLog || create.logFiles.empty();
    ProcOutcome outcome = catalog_.attach(request);
    for (ServerMessage& m : outcome.messages) {
        m.line = line;
        add(std::move(m));
    }
}

} // namespace korvane::devserver
