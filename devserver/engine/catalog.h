// The devserver's catalog of databases: the four system databases plus whatever has been
// attached, persisted in the data directory so that a restart - or a kill -9 at any
// moment - never loses or corrupts it. It also applies SQL Server's attach and detach
// rules and counts which sessions use which database. Thread-safe: one mutex guards the
// list, the use counts and the catalog file, so an attach and the "in use" check of a
// detach are atomic.
#pragma once

#include "engine/dbfile.h"
#include "engine/response.h"
#include "engine/sessions.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver {

// A Windows drive letter whose paths the server takes, and the folder they live under.
struct WindowsDrive {
    char16_t letter = u'D';
    std::filesystem::path root;
};

// One file of a database, in file id order in DatabaseInfo::files.
struct DatabaseFile {
    uint16_t fileId = 1;
    bool log = false;
    std::u16string logicalName; // empty: the name the server gives a two-file database's files
    std::filesystem::path path; // absolute
};

struct DatabaseInfo {
    std::u16string name;            // as it was attached (system ones: master, tempdb, model, msdb)
    std::u16string fileName;        // sysdatabases.filename: the primary path as the attacher gave it
    std::filesystem::path dataFile; // the primary file as the server resolved it (absolute)
    std::filesystem::path logFile;  // the log file (absolute)
    std::string guid;               // database GUID pairing the files, 32 hex digits
    bool system = false;
    // Every file: the primary (id 1) and the log (id 2) first, then whatever else the
    // database has. Two entries for a database of a data file and a log.
    std::vector<DatabaseFile> files;
};

// What a system procedure produced: its messages in order and whether it succeeded
// (RETURNSTATUS 0) or failed (1).
struct ProcOutcome {
    std::vector<ServerMessage> messages;
    bool succeeded = false;
    std::u16string procName;     // the procedure (or statement) the messages name
    std::vector<RowSet> results; // the result sets it returned, before its end
};

struct AttachRequest {
    std::u16string procName;                // sp_attach_db or sp_attach_single_file_db, for messages
    std::u16string name;                    // @dbname (after the varchar/nvarchar conversion)
    std::u16string primaryFile;             // @filename1 / @physname, as given
    std::vector<std::u16string> otherFiles; // @filename2..@filename16 that were not NULL
    // sp_attach_single_file_db: a missing or foreign log is replaced by a new one. Also true
    // for sp_attach_db with only a primary file, which attaches FOR ATTACH and so rebuilds a
    // cleanly shut down database's missing log the same way.
    bool mayBuildLog = false;
    // CREATE DATABASE ... FOR ATTACH_REBUILD_LOG: the recorded logs are not looked for; one
    // new log is built beside the primary file.
    bool rebuildLog = false;
};

// The steps of saving the catalog file, for the crash-point seam below.
enum class SaveStep {
    TempWritten, // the new catalog is complete in the temporary file, flushed; not yet renamed
    Renamed,     // the temporary file has replaced the catalog file; the directory not yet flushed
};
// Called at each step with the temporary file's path. Tests throw from it to stop a save there,
// as a crash (kill -9, power loss) would, and may damage the temporary file first.
using SaveHook = std::function<void(SaveStep, const std::filesystem::path& temp)>;

class Catalog {
  public:
    // Creates dataDir if missing, the system databases' files if missing, and loads the
    // catalog file. Throws std::runtime_error when the directory cannot be used or the
    // catalog file is damaged (a damaged catalog is never silently replaced).
    explicit Catalog(const std::filesystem::path& dataDir, SaveHook saveHook = {});

    const std::filesystem::path& dataDir() const { return dataDir_; }

    // Snapshot in database id order: master, tempdb, model, msdb, then in attach order.
    std::vector<DatabaseInfo> databases() const;
    std::optional<DatabaseInfo> find(std::u16string_view name) const;

    ProcOutcome attach(const AttachRequest& request);
    // sp_detach_db: name as given (compared case-insensitively); nothing for NULL.
    ProcOutcome detach(const std::optional<std::u16string>& name);

