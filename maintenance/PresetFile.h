// The user's own presets: presets.json in the configuration folder, read at start and written
// by the presets editor. Without the file the presets are the two built-in ones.
//
//   {"presets": [
//     {"caption": "Before cheques", "database": "Tarvo",
//      "data_file": "D:\\Work DB\\Tarvo_Data.MDF", "log_file": "D:\\Work DB\\Tarvo_Log.LDF"}
//   ]}
//
// caption, database and data_file are required, non-empty strings; log_file is optional (a
// string; absent, null or empty means the single-file form). Paths are the server's paths.
// Nothing here throws; errors are returned as the text the user is shown.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korvane {

struct PresetEntry {
    QString caption;  // shown exactly as written
    QString database; // looked up ignoring case, detached, attached again from the files below
    QString dataFile;
    QString logFile; // empty: the single-file form

    friend bool operator==(const PresetEntry&, const PresetEntry&) = default;
};

// The two built-in presets with their captions, database and paths (Presets.h).
QList<PresetEntry> builtInPresets();

// $XDG_CONFIG_HOME/korvane/presets.json, or $HOME/.config/korvane/presets.json when
// XDG_CONFIG_HOME is unset, empty or not absolute (the base directory rules).
QString presetFilePath(const QString& xdgConfigHome, const QString& home);
QString presetFilePath(); // from the environment

// The path as the user writes it: ~ for the home folder ("~/.config/korvane/presets.json").
QString pathForUser(const QString& path, const QString& home);

struct PresetRead {
    QList<PresetEntry> presets; // in file order; empty whenever error is not
    QString error;              // "<path>, line 3: <what is wrong>", or empty
    bool fromFile = false;      // false: there is no file and these are the built-in presets
};

// Reads the file. No file at all: the built-in presets. A file that is there but cannot be
// read (unreadable, a folder, a link to nothing) or is not a valid presets file: an error and
// no presets. The file is never changed. shownPath names the file in errors (pathForUser).
PresetRead readPresetFile(const QString& path, const QString& shownPath);

// The same for text already read.
PresetRead parsePresets(const QByteArray& text, const QString& shownPath);

// The file's text for the presets, fields in the order above, two spaces a level, UTF-8.
QByteArray presetsJson(const QList<PresetEntry>& presets);

// Writes the presets so the file is either the old one or the whole new one: a temporary file
// in the same folder, flushed to disk, read back and compared, then renamed over the file; the
// previous file is kept as presets.json.bak, and the folder is made when missing. A link is
// followed: its target is replaced. Returns the error for the user, or empty.
QString writePresetFile(const QString& path, const QList<PresetEntry>& presets, const QString& shownPath);

// The two above for the user's file where the environment puts it (presetFilePath()), named
// in errors as the user writes it: what the window calls at start and on save.
PresetRead readUserPresets();
QString writeUserPresets(const QList<PresetEntry>& presets);

} // namespace korvane
