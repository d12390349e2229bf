// The system views as tables of columns: name, type and the value of each row.
#include "engine/system_views.h"

#include "engine/server_facts.h"
#include "engine/server_files.h"
#include "sql/checker.h"
#include "text/utf8.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace korvane::devserver {

namespace {

// A column whose value is the same in every row.
std::function<Value(const ViewRow&)> fixed(const char16_t* text) {
    // The lambda captures the pointer and builds a new string for each row, so the text must
    // outlive the view table: pass a literal or another constant of static lifetime, never the
    // buffer of a temporary string.
    return [text](const ViewRow&) -> Value { return std::u16string(text); };
}

// One row per database.
std::vector<ViewRow> perDatabase(const ViewSource& source) {
    // A database's id is its position in this list plus one: the first is 1, the third 3. perFile
    // and perSession number the same way, so ids agree between views only while all of them read
    // the same order.
    const std::vector<DatabaseInfo>& databases = source.databases;
    std::vector<ViewRow> rows;
    for (size_t i = 0; i < databases.size(); ++i) {
        // The row points into the source's vector instead of copying the entry, so that vector
        // must stay alive and unchanged until the column functions have read the row.
        rows.push_back({&databases[i], static_cast<int64_t>(i + 1), 1, {}});
    }
    return rows;
}

// One row per database, with its user access (0 MULTI_USER, 1 SINGLE_USER) in its cells.
std::vector<ViewRow> perDatabaseWithAccess(const ViewSource& source) {
    // Takes the ids and pointers from perDatabase and only adds cells, so both views of databases
    // give a database the same id.
    std::vector<ViewRow> rows = perDatabase(source);
    for (ViewRow& r : rows) {
        const bool single = source.catalog.isSingleUser(r.db->name);
        // The order matters: user_access reads cell 0 and user_access_desc cell 1 of the same
        // test, so the number and its description cannot disagree within a row.
        r.cells = {std::u16string(single ? u"1" : u"0"),
                   std::u16string(single ? u"SINGLE_USER" : u"MULTI_USER")};
    }
    return rows;
}

// One row per file of each database: its data file, then its log.
std::vector<ViewRow> perFile(const ViewSource& source) {
    const std::vector<DatabaseInfo>& databases = source.databases;
    std::vector<ViewRow> rows;
    for (size_t i = 0; i < databases.size(); ++i) {
        // The id repeats for each file while the file position counts from 1. The second database
        // with a data file and a log gives (2, 1) and (2, 2); fileOf takes the 1 off again. A
        // database without files gives no row.
        for (size_t f = 0; f < databases[i].files.size(); ++f) {
            // The path as clients see it (a mapped Windows drive's), computed here where the
            // catalog is at hand.
            rows.push_back({&databases[i],
                            static_cast<int64_t>(i + 1),
                            static_cast<int>(f + 1),
                            {source.catalog.shownPath(text::toUtf16(databases[i].files[f].path.string()))}});
        }
    }
    return rows;
}

// The value a row computed whole for the column at this index.
std::function<Value(const ViewRow&)> cell(size_t index) {
    // An index past the row's cells gives NULL instead of reading out of bounds. A row builder
    // that fills too few cells therefore shows up as NULLs in the result, not as an error.
    return [index](const ViewRow& r) -> Value { return index < r.cells.size() ? r.cells[index] : Value{}; };
}

// One row per session, with the database it uses (its id as sys.databases numbers it).
std::vector<ViewRow> perSession(const ViewSource& source) {
    // Keyed by session id, so each session of the snapshot below can be matched to the name of the
    // database it uses.
    const std::map<uint16_t, std::u16string> inUse = source.catalog.databasesInUse();
    std::vector<ViewRow> rows;
    for (const SessionInfo& s : source.catalog.sessions().snapshot()) {
        Value databaseId;
        if (auto it = inUse.find(s.spid); it != inUse.end()) {
            // Turns the database's name into its position plus one, the numbering perDatabase
            // uses, so the result can be joined to database_id in sys.databases. The names are
            // compared exactly, case included.
            for (size_t i = 0; i < source.databases.size(); ++i) {
                if (source.databases[i].name == it->second)
                    databaseId = number(static_cast<int64_t>(i + 1));
            }
        }
        // Only the session that asks is shown as running, since it is the one executing this
        // query; the others are reported as sleeping without a look at what they are doing.
        const bool running = s.spid == source.session.spid;
        // A client that gave no host or program name gets NULL in that column, not an empty
        // string. The login is passed on as it is.
        auto orNull = [](const std::u16string& t) -> Value { return t.empty() ? Value{} : Value{t}; };
        // There is no database behind these rows, so the pointer is null and the columns of this
        // view may read cells only; databaseName or fileOf would dereference null. The seven cells
        // follow the order of the ExecSessions columns, 0 to 6.
        rows.push_back(
            {nullptr,
             s.spid,
             1,
             {number(s.spid), orNull(s.host), orNull(s.program), s.login,
              std::u16string(running ? u"running" : u"sleeping"), std::u16string(u"1"), databaseId}});
    }
    return rows;
}

// Values travel as text, even for bit columns; the SQL type is declared apart from them, in the
// view's column list.
Value bit(bool b) {
    return std::u16string(b ? u"1" : u"0");
}

// sys.dm_os_file_exists(path): one row; a NULL path gives a row of NULLs (a guess).
std::vector<ViewRow> fileExistsRows(const ViewSource& source) {
    // The argument must be in the list even when it is NULL, as at() throws on an empty list. The
    // NULL case has to return before the path is dereferenced below.
    if (!source.args.at(0)) {
        return {{nullptr, 0, 1, {Value{}, Value{}, Value{}}}};
    }
    const FileQuestion q = askFile(source.catalog, *source.args[0]);
    // A directory does not count as an existing file: for a folder that is there the first cell is
    // 0 and the second 1, as in xp_fileexist.
    return {{nullptr, 0, 1, {bit(q.exists && !q.isDirectory), bit(q.isDirectory), bit(q.parentExists)}}};
}

// sys.dm_os_enumerate_filesystem(folder, pattern): the entries of the folder, level 0.
std::vector<ViewRow> enumerateRows(const ViewSource& source) {
    std::vector<ViewRow> rows;
    // A NULL folder gives no rows at all, unlike the file question above, which answers NULL with
    // one row of NULLs.
    if (!source.args.at(0)) {
        return rows;
    }
    const std::u16string folder = *source.args[0];
    // The folder is resolved to the server's own path and then turned back into the form clients
    // see, so parent_directory has one spelling however the caller wrote it. It is the same for
    // each entry and computed once.
    const std::u16string shownFolder =
        source.catalog.shownPath(text::toUtf16(source.catalog.resolve(folder).string()));
    // A NULL pattern means "*". The pattern must still be present in the argument list, because
    // at(1) throws when it is missing.
    for (const FolderEntry& e : listFolder(source.catalog, folder, source.args.at(1).value_or(u"*"))) {
        // The nine cells follow the order of the EnumerateFilesystem columns. Hidden is decided by
        // the name alone: ".profile" gives 1, "data.mdf" gives 0. Read-only and system are
        // reported as 0 without asking the file system.
        rows.push_back({nullptr,
                        0,
                        1,
                        {e.shownPath, shownFolder, e.name, std::u16string(u"0"), bit(e.directory), bit(false),
                         bit(false), bit(!e.name.empty() && e.name[0] == u'.'), number(e.size)}});
    }
    return rows;
}

// sys.dm_os_host_info: one row. A server with mapped Windows drives stands in for SQL Server
// on Windows and says so; otherwise Linux. Distribution and release are a guess at what tools
// show, not this machine's.
std::vector<ViewRow> hostInfoRows(const ViewSource& source) {
    // One flag picks the platform, distribution, release and SKU together, so a row never mixes
    // the two systems. The SKU is NULL on the Linux side, which is why host_sku is declared
    // nullable.
    const bool windows = !source.catalog.windowsDrives().empty();
    return {{nullptr,
             0,
             1,
             {std::u16string(windows ? u"Windows" : u"Linux"),
              std::u16string(windows ? u"Windows Server 2022 Datacenter" : u"Ubuntu"),
              std::u16string(windows ? u"10.0" : u"22.04"), std::u16string(), windows ? Value{u"8"} : Value{},
              std::u16string(u"1033")}}};
}

// This and the helpers below read the row's database pointer, so they belong only in views whose
// rows come from perDatabase, perDatabaseWithAccess or perFile; the other row builders leave it
// null.
Value databaseName(const ViewRow& r) {
    return r.db->name;
}
Value databaseId(const ViewRow& r) {
    return number(r.id);
}
Value databaseCreated(const ViewRow& r) {
    return createDate(*r.db);
}
const DatabaseFile& fileOf(const ViewRow& r) {
    // The row's file position counts from 1, so position 2 reads files[1]. at() throws if the
    // position does not fit the database's file list.
    return r.db->files.at(static_cast<size_t>(r.file - 1));
}
bool dataFile(const ViewRow& r) {
    return !fileOf(r).log;
}

// Each entry ties a column list to the function that builds its rows, and the two must change
// together: cell(n) relies on the order in which that function fills the cells. A column's name
// must also match the checker's spelling, since viewColumn finds it by name.
std::vector<SystemView> buildViews() {
    using T = SqlType;
    std::vector<SystemView> views;
    // The compatibility view older tools list databases with; only name and filename are its
    // own columns for "*" (see the checker).
    views.push_back(
        {tsql::Table::SysDatabases,
         {
             {u"name", nvarchar(128, false), databaseName},
             {u"dbid", typed(T::SmallInt, true), databaseId},
             {u"mode", typed(T::SmallInt, true), fixed(u"0")},
             // online, plus "truncate log on checkpoint" under simple recovery
             {u"status", typed(T::Int, true),
              [](const ViewRow& r) -> Value { return simpleRecovery(*r.db) ? u"65544" : u"65536"; }},
             {u"status2", typed(T::Int, true), fixed(u"1090519040")},
             {u"crdate", typed(T::DateTime, false), databaseCreated},
             {u"reserved", typed(T::DateTime, false), fixed(u"1900-01-01 00:00:00.000")},
             {u"category", typed(T::Int, true), fixed(u"0")},
             {u"cmptlevel", typed(T::TinyInt, false), fixed(u"160")},
             {u"filename", nvarchar(260, true), [](const ViewRow& r) -> Value { return r.db->fileName; }},
             {u"version", typed(T::SmallInt, true), fixed(u"957")},
         },
         perDatabase});
    // user_access and user_access_desc come from cells, so this view needs perDatabaseWithAccess;
    // with plain perDatabase both would turn into NULL.
    views.push_back(
        {tsql::Table::Databases,
         {
             {u"name", nvarchar(128, false), databaseName},
             {u"database_id", typed(T::Int, false), databaseId},
             {u"source_database_id", typed(T::Int, true), [](const ViewRow&) -> Value { return {}; }},
             {u"create_date", typed(T::DateTime, false), databaseCreated},
             {u"compatibility_level", typed(T::TinyInt, true), fixed(u"160")},
             {u"collation_name", nvarchar(128, true), fixed(kCollationName)},
             {u"user_access", typed(T::TinyInt, true), cell(0)},
             {u"user_access_desc", nvarchar(60, true), cell(1)},
             {u"is_read_only", typed(T::Bit, true), fixed(u"0")},
             {u"is_auto_close_on", typed(T::Bit, true), fixed(u"0")},
             {u"is_auto_shrink_on", typed(T::Bit, true), fixed(u"0")},
             {u"state", typed(T::TinyInt, true), fixed(u"0")},
             {u"state_desc", nvarchar(60, true), fixed(u"ONLINE")},
             {u"is_in_standby", typed(T::Bit, true), fixed(u"0")},
             {u"recovery_model", typed(T::TinyInt, true),
              [](const ViewRow& r) -> Value { return simpleRecovery(*r.db) ? u"3" : u"1"; }},
             {u"recovery_model_desc", nvarchar(60, true),
              [](const ViewRow& r) -> Value { return simpleRecovery(*r.db) ? u"SIMPLE" : u"FULL"; }},
         },
         perDatabaseWithAccess});
    // Several columns hang on the log flag alone: a data file shows type 0, ROWS, data space 1 and
    // max_size -1, a log shows 1, LOG, 0 and 268435456. file_id is the id kept with the file, not
    // its position in the list.
    views.push_back({tsql::Table::MasterFiles,
                     {
                         {u"database_id", typed(T::Int, false), databaseId},
                         {u"file_id", typed(T::Int, false),
                          [](const ViewRow& r) -> Value { return number(fileOf(r).fileId); }},
                         {u"type", typed(T::TinyInt, true),
                          [](const ViewRow& r) -> Value { return dataFile(r) ? u"0" : u"1"; }},
                         {u"type_desc", nvarchar(60, true),
                          [](const ViewRow& r) -> Value { return dataFile(r) ? u"ROWS" : u"LOG"; }},
                         {u"data_space_id", typed(T::Int, false),
                          [](const ViewRow& r) -> Value { return dataFile(r) ? u"1" : u"0"; }},
                         {u"name", nvarchar(128, false),
                          [](const ViewRow& r) -> Value {
                              // A file without a recorded logical name gets one derived from its
                              // database; the number passed, 2 for a log and 1 otherwise, follows
                              // the kind of file and not its position.
                              const DatabaseFile& f = fileOf(r);
                              return f.logicalName.empty() ? logicalFileName(*r.db, f.log ? 2 : 1)
                                                           : f.logicalName;
                          }},
                         {u"physical_name", nvarchar(260, false),
                          [](const ViewRow& r) -> Value { return r.cells.at(0); }},
                         {u"state", typed(T::TinyInt, true), fixed(u"0")},
                         {u"state_desc", nvarchar(60, true), fixed(u"ONLINE")},
                         {u"size", typed(T::Int, false),
                          [](const ViewRow& r) -> Value { return number(filePages(fileOf(r).path)); }},
                         {u"max_size", typed(T::Int, false),
                          [](const ViewRow& r) -> Value { return dataFile(r) ? u"-1" : u"268435456"; }},
                         {u"growth", typed(T::Int, false), fixed(u"8192")}, // data and log alike
                         {u"is_read_only", typed(T::Bit, false), fixed(u"0")},
                     },
                     perFile});
    // The sessions of clients; the server's own tasks (ids below 51) are not listed.
    views.push_back({tsql::Table::ExecSessions,
                     {
                         {u"session_id", typed(T::SmallInt, false), cell(0)},
                         {u"host_name", nvarchar(128, true), cell(1)},
                         {u"program_name", nvarchar(128, true), cell(2)},
                         {u"login_name", nvarchar(128, false), cell(3)},
                         {u"status", nvarchar(30, false), cell(4)},
                         {u"is_user_process", typed(T::Bit, false), cell(5)},
                         {u"database_id", typed(T::SmallInt, false), cell(6)},
                     },
                     perSession});
    views.push_back({tsql::Table::HostInfo,
                     {
                         {u"host_platform", nvarchar(256, false), cell(0)},
                         {u"host_distribution", nvarchar(256, false), cell(1)},
                         {u"host_release", nvarchar(256, false), cell(2)},
                         {u"host_service_pack_level", nvarchar(256, false), cell(3)},
                         {u"host_sku", typed(T::Int, true), cell(4)},
                         {u"os_language_version", typed(T::Int, false), cell(5)},
                     },
                     hostInfoRows,
                     true});
    // The table-valued functions about the server's files; SQL Server's column types.
    views.push_back({tsql::Table::FileExists,
                     {
                         {u"file_exists", typed(T::Bit, true), cell(0)},
                         {u"file_is_a_directory", typed(T::Bit, true), cell(1)},
                         {u"parent_directory_exists", typed(T::Bit, true), cell(2)},
                     },
                     fileExistsRows,
                     true});
    // The function's arguments reach only the row builder, through the source; the columns see
    // nothing but the finished cells.
    views.push_back({tsql::Table::EnumerateFilesystem,
                     {
                         {u"full_filesystem_path", nvarchar(512, false), cell(0)},
                         {u"parent_directory", nvarchar(512, false), cell(1)},
                         {u"file_or_directory_name", nvarchar(255, false), cell(2)},
                         {u"level", typed(T::Int, false), cell(3)},
                         {u"is_directory", typed(T::Bit, false), cell(4)},
                         {u"is_read_only", typed(T::Bit, false), cell(5)},
                         {u"is_system", typed(T::Bit, false), cell(6)},
                         {u"is_hidden", typed(T::Bit, false), cell(7)},
                         {u"size_in_bytes", typed(T::BigInt, true), cell(8)},
                     },
                     enumerateRows,
                     true});
    return views;
}

} // namespace

