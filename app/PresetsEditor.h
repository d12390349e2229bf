// The presets editor: the user's presets as an editable table (caption, database, data file,
// log file) with Add, Remove, Move Up, Move Down, the two file pickers, OK and Cancel. OK
// checks every row and writes the presets file; only a saved list reaches the menus.
#pragma once

#include "maintenance/PresetFile.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

class QDialogButtonBox;
class QKeyEvent;
class QPushButton;
class QTableWidget;

namespace korvane {

class AdoConnection;
class OpenDialog;

// The table's columns, in the order of a preset's fields.
enum PresetColumn { CaptionColumn, DatabaseColumn, DataFileColumn, LogFileColumn, PresetColumnCount };

// What the rows lack of the required fields (caption, database, data file), one line a row
// in the user's words ("Row 2 lacks its database and data file."), or empty when nothing
// does. A field of spaces only counts as missing. Pure.
QString missingPresetFields(const QList<PresetEntry>& presets);

class PresetsEditor : public QDialog {
    Q_OBJECT

  public:
    // picker: the window's one file dialog, so the pickers start where the attach fields'
    // left off (and tests answer them through its seam). connected: the window's server while
    // it is connected, whose folders the pickers then browse (the presets name paths there);
    // null: this computer's.
    PresetsEditor(const QList<PresetEntry>& presets, OpenDialog& picker, AdoConnection* connected,
                  QWidget* parent);

    // The presets as the table holds them now, top to bottom.
    QList<PresetEntry> presets() const;

    // The controls, objectName = member name.
    QTableWidget* PresetsTable = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* MoveUpButton = nullptr;
    QPushButton* MoveDownButton = nullptr;
    QPushButton* DataFileButton = nullptr; // "...": picks the current row's data file
    QPushButton* LogFileButton = nullptr;  // "...": picks the current row's log file
    QDialogButtonBox* Buttons = nullptr;   // OK and Cancel
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // OK stays open, with a box saying why, when a row lacks a required field or the file
    // cannot be written; the list is saved only when it closes accepted.
    void done(int result) override;

  protected:
    // Enter in a cell being edited ends the edit; it saves only once the edit is over.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void appendRow(const PresetEntry& preset);
    void addPreset();
    void removePreset();
    void movePreset(int by);
    void pickDataFile();
    void pickLogFile();
    void followCurrentRow(); // what the row buttons offer for the current row

    OpenDialog& picker_;
    AdoConnection* connected_;
};

// Runs the editor modal over its parent; true when the user saved the list. Test seam: while
// a driver is set, the editor is shown without a loop of its own and handed to the driver,
// which presses its buttons; if the driver leaves it open, it is cancelled.
using PresetsEditorDriver = std::function<void(PresetsEditor& editor)>;
void setPresetsEditorDriver(PresetsEditorDriver driver);
bool runPresetsEditor(PresetsEditor& editor);

} // namespace korvane
