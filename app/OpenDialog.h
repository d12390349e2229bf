// The one file-open dialog of the window. It keeps its starting folder and its last file
// name from one use to the next, so what one picker leaves is where the next one starts; it
// keeps nothing between runs of the program.
#pragma once

#include "app/ServerFolderDialog.h"
#include "maintenance/ServerFolders.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

class QWidget;

namespace korvane {

class AdoConnection;

// The filters of the two kinds of file the window picks, wherever it picks them: the attach
// fields' pickers and the presets editor's.
inline constexpr QStringView dataFileFilter = u"SQL Server Database (*.mdf)|*.mdf";
inline constexpr QStringView logFileFilter = u"SQL Server Log (*.ldf)|*.ldf";

// "desc|pattern|desc|pattern" (patterns separated by ';') into Qt name filters
// ("desc (pattern pattern)"); a description that already ends in its patterns is kept as is.
// Pure.
QStringList nameFiltersFromVclFilter(const QString& filter);

// The name a use of the dialog starts with selected: the last file's name when the dialog
// shows that file, i.e. it lies in the starting folder and the filter's first entry (the one
// the dialog opens on) admits it; otherwise none (empty). So the log picker never offers the
// data file just picked, where one Enter would take it. Patterns match as on Windows, case
// aside; a filter with no patterns shows every file. Pure.
QString preselectedName(const QString& filter, const QString& startFolder, const QString& lastFile);

class OpenDialog : public QObject {
    Q_OBJECT

  public:
    explicit OpenDialog(QObject* parent = nullptr);

    // The filter in "description|pattern" form, set before each use.
    void setFilter(const QString& filter);
    const QString& filter() const { return filter_; }

    // The folder the next use starts in; updated to the chosen file's folder on confirm.
    void setInitialDir(const QString& dir);
    const QString& initialDir() const { return initialDir_; }

    // The chosen file's full path after a confirmed use; the next use starts with its name
    // selected when it shows that file (preselectedName).
    void setFileName(const QString& fileName);
    const QString& fileName() const { return fileName_; }

    // Runs the dialog modal over parent; true when the user confirmed a file.
    bool execute(QWidget* parent);

    // Test seam: the next execute() shows nothing and answers with this path (confirmed)
    // or with std::nullopt (cancelled). One answer per call to execute().
    void setNextAnswer(std::optional<QString> answer);

    // What the last execute() ran with, recorded for tests and for nothing else.
    struct Run {
        QString filter;
        QString initialDir;
        QString fileName;
        QString selected; // the name the dialog started with selected; empty: none
    };
    const std::optional<Run>& lastRun() const { return lastRun_; }
    int runCount() const { return runCount_; }

    // The pickers' face while a server is connected: its folders, not this computer's.
    ServerFilePicker& onServer() { return server_; }

  private:
    // The folder a use starts in: the initial folder, else the last file's folder.
    QString startFolder() const;
    std::optional<QString> showDialog(QWidget* parent, const QString& selected);

    QString filter_;
    QString initialDir_;
    QString fileName_;
    std::optional<std::optional<QString>> nextAnswer_;
    std::optional<Run> lastRun_;
    int runCount_ = 0;
    ServerFilePicker server_;
};

// What both "..." pickers (the attach fields' and the presets editor's) do: with a server
// connected, its folders, starting in the field's folder there, else its default folder for
// the kind; without one, or when the user asks for it there, this computer's dialog, which
// starts in the field's folder for a data file and where the last use left it for a log file.
// The chosen path, or none when cancelled.
std::optional<QString> pickFile(OpenDialog& dialog, AdoConnection* connected, ServerFileKind kind,
                                const QString& fieldText, QWidget* parent);

} // namespace korvane