const std::vector<SystemView>& systemViews() {
    // Built on the first call and kept until the program ends, so the pointers and references that
    // systemView and viewColumn hand out stay valid. C++ guarantees a single initialization even
    // when several threads arrive at once.
    static const std::vector<SystemView> views = buildViews();
    return views;
}

const SystemView* systemView(tsql::Table table) {
    // A table without an entry, such as Table::None, gives nullptr, so callers must check before
    // using the result.
    for (const SystemView& view : systemViews()) {
        if (view.table == table) {
            return &view;
        }
    }
    return nullptr;
}

const ViewColumn& viewColumn(tsql::Table table, int index) {
    const SystemView* view = systemView(table);
    // The index counts in the checker's column list, not in the view's own. The name bridges the
    // two: if the checker had "filename" at index 1, the search below would still find it at
    // position 9 of the SysDatabases columns.
    const auto& names = tsql::tableColumns(table);
    // An unknown view, a negative index and one past the end all fall through to the exception
    // below. The sign is tested before the cast to an unsigned type.
    if (view != nullptr && index >= 0 && static_cast<size_t>(index) < names.size()) {
        const std::u16string& name = names[static_cast<size_t>(index)];
        const auto it = std::find_if(view->columns.begin(), view->columns.end(),
                                     [&](const ViewColumn& c) { return c.name == name; });
        if (it != view->columns.end()) {
            return *it;
        }
    }
    // The checker only resolves columns the view lists, so this is a fault of the tables.
    throw std::logic_error("a system view column the engine does not serve");
}

} // namespace korvane::devserver
