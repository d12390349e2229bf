// Browsing the server's folders; see ServerFolders.h.
#include "maintenance/ServerFolders.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// Keeps one current folder of the server's file system and moves it only by asking the server
// through run_. start(), up(), activate() and accept() move by calling open() or openDrives(),
// which replace folder_, style_, atDrives_ and entries_ together and only after a successful
// answer, so a failed move leaves the old listing usable. Requests that have two query forms go
// through askEitherWay(), and open() and accept() remember in api_ the form that worked. problem_
// and denied_ describe a failure until a successful listing clears them. Relative names and entry
// paths are resolved against folder_, so a listing has to be open first.
bool truthy(const QString& value) {
    return value.trimmed() == u"1" || value.trimmed().compare(u"true"_s, Qt::CaseInsensitive) == 0;
}

bool isSeparator(QChar c, PathStyle style) {
    return c == u'/' || (style == PathStyle::Windows && c == u'\\');
}

// Both separators and a drive prefix count here whatever style_ says, because a typed or stored
// path need not match the folder now shown.
bool isAbsoluteServerPath(const QString& path) {
    if (path.startsWith(u'/') || path.startsWith(u'\\'))
        return true;
    return path.size() >= 2 && path.at(0).isLetter() && path.at(1) == u':';
}

bool isDriveRoot(const QString& folder, PathStyle style) {
    return style == PathStyle::Windows && folder.size() >= 2 && folder.at(1) == u':' && isRoot(folder, style);
}