    // A session starts using a database: returns its name as the catalog spells it, or
    // nothing when no such database exists, or when it is single-user and another session
    // uses it (then *singleUserElsewhere is set). Pair each success with one release().
    std::optional<std::u16string> acquire(std::u16string_view name, uint16_t spid = 0,
                                          bool* singleUserElsewhere = nullptr);
    void release(std::u16string_view name, uint16_t spid = 0);
    // Every database the session uses is released (it was ended, or it closed).
    void releaseAll(uint16_t spid);
    // The database a session uses, by session id (sys.dm_exec_sessions).
    std::map<uint16_t, std::u16string> databasesInUse() const;

    // ALTER DATABASE ... SET SINGLE_USER / MULTI_USER. The outcome names the other sessions
    // using the database, which the caller ends (or refuses to) before the option holds.
    struct UserAccessChange {
        enum class Result { Done, NoSuchDatabase, SystemDatabase, InUseElsewhere };
        Result result = Result::Done;
        std::u16string name;          // as the catalog spells it
        std::vector<uint16_t> others; // other sessions using it (Done with rollback, InUseElsewhere)
    };
    // rollback: the others are to be ended; without it their presence refuses the change.
    UserAccessChange setSingleUser(std::u16string_view name, uint16_t spid, bool rollback);
    UserAccessChange setMultiUser(std::u16string_view name);
    bool isSingleUser(std::u16string_view name) const;

    // The open sessions: who they are and how to end them.
    SessionRegistry& sessions() { return sessions_; }
    const SessionRegistry& sessions() const { return sessions_; }

    // Paths relative to this directory are how procedures' file names are resolved (the
    // server's working directory at construction).
    const std::filesystem::path& baseDir() const { return baseDir_; }
    // A path as a client gives it, as this server opens it: relative ones under baseDir,
    // D:\... under the folder mapped to drive D when there is one.
    std::filesystem::path resolve(std::u16string_view given) const;
    // A path of this machine as clients see it: under a mapped folder, as a drive path.
    std::u16string shownPath(std::u16string_view local) const;
    // Paths on these Windows drives are accepted, each mapped under its folder. Call before
    // the server takes sessions.
    void setWindowsDrives(std::vector<WindowsDrive> drives);
    const std::vector<WindowsDrive>& windowsDrives() const { return drives_; }
    // Logins that may not create databases (so not attach them either) but may detach: the
    // server's --no-create-database. Call before the server takes sessions.
    void setCreateDatabaseDenied(std::vector<std::u16string> logins);
    bool mayCreateDatabases(std::u16string_view login) const;
    // Logins that may not read the database list (sysdatabases, sys.databases): the server's
    // --no-list-databases. Call before the server takes sessions.
    void setListDatabasesDenied(std::vector<std::u16string> logins);
    bool mayListDatabases(std::u16string_view login) const;

  private:
    void createSystemDatabases();
    void load();
    void save() const; // caller holds mutex_
    std::optional<std::u16string> fileInUseBy(const std::filesystem::path& file) const;
    std::optional<std::filesystem::path> fromWindowsPath(std::u16string_view given) const;
    // The attach of a database whose primary file lists its files (more than a data file and
    // a log); caller holds mutex_ and has checked the name and the primary file.
    ProcOutcome attachMany(const AttachRequest& request, const std::filesystem::path& primary,
                           const DbFileRead& data);
    // Adds the database and saves the catalog; undoes the add when the save fails.
    ProcOutcome commitAttach(DatabaseInfo info, ProcOutcome out);

    std::filesystem::path dataDir_;
    std::filesystem::path baseDir_;
    mutable std::mutex mutex_;
    std::vector<DatabaseInfo> databases_; // system ones first
    // By folded name: the ids of the sessions using each database (a session may appear
    // twice while a USE moves it), and the single-user databases.
    std::map<std::u16string, std::multiset<uint16_t>> users_;
    std::set<std::u16string> singleUser_;
    SessionRegistry sessions_;
    std::vector<WindowsDrive> drives_;
    std::vector<std::u16string> createDatabaseDenied_;
    std::vector<std::u16string> listDatabasesDenied_;
    SaveHook saveHook_;
};

} // namespace korvane::devserver
