// Browsing the server's own folders for a data or log file: where a picker starts, what a
// folder shows, going up, into folders and to a typed path. Widget-free: the queries run
// through a function the window hands in, so tables can answer them here.
#pragma once

#include "maintenance/PathRules.h"
#include "maintenance/ServerFiles.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace korvane {

// The server's answer to one query: its rows (NULL read as empty), or why it failed.
struct ServerAnswer {
    QList<QStringList> rows{};
    QString error{};       // the server's message; empty when the query succeeded
    bool denied = false;   // the failure was a permission refusal (229, 297, 300, ...)
    bool linkLost = false; // the connection is gone: nothing more is asked

    bool failed() const { return !error.isEmpty(); }
};
using ServerRunner = std::function<ServerAnswer(const QString& query)>;

// Which of the server's default folders a picker falls back to.
enum class ServerFileKind { Data, Log };

struct ServerEntry {
    QString name;
    bool folder = false;

    friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// Whether a server number means the login lacks a permission.
bool isPermissionError(int nativeError);

// How a path on the server is written: a drive letter or a leading backslash is a Windows
// server's; anything else is read the POSIX way.
PathStyle serverPathStyle(const QString& path);

// The file patterns of a "description|pattern;pattern" filter's first entry; none means
// every file.
QStringList filterPatterns(const QString& filter);

// What a folder shows from the rows of folderListQuery: folders first, then the files that
// match one of the patterns (any file when there are none), each group sorted by name
// ignoring case; "." and ".." are not shown. Functions rows: (name, is_directory);
// procedure rows: (subdirectory, depth, file), depth 1 only.
QList<ServerEntry> listingEntries(const QList<QStringList>& rows, FileApi api, const QStringList& patterns,
                                  PathStyle style);

// A folder path without its trailing separators, a root kept as it is: /data/ -> /data,
// D:\x\ -> D:\x, D:\ stays.
QString folderWithoutTrailingSeparator(const QString& folder, PathStyle style);

class ServerFolders {
  public:
    // patterns: the files shown besides folders (filterPatterns). api: the way tried first;
    // when it fails the other one is tried, and kept when it answers.
    ServerFolders(ServerRunner run, QStringList patterns, FileApi api = FileApi::Functions);

    // Opens the folder of the field's path when the server lists anything there, else the
    // server's default data (or log) folder. False when the server cannot list.
    bool start(const QString& fieldPath, ServerFileKind kind);

    // Lists the folder; on failure the previous listing stays and problem() says why.
    bool open(const QString& folder);
    // The server's drives as the folders of a level above the drive roots (Windows servers).
    bool openDrives();
    bool canGoUp() const;
    bool up();

    // What accepting a typed path (absolute, or a name in the current folder) does: a folder
    // opens, a file is chosen. The server is asked only about a name not listed here.
    enum class Outcome { Opened, Chosen, Missing, Failed };
    struct Accepted {
        Outcome outcome;
        QString path; // the chosen file, or the folder opened
    };
    Accepted accept(const QString& typed);
    // An entry of the listing activated (Enter, double click): a folder opens, a file is chosen.
    Accepted activate(const ServerEntry& entry);

    const QString& folder() const { return folder_; } // empty at the drives level
    bool atDrives() const { return atDrives_; }
    PathStyle style() const { return style_; }
    const QList<ServerEntry>& entries() const { return entries_; }
    // The full path of an entry of the listing.
    QString pathOf(const ServerEntry& entry) const;

    // Why the last request failed (empty when it did not), and whether a permission refused it.
    const QString& problem() const { return problem_; }
    bool denied() const { return denied_; }
    int roundTrips() const { return roundTrips_; }

  private:
    ServerAnswer ask(const QString& query);
    // Runs what api makes of the request, trying the other way once when it fails.
    ServerAnswer askEitherWay(const std::function<QString(FileApi)>& query, FileApi& used);
    bool fail(const ServerAnswer& answer);
    bool kept(bool listed);
    bool typedAsFolder(const QString& path) const;

    ServerRunner run_;
    QStringList patterns_;
    FileApi api_;
    QString folder_;
    bool atDrives_ = false;
    PathStyle style_ = PathStyle::Posix;
    QList<ServerEntry> entries_;
    QString problem_;
    bool denied_ = false;
    int roundTrips_ = 0;
};

} // namespace korvane
