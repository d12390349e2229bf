// The catalog of databases: loading and saving its file, and the attach and detach rules.
#include "engine/catalog.h"

#include "engine/dbfile.h"
#include "sql/collation.h"
#include "sql/parser.h"
#include "text/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::devserver {

namespace fs = std::filesystem;
using text::toUtf8;
using tsql::foldName;
using tsql::Msg;
using tsql::namesEqual;

namespace {

// The catalog lives in the first file. The second exists while save runs, or after a save that
// stopped before its rename, and load deletes such a leftover.
constexpr const char* kCatalogFile = "catalog.kvc";
constexpr const char* kCatalogTemp = "catalog.kvc.tmp";
// The first line of the catalog file. load compares it whole, so changing this text makes existing
// catalogs count as damaged.
constexpr const char* kCatalogMagic = "korvane-catalog 1";

// File names are relative to the data directory. createSystemDatabases joins them to it on each
// start, so these rows are not written to the catalog file.
struct SystemDatabase {
    const char16_t* name;
    const char* dataFile;
    const char* logFile;
};

// In database id order: master 1, tempdb 2, model 3, msdb 4.
constexpr SystemDatabase kSystemDatabases[] = {
    {u"master", "master.mdf", "mastlog.ldf"},
    {u"tempdb", "tempdb.mdf", "templog.ldf"},
    {u"model", "model.mdf", "modellog.ldf"},
    {u"msdb", "MSDBData.mdf", "MSDBLog.ldf"},
};

// Paths go as UTF-16 into file headers, messages and the fileName a database shows. The same
// conversion on both sides lets attach compare a remembered log path with a new one as text.
std::u16string pathText(const fs::path& p) {
    return text::toUtf16(p.string());
}

// In the catalog file a tab separates fields and a newline ends a record, so both are written as
// two characters when they occur inside a name or path. The backslash is doubled so that
// splitEscaped can tell an escape from a real one: a tab between a and b becomes a, backslash, t,
// b.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The inverse of escape. A raw tab starts a new field, while a tab made from an escape lands
// inside the current one.
std::vector<std::string> splitEscaped(const std::string& line) {
    // Starting with one empty field means that an empty line gives one field, and a line ending in
    // a tab gives an empty last field. load relies on this when it counts fields.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            // After a backslash, t, n and r become their control characters and anything else
            // stands for itself, which undoes the doubled backslash. A lone backslash at the end
            // of the line is kept by the branch below.
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// A name usable as part of a file name: the characters no file system accepts become '_'.
std::string fileNamePart(const std::u16string& name) {
    std::u16string safe = name;
    for (char16_t& c : safe) {
        // With the separators gone the result is a single path component, so a log named after the
        // database lands beside its primary file: a/b:c becomes a_b_c.
        if (c == u'/' || c == u'\\' || c == 0 || c == u':') {
            c = u'_';
        }
    }
    return toUtf8(safe);
}

} // namespace

// Builds the whole catalog or throws. The system databases go in before load, so they come first
// in databases_ and keep their id order, with the attached ones after them in file order.
Catalog::Catalog(const fs::path& dataDir, SaveHook saveHook) : saveHook_(std::move(saveHook)) {
    // Taken once, so relative paths in later attaches mean the same place even if the process
    // changes its working directory.
    baseDir_ = fs::current_path();
    dataDir_ = fs::absolute(dataDir).lexically_normal();
    fs::create_directories(dataDir_);
    // Done after the directory exists, so that symbolic links in it are resolved. fileInUseBy
    // compares paths with plain equality, and resolve canonicalises the local paths it is given in
    // the same way.
    dataDir_ = fs::weakly_canonical(dataDir_);
    createSystemDatabases();
    load();
}

// Opens each system database's files and creates those that are missing, so a first start on an
// empty directory and a later start take the same path. The entries are marked system, which makes
// save skip them and detach refuse them.
void Catalog::createSystemDatabases() {
    for (const SystemDatabase& sys : kSystemDatabases) {
        const fs::path data = dataDir_ / sys.dataFile;
        const fs::path log = dataDir_ / sys.logFile;
        DbFileRead read = readDbFile(data);
        // Only a missing file is created. It is then read back, so the header used below is the
        // one on disk in both cases.
        if (read.error == OsError::FileNotFound) {
            DbFileHeader header;
            header.kind = DbFileKind::PrimaryData;
            header.guid = newGuid();
            header.databaseName = sys.name;
            header.logPath = pathText(log);
            createDbFile(data, header);
            read = readDbFile(data);
        }
        // Reached for a file that is there but cannot be read or is not in this format. The
        // exception ends the construction and the file is left as it was.
        if (!read.ours) {
            throw std::runtime_error("system database file is not usable: " + data.string());
        }
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // present and is not written over. The log takes its guid from the data file, because
        // equal guids are what pair the two.
        if (!fs::exists(fs::symlink_status(log))) {
            DbFileHeader header;
            header.kind = DbFileKind::Log;
            header.guid = read.header.guid;
            header.databaseName = sys.name;
            createDbFile(log, header);
        }
        DatabaseInfo info;
        info.name = sys.name;
        info.fileName = pathText(data);
        info.dataFile = data;
        info.logFile = log;
        info.guid = guidToString(read.header.guid);
        info.system = true;
        // File 1 is the data file and file 2 the log, with empty logical names. load and attach
        // use the same pair for a database of two files.
        info.files = {{1, false, {}, data}, {2, true, {}, log}};
        databases_.push_back(std::move(info));
    }
}

// Reads the file that save wrote, checking the trailer and its checksum before any record is used.
// A missing file means no attached databases yet; a file that fails a check throws, so the catalog
// does not start with part of its entries.
void Catalog::load() {
    // A leftover temp file is an update that never committed: the rename is the commit.
    std::error_code ec;
    fs::remove(dataDir_ / kCatalogTemp, ec);

    const fs::path file = dataDir_ / kCatalogFile;
    if (!fs::exists(file)) {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    auto damaged = [&]() { return std::runtime_error("catalog file is damaged: " + file.string()); };
    const size_t endPos = text.rfind("\nend ");
    // The trailer has to end in a newline, so a file cut off inside its last line is refused even
    // if the digits left would still parse.
    if (endPos == std::string::npos || text.empty() || text.back() != '\n') {
        throw damaged();
    }
    // The newline before the trailer belongs to the body, hence the + 1. These are the bytes save
    // computed its checksum over; one byte more or less would make each catalog look damaged.
    const std::string body = text.substr(0, endPos + 1);
    unsigned long count = 0;
    unsigned long crc = 0;
    if (std::sscanf(text.c_str() + endPos + 1, "end %lu %lx", &count, &crc) != 2 ||
        crc != crc32(body.data(), body.size())) {
        throw damaged();
    }
    std::istringstream lines(body);
    std::string line;
    std::getline(lines, line);
    if (line != kCatalogMagic) {
        throw damaged();
    }
    // Records are collected here first and moved to databases_ after the last check, so a damaged
    // line adds nothing.
    std::vector<DatabaseInfo> loaded;
    while (std::getline(lines, line)) {
        // name, filename, data file, log file, guid; then, for a database of more files,
        // each file as id, kind (D or L), logical name, path.
        const std::vector<std::string> f = splitEscaped(line);
        // Five fixed fields, then four for each file. A database with two data files and a log has
        // 5 + 3 * 4 = 17 fields; a line of 18 is refused.
        if (f.size() < 5 || (f.size() - 5) % 4 != 0) {
            throw damaged();
        }
        DatabaseInfo info;
        info.name = text::toUtf16(f[0]);
        info.fileName = text::toUtf16(f[1]);
        info.dataFile = fs::path(f[2]);
        info.logFile = fs::path(f[3]);
        info.guid = f[4];
        // A line of five fields means the plain pair, data file 1 and log 2, both unnamed. When
        // file fields follow, this default is dropped and the list comes from the line.
        info.files = {{1, false, {}, info.dataFile}, {2, true, {}, info.logFile}};
        if (f.size() > 5) {
            info.files.clear();
        }
        for (size_t i = 5; i + 3 < f.size(); i += 4) {
            const unsigned long id = std::strtoul(f[i].c_str(), nullptr, 10);
            // strtoul gives 0 for text without digits, so the test for 0 refuses that as well. The
            // upper bound also keeps the cast to uint16_t below from losing bits.
            if (id == 0 || id > 32767 || (f[i + 1] != "D" && f[i + 1] != "L")) {
                throw damaged();
            }
            info.files.push_back(
                {static_cast<uint16_t>(id), f[i + 1] == "L", text::toUtf16(f[i + 2]), fs::path(f[i + 3])});
        }
        loaded.push_back(std::move(info));
    }
    // The trailer holds the number of records, which must agree with the lines parsed.
    if (loaded.size() != count) {
        throw damaged();
    }
    for (DatabaseInfo& info : loaded) {
        databases_.push_back(std::move(info));
    }
}

// Writes every database that is not a system one. It takes no lock itself: attach and detach call
// it with mutex_ held. Failures come out as exceptions, and both callers then put databases_ back
// as it was.
void Catalog::save() const {
    std::string body = std::string(kCatalogMagic) + "\n";
    size_t count = 0;
    for (const DatabaseInfo& db : databases_) {
        if (db.system) {
            continue;
        }
        body += escape(toUtf8(db.name)) + "\t" + escape(toUtf8(db.fileName)) + "\t" +
                escape(db.dataFile.string()) + "\t" + escape(db.logFile.string()) + "\t" + escape(db.guid);
        // A database of a data file and a log keeps the line it always had.
        const bool many =
            db.files.size() > 2 || std::any_of(db.files.begin(), db.files.end(),
                                               [](const DatabaseFile& f) { return !f.logicalName.empty(); });
        for (const DatabaseFile& f : many ? db.files : std::vector<DatabaseFile>{}) {
            body += "\t" + std::to_string(f.fileId) + "\t" + (f.log ? "L" : "D") + "\t" +
                    escape(toUtf8(f.logicalName)) + "\t" + escape(f.path.string());
        }
        body += "\n";
        ++count;
    }
    char trailer[64];
    // With no attached databases the body is the magic line alone and the trailer starts with end
    // 0. The checksum covers the body as it stands here, before the trailer is added.
    std::snprintf(trailer, sizeof(trailer), "end %zu %08lx\n", count,
                  static_cast<unsigned long>(crc32(body.data(), body.size())));
    body += trailer;

    // Write a new file, flush it, rename it over the old one, flush the directory: a crash
    // at any point leaves the old catalog or the new one, never a mixture.
    const fs::path temp = dataDir_ / kCatalogTemp;
    std::error_code ec;
    fs::remove(temp, ec); // a temporary file a crash left behind
    writeNewFile(temp, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    // At this step the new content is complete under the temporary name and the old catalog is
    // still in place. An exception from the hook leaves save like any other failure.
    if (saveHook_) {
        saveHook_(SaveStep::TempWritten, temp);
    }
    fs::rename(temp, dataDir_ / kCatalogFile);
    if (saveHook_) {
        saveHook_(SaveStep::Renamed, temp);
    }
    syncPath(dataDir_, true);
}

// Returns a copy made under the lock, so the caller can walk it while other sessions attach and
// detach.
std::vector<DatabaseInfo> Catalog::databases() const {
    std::lock_guard lock(mutex_);
    return databases_;
}

// Gives a copy of the entry, or nullopt for an unknown name. The copy may be out of date once the
// lock is released, so it does not prove that the database is still attached.
std::optional<DatabaseInfo> Catalog::find(std::u16string_view name) const {
    std::lock_guard lock(mutex_);
    for (const DatabaseInfo& db : databases_) {
        if (namesEqual(db.name, name)) {
            return db;
        }
    }
    return std::nullopt;
}

void Catalog::setCreateDatabaseDenied(std::vector<std::u16string> logins) {
    createDatabaseDenied_ = std::move(logins);
}

// The list names those who may not, so with an empty list every login may. Logins are compared
// with namesEqual, like database names.
bool Catalog::mayCreateDatabases(std::u16string_view login) const {
    return std::none_of(createDatabaseDenied_.begin(), createDatabaseDenied_.end(),
                        [&](const std::u16string& denied) { return tsql::namesEqual(denied, login); });
}

void Catalog::setListDatabasesDenied(std::vector<std::u16string> logins) {
    listDatabasesDenied_ = std::move(logins);
}

bool Catalog::mayListDatabases(std::u16string_view login) const {
    return std::none_of(listDatabasesDenied_.begin(), listDatabasesDenied_.end(),
                        [&](const std::u16string& denied) { return tsql::namesEqual(denied, login); });
}

void Catalog::setWindowsDrives(std::vector<WindowsDrive> drives) {
    for (WindowsDrive& d : drives) {
        // Stored in upper case because fromWindowsPath raises the letter it is given and then
        // compares with plain equality.
        d.letter = static_cast<char16_t>(std::toupper(static_cast<int>(d.letter)));
        // A canonical root is what lets shownPath recognise the canonical paths that resolve
        // returns as lying below the drive.
        d.root = fs::weakly_canonical(fs::absolute(d.root));
    }
    drives_ = std::move(drives);
}

// There are three kinds of answer. nullopt means the text is not a drive path, or no drives are
// set up, and resolve treats it as a local path; an empty path means a drive letter that is not
// mapped; otherwise it is the local path below the drive's root.
std::optional<fs::path> Catalog::fromWindowsPath(std::u16string_view given) const {
    // The test against 0x7F comes before isalpha, which is defined only for values that fit an
    // unsigned char.
    if (drives_.empty() || given.size() < 2 || given[1] != u':' || given[0] > 0x7F ||
        !std::isalpha(static_cast<int>(given[0]))) {
        return std::nullopt;
    }
    const char16_t letter = static_cast<char16_t>(std::toupper(static_cast<int>(given[0])));
    const auto drive = std::find_if(drives_.begin(), drives_.end(),
                                    [&](const WindowsDrive& d) { return d.letter == letter; });
    if (drive == drives_.end()) {
        // A letter the server has no drive for names nothing it can open.
        return fs::path();
    }
    // Each part of the path names the entry of that name in any case, as on Windows; ".." does
    // not climb above the drive's root (C:\..\x is C:\x on Windows too).
    fs::path at = drive->root;
    // Starts just after the colon. For c:\Data\..\x.mdf the first part is empty and skipped, Data
    // goes below the root, the two dots go back to the root, and x.mdf is appended. C:x.mdf gives
    // the same file as C:\x.mdf.
    size_t start = 2;
    while (start <= given.size()) {
        size_t end = given.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos)
            end = given.size();
        const std::u16string part(given.substr(start, end - start));
        // For the last part end is the length of the text, so start becomes one more than that and
        // the loop stops.
        start = end + 1;
        if (part.empty() || part == u".")
            continue;
        if (part == u"..") {
            if (at != drive->root)
                at = at.parent_path();
            continue;
        }
        fs::path next = at / toUtf8(part);
        std::error_code ec;
        // The exact spelling wins if it exists; the directory is searched only when it does not.
        // If nothing matches, or the directory cannot be read, the part stays as given, so a path
        // to a file that does not exist yet still comes out.
        if (!fs::exists(fs::symlink_status(next, ec))) {
            for (fs::directory_iterator it(at, ec), endIt; !ec && it != endIt; it.increment(ec)) {
                if (namesEqual(text::toUtf16(it->path().filename().string()), part)) {
                    next = it->path();
                    break;
                }
            }
        }
        at = next;
    }
    return at;
}

// The way back from fromWindowsPath, for display. With drive C at /srv/c, /srv/c/Data/x.mdf is
// shown as C:\Data\x.mdf. A path below none of the drives is returned unchanged.
std::u16string Catalog::shownPath(std::u16string_view local) const {
    const fs::path p(toUtf8(local));
    for (const WindowsDrive& d : drives_) {
        const fs::path relative = p.lexically_relative(d.root);
        // A relative path that begins with two dots leaves the drive's root, and an empty one
        // means the two paths have no relation. In both cases the next drive is tried.
        if (!relative.empty() && *relative.begin() != "..") {
            std::u16string shown = std::u16string(1, d.letter) + u":";
            for (const fs::path& part : relative) {
                if (part != ".")
                    shown += u"\\" + text::toUtf16(part.string());
            }
            // The root itself has the relative path of a single dot, which the loop skips, so the
            // bare C: gets its backslash here.
            return shown.size() == 2 ? shown + u"\\" : shown;
        }
    }
    return std::u16string(local);
}

// Turns a path as a client wrote it into the one the catalog opens and compares. Drive paths are
// mapped first; others are taken from baseDir_ when relative.
fs::path Catalog::resolve(std::u16string_view given) const {
    if (std::optional<fs::path> mapped = fromWindowsPath(given)) {
        return *mapped;
    }
    fs::path p(toUtf8(given));
    if (p.is_relative()) {
        p = baseDir_ / p;
    }
    std::error_code ec;
    // Resolves links in the part that exists, so two spellings of one file compare equal in
    // fileInUseBy. If that fails, the path is only tidied as text.
    fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

// Expects a path that has been through resolve, and mutex_ held by the caller. It looks at the
// file list as well as at the data and log paths, so further files of a larger database count too.
std::optional<std::u16string> Catalog::fileInUseBy(const fs::path& file) const {
    for (const DatabaseInfo& db : databases_) {
        if (db.dataFile == file || db.logFile == file) {
            return db.name;
        }
        for (const DatabaseFile& f : db.files) {
            if (f.path == file) {
                return db.name;
            }
        }
    }
    return std::nullopt;
}

// The last step of both attach paths, run under the lock attach took. The entry goes in before
// save, because save writes what databases_ holds. Messages already in out, such as the one about
// a new log, are kept whether or not the save succeeds.
ProcOutcome Catalog::commitAttach(DatabaseInfo info, ProcOutcome out) {
    // Copied first because info is moved from on the next line and the failure message still needs
    // the name.
    const std::u16string name = info.name;
    databases_.push_back(std::move(info));
    try {
        save();
    } catch (const std::exception&) {
        // The lock has been held since the push, so the last entry is the one just added.
        databases_.pop_back();
        out.messages.push_back(makeMessage(Msg::CannotOpenNewDatabase, {name}, 1, out.procName));
        out.succeeded = false;
        return out;
    }
    out.succeeded = true;
    return out;
}

// Handles a primary whose header lists the database's files. Each listed file has to be found,
// first among the files the request names and then at its recorded path; the primary's header is
// then brought up to date. attach calls this with the lock held, after checking the name and the
// primary.
ProcOutcome Catalog::attachMany(const AttachRequest& request, const fs::path& primary,
                                const DbFileRead& data) {
    ProcOutcome out;
    out.procName = request.procName;
    const std::u16string& proc = request.procName;
    auto fail = [&](Msg id, tsql::MessageArgs args) {
        out.messages.push_back(makeMessage(id, args, 1, proc));
        out.succeeded = false;
        return out;
    };
    // Gives two messages in order: the error for the file itself, then the one saying that the
    // attach failed.
    auto cannotOpen = [&](std::u16string_view given, OsError error) {
        out.messages.push_back(makeMessage(Msg::CannotOpenPhysicalFile,
                                           {given, static_cast<int>(error), osErrorText(error)}, 1, proc));
        return fail(Msg::CannotAttachFile, {request.primaryFile, request.name});
    };
    // A file that opens but is not one of this database's (another database's, the primary
    // again, one listed twice): SQL Server's 5173, then CREATE DATABASE gives up (1813).
    auto foreign = [&]() {
        out.messages.push_back(makeMessage(Msg::FilesDoNotMatch, {}, 1, proc));
        return fail(Msg::CannotOpenNewDatabase, {request.name});
    };
    const std::vector<DbFileEntry>& recorded = data.header.files;
    std::map<uint16_t, fs::path> found; // by file id
    // Id 1 is the primary's own, so another file claiming it is refused as foreign below.
    found[1] = primary;
    for (const std::u16string& given : request.otherFiles) {
        // Tested before resolve, which would turn an empty local name into the base directory.
        if (given.empty()) {
            return cannotOpen(given, OsError::FileNotFound);
        }
        const fs::path file = resolve(given);
        if (file == primary || fileInUseBy(file)) {
            return cannotOpen(given, OsError::SharingViolation);
        }
        const DbFileRead other = readDbFile(file);
        if (other.error != OsError::None) {
            return cannotOpen(given, other.error);
        }
        const auto listed = std::find_if(recorded.begin(), recorded.end(), [&](const DbFileEntry& e) {
            return e.fileId == other.header.fileId && e.kind == other.header.kind;
        });
        // The guid ties a file to the database, while id and kind tie it to one entry of the list.
        // Naming the file with id 3 twice fails on the second, because found already has 3.
        if (!other.ours || other.header.guid != data.header.guid || listed == recorded.end() ||
            other.header.fileId == 1 || found.count(other.header.fileId) != 0) {
            return foreign();
        }
        found[other.header.fileId] = file;
    }
    // The files not named are looked for where the primary recorded them.
    bool logMissing = false;
    for (const DbFileEntry& e : recorded) {
        if (found.count(e.fileId) != 0) {
            continue;
        }
        const fs::path at = resolve(e.path);
        // A file another database uses is not read at all. The made-up result has ours false, so
        // it is handled below like a file that failed to open.
        const DbFileRead there =
            fileInUseBy(at) ? DbFileRead{OsError::SharingViolation, false, {}} : readDbFile(at);
        if (there.ours && there.header.guid == data.header.guid && there.header.fileId == e.fileId) {
            found[e.fileId] = at;
        } else if (e.kind == DbFileKind::Log && (request.mayBuildLog || request.rebuildLog)) {
            // Noted here and acted on after the loop, so a data file missing later in the list
            // still fails the attach before a new log is created.
            logMissing = true;
        } else {
            // A file that opened but belongs elsewhere has no error of its own; for this database
            // it counts as not found.
            return cannotOpen(e.path, there.error == OsError::None ? OsError::FileNotFound : there.error);
        }
    }
    DatabaseInfo info;
    info.name = request.name;
    info.fileName = request.primaryFile;
    info.guid = guidToString(data.header.guid);
    // A copy to change, so that the comparison with data.header further down can tell whether the
    // primary needs rewriting.
    DbFileHeader header = data.header;
    if (logMissing) {
        // A log missing and a new one allowed: every recorded log goes, one new log takes id 2
        // beside the primary file, as SQL Server rebuilds the log of a cleanly shut down
        // database (its name and place are a guess).
        const fs::path dir = primary.parent_path();
        const std::string base = fileNamePart(request.name) + "_log";
        fs::path candidate = dir / (base + ".ldf");
        for (int i = 1; fs::exists(fs::symlink_status(candidate)); ++i) {
            candidate = dir / (base + "_" + std::to_string(i) + ".ldf");
        }
        DbFileHeader logHeader;
        logHeader.kind = DbFileKind::Log;
        logHeader.guid = data.header.guid;
        logHeader.databaseName = data.header.databaseName;
        logHeader.fileId = 2;
        logHeader.logicalName = request.name + u"_log";
        try {
            createDbFile(candidate, logHeader);
        } catch (const std::exception&) {
            return fail(Msg::CannotCreateFile, {osErrorText(OsError::AccessDenied), pathText(candidate)});
        }
        out.messages.push_back(makeMessage(Msg::NewLogFileCreated, {pathText(candidate)}, 1, proc));
        // Say files 1 and 3 are data, 2 and 4 are logs, and 2 is missing. Both logs leave the
        // list, the new one enters as 2, and the loop below drops 4 from found, leaving 1, 2 and
        // 3.
        std::erase_if(header.files, [](const DbFileEntry& e) { return e.kind == DbFileKind::Log; });
        header.files.push_back({DbFileKind::Log, 2, logHeader.logicalName, pathText(candidate)});
        found[2] = candidate;
        for (auto it = found.begin(); it != found.end();) {
            const bool stillListed = std::any_of(header.files.begin(), header.files.end(),
                                                 [&](const DbFileEntry& e) { return e.fileId == it->first; });
            it = stillListed ? std::next(it) : found.erase(it);
        }
    }
    // The primary remembers where every file is now, in file id order.
    for (DbFileEntry& e : header.files) {
        // at finds each id: a recorded file was either put in found or caused a return, and when a
        // log was missing all old logs were replaced by the new one.
        e.path = pathText(found.at(e.fileId));
    }
    std::sort(header.files.begin(), header.files.end(),
              [](const DbFileEntry& a, const DbFileEntry& b) { return a.fileId < b.fileId; });
    header.logPath = pathText(found.at(2));
    // Files attached where they were last leave the primary untouched. A moved one changes a path,
    // and the next attach then needs no list of files.
    if (header.files != data.header.files || header.logPath != data.header.logPath) {
        try {
            rewriteDbFileHeader(primary, header);
        } catch (const std::exception&) {
            return cannotOpen(request.primaryFile, OsError::AccessDenied);
        }
    }
    for (const DbFileEntry& e : header.files) {
        info.files.push_back({e.fileId, e.kind == DbFileKind::Log, e.logicalName, found.at(e.fileId)});
    }
    info.dataFile = primary;
    info.logFile = found.at(2);
    return commitAttach(std::move(info), std::move(out));
}

// Attaches in a fixed order: the name, the primary file, the other files, the log, the primary's
// header, and last the catalog. databases_ changes only in commitAttach, so an earlier return
// leaves the set of attached databases as it was.
ProcOutcome Catalog::attach(const AttachRequest& request) {
    ProcOutcome out;
    const std::u16string& proc = request.procName;
    auto fail = [&](Msg id, tsql::MessageArgs args) {
        out.messages.push_back(makeMessage(id, args, 1, proc));
        out.succeeded = false;
        return out;
    };
    auto cannotOpen = [&](std::u16string_view given, OsError error) {
        out.messages.push_back(makeMessage(Msg::CannotOpenPhysicalFile,
                                           {given, static_cast<int>(error), osErrorText(error)}, 1, proc));
        return fail(Msg::CannotAttachFile, {request.primaryFile, request.name});
    };

    // The name: CREATE DATABASE refuses an empty one and one longer than a sysname.
    if (request.name.empty()) {
        out.messages.push_back(makeMessage(Msg::EmptyName, {}, 1, proc));
        return out;
    }
    if (request.name.size() > tsql::kMaxNameLength) {
        out.messages.push_back(
            makeMessage(Msg::IdentifierTooLong,
                        {std::u16string_view(request.name).substr(0, tsql::kMaxNameLength)}, 1, proc));
        return out;
    }

    // One lock over the whole attach: of two sessions attaching one name, exactly one wins.
    std::lock_guard lock(mutex_);
    for (const DatabaseInfo& db : databases_) {
        if (namesEqual(db.name, request.name)) {
            return fail(Msg::DatabaseAlreadyExists, {request.name});
        }
    }

    // The primary file.
    if (request.primaryFile.empty()) {
        return cannotOpen(request.primaryFile, OsError::FileNotFound);
    }
    const fs::path primary = resolve(request.primaryFile);
    // Checked before the file is read, so attaching a file of an attached database under a second
    // name is reported as a sharing violation.
    if (fileInUseBy(primary)) {
        return cannotOpen(request.primaryFile, OsError::SharingViolation);
    }
    const DbFileRead data = readDbFile(primary);
    if (data.error != OsError::None) {
        return cannotOpen(request.primaryFile, data.error);
    }
    if (!data.ours || data.header.kind != DbFileKind::PrimaryData) {
        return fail(Msg::NotPrimaryFile, {request.primaryFile});
    }
    // A header with a file list goes the longer way. From here on the database is one data file
    // and one log, found through logPath.
    if (!data.header.files.empty()) {
        return attachMany(request, primary, data);
    }

    // The files listed beside it: each must open and belong to this database; the log is
    // the one among them of kind log.
    std::optional<fs::path> log;
    for (const std::u16string& given : request.otherFiles) {
        const fs::path file = given.empty() ? fs::path() : resolve(given);
        if (given.empty()) {
            return cannotOpen(given, OsError::FileNotFound);
        }
        if (file == primary || fileInUseBy(file)) {
            return cannotOpen(given, OsError::SharingViolation);
        }
        const DbFileRead other = readDbFile(file);
        if (other.error != OsError::None) {
            return cannotOpen(given, other.error);
        }
        // With no file list in the header, a log is the one kind that can stand beside the
        // primary. The test of log at the end refuses a second one.
        if (!other.ours || other.header.guid != data.header.guid || other.header.kind != DbFileKind::Log ||
            log) {
            out.messages.push_back(makeMessage(Msg::FilesDoNotMatch, {}, 1, proc));
            return fail(Msg::CannotOpenNewDatabase, {request.name});
        }
        log = file;
    }

    // No log listed: the one the data file remembers, if it is there and pairs; otherwise
    // a new one beside the data file.
    if (!log && !data.header.logPath.empty()) {
        // An explicitly listed log takes precedence; the remembered path is tried only when there
        // is none.
        const fs::path remembered = resolve(data.header.logPath);
        if (fileInUseBy(remembered)) {
            return cannotOpen(data.header.logPath, OsError::SharingViolation);
        }
        const DbFileRead old = readDbFile(remembered);
        if (old.ours && old.header.kind == DbFileKind::Log && old.header.guid == data.header.guid) {
            log = remembered;
        } else if (request.mayBuildLog) {
            // Not a failure yet: log stays empty and the code below builds a new one. The message
            // reports the old path that could not be used.
            out.messages.push_back(makeMessage(Msg::FileActivationFailure, {data.header.logPath}, 1, proc));
        } else {
            return cannotOpen(data.header.logPath,
                              old.error == OsError::None ? OsError::FileNotFound : old.error);
        }
    }
    if (!log) {
        // Without mayBuildLog, only a primary that remembers no log gets this far, since the
        // branch above has either found the log or returned.
        if (!request.mayBuildLog) {
            return cannotOpen(data.header.logPath, OsError::FileNotFound);
        }
        // Never overwrite: NAME_log.ldf, else NAME_log_1.ldf, NAME_log_2.ldf, ...
        const fs::path dir = primary.parent_path();
        const std::string base = fileNamePart(request.name) + "_log";
        fs::path candidate = dir / (base + ".ldf");
        for (int i = 1; fs::exists(fs::symlink_status(candidate)); ++i) {
            candidate = dir / (base + "_" + std::to_string(i) + ".ldf");
        }
        DbFileHeader header;
        header.kind = DbFileKind::Log;
        // The data file's guid makes the new log pass the pairing test at the next attach.
        header.guid = data.header.guid;
        header.databaseName = data.header.databaseName;
        try {
            createDbFile(candidate, header);
        } catch (const std::exception&) {
            return fail(Msg::CannotCreateFile, {osErrorText(OsError::AccessDenied), pathText(candidate)});
        }
        log = candidate;
        out.messages.push_back(makeMessage(Msg::NewLogFileCreated, {pathText(candidate)}, 1, proc));
    }

    // The data file remembers where its log is now.
    if (data.header.logPath != pathText(*log)) {
        DbFileHeader header = data.header;
        header.logPath = pathText(*log);
        try {
            rewriteDbFileHeader(primary, header);
        } catch (const std::exception&) {
            return cannotOpen(request.primaryFile, OsError::AccessDenied);
        }
    }

    DatabaseInfo info;
    info.name = request.name;
    info.fileName = request.primaryFile;
    info.dataFile = primary;
    info.logFile = *log;
    info.guid = guidToString(data.header.guid);
    info.files = {{1, false, {}, primary}, {2, true, {}, *log}};
    out.procName = proc;
    return commitAttach(std::move(info), std::move(out));
}

// Removes the database from the catalog and leaves its files on disk, where attach can pick them
// up again. Nothing is changed unless the name is known, is not a system database and has no
// session in it.
ProcOutcome Catalog::detach(const std::optional<std::u16string>& name) {
    ProcOutcome out;
    const std::u16string proc = u"sp_detach_db";
    std::lock_guard lock(mutex_);
    auto it = std::find_if(databases_.begin(), databases_.end(),
                           [&](const DatabaseInfo& db) { return name && namesEqual(db.name, *name); });
    if (it == databases_.end()) {
        // The procedure formats its message with %s, which prints a NULL as "(null)".
        out.messages.push_back(makeMessage(Msg::DetachUnknownDatabase, {name.value_or(u"(null)")}, 1, proc));
        return out;
    }
    if (it->system) {
        out.messages.push_back(makeMessage(Msg::SystemDatabaseDetach, {}, 1, proc));
        return out;
    }
    // An entry in users_ means that at least one session is in the database. The caller's own use
    // counts too.
    if (users_.count(foldName(it->name)) != 0) {
        out.messages.push_back(makeMessage(Msg::DatabaseInUse, {it->name}, 1, proc));
        return out;
    }
    // The copy and the position are taken before the erase, which makes the iterator invalid. If
    // save fails, the entry goes back to the same place and the order of the list is unchanged.
    const DatabaseInfo removed = *it;
    const auto index = it - databases_.begin();
    databases_.erase(it);
    // A database attached again starts multi-user, as after any attach.
    singleUser_.erase(foldName(removed.name));
    try {
        save();
    } catch (const std::exception&) {
        databases_.insert(databases_.begin() + index, removed);
        out.messages.push_back(makeMessage(Msg::DatabaseInUse, {removed.name}, 1, proc));
        return out;
    }
    out.succeeded = true;
    return out;
}

// Records that a session is in a database and returns the name as the catalog spells it. nullopt
// means either no such database or a single-user one that is taken; singleUserElsewhere tells them
// apart, but it is only ever set to true, so the caller has to clear it first.
std::optional<std::u16string> Catalog::acquire(std::u16string_view name, uint16_t spid,
                                               bool* singleUserElsewhere) {
    std::lock_guard lock(mutex_);
    for (const DatabaseInfo& db : databases_) {
        if (namesEqual(db.name, name)) {
            const std::u16string folded = foldName(db.name);
            // This creates the entry if there is none. A new entry has no other sessions in it, so
            // the insert below fills it, and detach can read the mere presence of an entry as in
            // use.
            auto& users = users_[folded];
            // Single-user: one session at a time; the one already in it may USE it again.
            const bool othersIn =
                std::any_of(users.begin(), users.end(), [&](uint16_t u) { return u != spid; });
            if (singleUser_.count(folded) != 0 && othersIn) {
                if (users.empty())
                    users_.erase(folded);
                if (singleUserElsewhere != nullptr)
                    *singleUserElsewhere = true;
                return std::nullopt;
            }
            users.insert(spid);
            return db.name;
        }
    }
    return std::nullopt;
}

// Gives back one use, the counterpart of one acquire. A name or session that is not recorded is
// ignored, so a release after setSingleUser has already dropped the use does no harm.
void Catalog::release(std::u16string_view name, uint16_t spid) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(foldName(name));
    if (it == users_.end())
        return;
    // Erasing through the iterator removes one use. Erasing by value would drop every use the
    // session has there.
    if (auto one = it->second.find(spid); one != it->second.end())
        it->second.erase(one);
    // Empty entries are removed, because detach would take one for a database in use.
    if (it->second.empty())
        users_.erase(it);
}

void Catalog::releaseAll(uint16_t spid) {
    std::lock_guard lock(mutex_);
    for (auto it = users_.begin(); it != users_.end();) {
        // By value this time, so that all uses by the session go at once, in every database.
        it->second.erase(spid);
        it = it->second.empty() ? users_.erase(it) : std::next(it);
    }
}

std::map<uint16_t, std::u16string> Catalog::databasesInUse() const {
    std::lock_guard lock(mutex_);
    std::map<uint16_t, std::u16string> out;
    for (const DatabaseInfo& db : databases_) {
        if (auto it = users_.find(foldName(db.name)); it != users_.end()) {
            for (uint16_t spid : it->second)
                out[spid] = db.name;
        }
    }
    return out;
}

// Lists the other sessions in the database and, if there are none or rollback is set, drops their
// uses and marks it single-user. It does not end the sessions; their ids come back in others for
// the caller.
Catalog::UserAccessChange Catalog::setSingleUser(std::u16string_view name, uint16_t spid, bool rollback) {
    using R = UserAccessChange::Result;
    UserAccessChange change;
    std::lock_guard lock(mutex_);
    const auto db = std::find_if(databases_.begin(), databases_.end(),
                                 [&](const DatabaseInfo& d) { return namesEqual(d.name, name); });
    if (db == databases_.end()) {
        change.result = R::NoSuchDatabase;
        return change;
    }
    change.name = db->name;
    if (db->system) {
        change.result = R::SystemDatabase;
        return change;
    }
    const std::u16string folded = foldName(db->name);
    if (auto it = users_.find(folded); it != users_.end()) {
        for (uint16_t u : it->second) {
            // A session may be recorded more than once, but its id is wanted once: uses by 52, 52
            // and 53 give 52 and 53.
            if (u != spid && std::find(change.others.begin(), change.others.end(), u) == change.others.end())
                change.others.push_back(u);
        }
    }
    if (!change.others.empty() && !rollback) {
        // Without rollback nothing has been changed at this point, and others tells the caller who
        // is in the way.
        change.result = R::InUseElsewhere;
        return change;
    }
    // The others' uses end now: from here on only this session may come in, even while the
    // ended sessions' threads are still winding down.
    for (uint16_t other : change.others) {
        // Looked up afresh for each session, because removing the last use erases the entry.
        if (auto it = users_.find(folded); it != users_.end()) {
            it->second.erase(other);
            if (it->second.empty())
                users_.erase(it);
        }
    }
    singleUser_.insert(folded);
    return change;
}

// System databases need no test here, since setSingleUser refuses them. For a database that is
// already multi-user the erase does nothing.
Catalog::UserAccessChange Catalog::setMultiUser(std::u16string_view name) {
    UserAccessChange change;
    std::lock_guard lock(mutex_);
    const auto db = std::find_if(databases_.begin(), databases_.end(),
                                 [&](const DatabaseInfo& d) { return namesEqual(d.name, name); });
    if (db == databases_.end()) {
        change.result = UserAccessChange::Result::NoSuchDatabase;
        return change;
    }
    change.name = db->name;
    singleUser_.erase(foldName(db->name));
    return change;
}

bool Catalog::isSingleUser(std::u16string_view name) const {
    std::lock_guard lock(mutex_);
    // An unknown name gives false, the same as a multi-user database. The name is folded as it was
    // when setSingleUser stored it.
    return singleUser_.count(foldName(name)) != 0;
}

} // namespace korvane::devserver