bool sameName(const QString& a, const QString& b, PathStyle style) {
    return a.compare(b, style == PathStyle::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

QString noSuchPathMessage(const QString& path) {
    return u"The server has no file or folder at %1"_s.arg(path);
}

} // namespace

bool isPermissionError(int nativeError) {
    // 229/230: permission denied on an object or column; 262: permission denied in a
    // database; 297: the user does not have permission; 300: a server permission (VIEW SERVER
    // STATE) was denied; 15247: no permission to perform the action.
    static constexpr int numbers[] = {229, 230, 262, 297, 300, 15247};
    return std::find(std::begin(numbers), std::end(numbers), nativeError) != std::end(numbers);
}

PathStyle serverPathStyle(const QString& path) {
    if (path.startsWith(u'\\') || (path.size() >= 2 && path.at(0).isLetter() && path.at(1) == u':'))
        return PathStyle::Windows;
    return PathStyle::Posix;
}

QStringList filterPatterns(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList patterns;
    // "Data|*.mdf; *.ndf|All|*" splits into four parts, and only parts[1] is read, giving *.mdf
    // and *.ndf. Text without a '|' gives no patterns, which listingEntries() takes as every file.
    if (parts.size() >= 2)
        for (const QString& p : parts[1].split(u';', Qt::SkipEmptyParts))
            if (const QString pattern = p.trimmed(); !pattern.isEmpty())
                patterns << pattern;
    return patterns;
}

QList<ServerEntry> listingEntries(const QList<QStringList>& rows, FileApi api, const QStringList& patterns,
                                  PathStyle style) {
    QList<ServerEntry> folders;
    QList<ServerEntry> files;
    for (const QStringList& row : rows) {
        const QString name = row.value(0);
        if (name.isEmpty() || name == u"." || name == u"..")
            continue;
        bool folder = false;
        if (api == FileApi::Functions) {
            folder = truthy(row.value(1));
        } else {
            // xp_dirtree folder, 1, 1 lists depth 1 only; a deeper row would be a subfolder's.
            if (row.value(1).trimmed() != u"1")
                continue;
            // The third column marks a file, the reverse of the functions' second column, hence
            // the negation: ("Backup", "1", "0") is a folder and ("a.mdf", "1", "1") a file.
            folder = !truthy(row.value(2));
        }
        if (folder) {
            folders.append({name, true});
        } else if (patterns.isEmpty() ||
                   std::any_of(patterns.cbegin(), patterns.cend(),
                               [&](const QString& p) { return matchesPattern(name, p, style); })) {
            files.append({name, false});
        }
    }
    const auto byName = [](const ServerEntry& a, const ServerEntry& b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        // Names that differ only in case can stand side by side on a POSIX server; the
        // case-sensitive tie-break gives them a fixed order, "Data" before "data".
        return c != 0 ? c < 0 : a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    return folders + files;
}

QString folderWithoutTrailingSeparator(const QString& folder, PathStyle style) {
    QString f = folder;
    while (f.size() > 1 && isSeparator(f.back(), style) && !isRoot(f, style))
        f.chop(1);
    return f;
}

ServerFolders::ServerFolders(ServerRunner run, QStringList patterns, FileApi api)
    : run_(std::move(run)), patterns_(std::move(patterns)), api_(api) {}

ServerAnswer ServerFolders::ask(const QString& query) {
    // Counted before the call, so failed requests count too; a request tried both ways adds two.
    ++roundTrips_;
    return run_(query);
}

// used is read as the way to try first and is changed only when the other way answers. Callers
// pass a copy of api_ and store it back after a success, so a double failure does not change the
// preference.
ServerAnswer ServerFolders::askEitherWay(const std::function<QString(FileApi)>& query, FileApi& used) {
    ServerAnswer first = ask(query(used));
    if (!first.failed() || first.linkLost)
        return first;
    // An older server lacks the functions; a login may be allowed one way and not the other.
    const FileApi other = used == FileApi::Functions ? FileApi::Procedures : FileApi::Functions;
    ServerAnswer second = ask(query(other));
    if (!second.failed()) {
        used = other;
        return second;
    }
    // Both ways failed. The error text stays that of the preferred way, a refusal by either one
    // counts as denied, and the link state comes from the later request, since the first one left
    // the link up.
    first.denied = first.denied || second.denied;
    first.linkLost = second.linkLost;
    return first;
}

// Returns false so that a caller can record the failure and leave in one statement.
bool ServerFolders::fail(const ServerAnswer& answer) {
    problem_ = answer.error;
    denied_ = answer.denied;
    return false;
}

bool ServerFolders::start(const QString& fieldPath, ServerFileKind kind) {
    bool opened = false;
    if (const QString field = fieldPath.trimmed(); !field.isEmpty()) {
        const QString folder = directoryPart(field, serverPathStyle(field));
        if (isAbsoluteServerPath(folder)) {
            opened = open(folder);
            if (opened && !entries_.isEmpty())
                return true;
            // A refused folder ends the start here, so the refusal stays in problem_ instead of
            // being replaced by the listing of the default folder.
            if (denied_)
                return false;
        }
    }
    // The field names no folder the server shows anything in: the server's own default.
    const ServerAnswer defaults = ask(defaultFoldersQuery());
    // kept() comes first: if the field's folder was listed, though empty, the failed query for the
    // defaults is not reported as a problem.
    if (defaults.failed())
        return kept(opened) || fail(defaults);
    const QStringList row = defaults.rows.value(0);
    // Column 0 is the data folder and column 1 the log folder. An empty log folder falls back to
    // the data folder below.
    QString folder = row.value(kind == ServerFileKind::Log ? 1 : 0);
    if (folder.isEmpty())
        folder = row.value(0);
    // A server before 2012 names no default folder: its root, as far as a path tells.
    if (folder.isEmpty())
        return kept(opened) || open(u"/"_s);
    // The reverse order matters here. open() is tried first; if it fails, folder_ and entries_
    // still hold the field's folder, and kept() clears the problem that open() has just recorded.
    return open(folder) || kept(opened);
}

bool ServerFolders::kept(bool listed) {
    // The field's folder, listed but empty, stays on show when nothing better could be.
    if (listed) {
        problem_.clear();
        denied_ = false;
    }
    return listed;
}

bool ServerFolders::open(const QString& folder) {
    const PathStyle style = serverPathStyle(folder);
    const QString shown = folderWithoutTrailingSeparator(folder, style);
    FileApi used = api_;
    const ServerAnswer answer =
        askEitherWay([&](FileApi api) { return folderListQuery(shown, u"*"_s, api); }, used);
    if (answer.failed())
        return fail(answer);
    api_ = used;
    folder_ = shown;
    style_ = style;
    atDrives_ = false;
    entries_ = listingEntries(answer.rows, used, patterns_, style);
    problem_.clear();
    denied_ = false;
    return true;
}

bool ServerFolders::openDrives() {
    const ServerAnswer answer = ask(fixedDrivesQuery());
    if (answer.failed())
        return fail(answer);
    QList<ServerEntry> drives;
    for (const QStringList& row : answer.rows)
        if (const QString letter = row.value(0).trimmed(); !letter.isEmpty())
            drives.append({letter.left(1).toUpper() + u":\\"_s, true});
    // An empty answer counts as a failure, since switching to a level without entries would leave
    // nothing to go into.
    if (drives.isEmpty()) {
        problem_ = u"The server lists no drives"_s;
        denied_ = false;
        return false;
    }
    folder_.clear();
    style_ = PathStyle::Windows;
    atDrives_ = true;
    entries_ = drives;
    problem_.clear();
    denied_ = false;
    return true;
}

bool ServerFolders::canGoUp() const {
    // A drive root is tested apart from parentFolder() because the level above it is the list of
    // drives; up() makes the same tests in the same order.
    return !atDrives_ && (isDriveRoot(folder_, style_) || parentFolder(folder_, style_).has_value());
}

bool ServerFolders::up() {
    if (atDrives_)
        return false;
    if (isDriveRoot(folder_, style_))
        return openDrives();
    // Without a parent nothing is asked, and problem_ keeps its earlier value.
    const std::optional<QString> parent = parentFolder(folder_, style_);
    return parent && open(*parent);
}

QString ServerFolders::pathOf(const ServerEntry& entry) const {
    // Entries at the drives level are full paths already, such as C:\, and folder_ is empty there.
    return atDrives_ ? entry.name : joinPath(folder_, entry.name, style_);
}

ServerFolders::Accepted ServerFolders::activate(const ServerEntry& entry) {
    // The path is taken before open() because entry may refer to an element of entries_, as it
    // does when accept() calls this, and open() replaces that list.
    const QString path = pathOf(entry);
    if (!entry.folder)
        return {Outcome::Chosen, path};
    return {open(path) ? Outcome::Opened : Outcome::Failed, path};
}

bool ServerFolders::typedAsFolder(const QString& path) const {
    const PathStyle style = serverPathStyle(path);
    if (isSeparator(path.back(), style) || isRoot(path, style))
        return true;
    // With the pattern *.mdf, D:\Data\sales is taken as a folder and D:\Data\sales.mdf as a file.
    // With no patterns nothing can be ruled out, so the path counts as a file.
    const QString name = fileNamePart(path, style);
    return !patterns_.isEmpty() && std::none_of(patterns_.cbegin(), patterns_.cend(), [&](const QString& p) {
        return matchesPattern(name, p, style);
    });
}

ServerFolders::Accepted ServerFolders::accept(const QString& typed) {
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return {Outcome::Failed, {}};
    const bool absolute = isAbsoluteServerPath(text);
    if (!absolute) {
        for (const ServerEntry& entry : std::as_const(entries_))
            if (sameName(entry.name, text, style_))
                return activate(entry);
    }
    const QString path = absolute || atDrives_ ? text : joinPath(folder_, text, style_);
    const PathStyle style = serverPathStyle(path);
    // A trailing separator or a root can only mean a folder, so the existence query is skipped.
    if (isSeparator(path.back(), style) || isRoot(path, style))
        return {open(path) ? Outcome::Opened : Outcome::Failed, path};

    FileApi used = api_;
    const ServerAnswer answer = askEitherWay([&](FileApi api) { return fileExistsBatch({path}, api); }, used);
    if (!answer.failed()) {
        api_ = used;
        const QStringList row = answer.rows.value(0);
        if (truthy(row.value(1)))
            return {open(path) ? Outcome::Opened : Outcome::Failed, path};
        if (truthy(row.value(0)))
            return {Outcome::Chosen, path};
        problem_ = noSuchPathMessage(path);
        denied_ = false;
        return {Outcome::Missing, path};
    }
    // With the link gone, guessing from the name would only lead to another request that cannot be
    // answered.
    if (answer.linkLost) {
        fail(answer);
        return {Outcome::Failed, path};
    }
    // The server cannot say what the path is: a name the filter admits is taken as the
    // file, anything else as a folder to open.
    if (typedAsFolder(path))
        return {open(path) ? Outcome::Opened : Outcome::Failed, path};
    return {Outcome::Chosen, path};
}

} // namespace korvane
