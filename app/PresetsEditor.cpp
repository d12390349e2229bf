// The presets editor's table, its row buttons and pickers, and the OK that checks and saves.
#include "app/PresetsEditor.h"

#include "app/Dialogs.h"
#include "app/OpenDialog.h"
#include "maintenance/PathRules.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvane {

namespace {

// The local static is made on first use and holds an empty function until setPresetsEditorDriver()
// fills it. It is returned by reference so that the setter can assign to it and runPresetsEditor()
// can read the same object.
PresetsEditorDriver& driver() {
    static PresetsEditorDriver d;
    return d;
}

// The button belongs to parent, which deletes it. The accessible name is given apart from the
// caption because a caption such as "Add" says too little when read aloud without the table beside
// it.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& accessible) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(accessible);
    return button;
}

// "caption", "caption and database", "caption, database and data file".
QString spokenList(const QStringList& items) {
    // value(0) yields an empty string for an empty list, so the line below can count on at least
    // two items: everything but the last is joined with commas, then "and" and the last.
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.cbegin(), items.cend() - 1).join(u", "_s) + u" and "_s + items.back();
}

} // namespace

// Rows are numbered from 1 for the user: an entry at index 1 with a blank database and data file
// gives "Row 2 lacks its database and data file." The log file is optional and is not looked at.
// An empty preset list gives an empty result, so it can be saved.
QString missingPresetFields(const QList<PresetEntry>& presets) {
    QStringList lines;
    for (qsizetype row = 0; row < presets.size(); ++row) {
        const PresetEntry& preset = presets[row];
        QStringList missing;
        if (preset.caption.trimmed().isEmpty())
            missing << u"caption"_s;
        if (preset.database.trimmed().isEmpty())
            missing << u"database"_s;
        if (preset.dataFile.trimmed().isEmpty())
            missing << u"data file"_s;
        if (!missing.isEmpty())
            lines << u"Row %1 lacks its %2."_s.arg(row + 1).arg(spokenList(missing));
    }
    return lines.join(u'\n');
}

// The picker and the connection are borrowed, not owned, and must outlive the editor. The signals
// are connected before the rows go in, so the first setCurrentCell() already reaches
// followCurrentRow().
PresetsEditor::PresetsEditor(const QList<PresetEntry>& presets, OpenDialog& picker, AdoConnection* connected,
                             QWidget* parent)
    : QDialog(parent), picker_(picker), connected_(connected) {
    setObjectName(u"PresetsEditor"_s);
    setWindowTitle(u"Edit Presets"_s);
    setModal(true);
    // Opened while the window may be hidden in the tray: closing it must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    PresetsTable = new QTableWidget(0, PresetColumnCount, this);
    PresetsTable->setObjectName(u"PresetsTable"_s);
    PresetsTable->setAccessibleName(u"Presets"_s);
    PresetsTable->setHorizontalHeaderLabels({u"Caption"_s, u"Database"_s, u"Data File"_s, u"Log File"_s});
    PresetsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    PresetsTable->setSelectionBehavior(QAbstractItemView::SelectItems);
    PresetsTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    // Tab leaves the table for the buttons, as it leaves the window's list; the arrows move
    // within it and F2 (or typing) edits a cell.
    PresetsTable->setTabKeyNavigation(false);
    PresetsTable->setWordWrap(false);
    PresetsTable->verticalHeader()->setDefaultSectionSize(20);
    PresetsTable->horizontalHeader()->setStretchLastSection(true);
    PresetsTable->setColumnWidth(CaptionColumn, 140);
    PresetsTable->setColumnWidth(DatabaseColumn, 100);
    PresetsTable->setColumnWidth(DataFileColumn, 220);

    AddButton = makeButton(this, "AddButton", u"Add"_s, u"Add preset"_s);
    RemoveButton = makeButton(this, "RemoveButton", u"Remove"_s, u"Remove preset"_s);
    MoveUpButton = makeButton(this, "MoveUpButton", u"Move Up"_s, u"Move preset up"_s);
    MoveDownButton = makeButton(this, "MoveDownButton", u"Move Down"_s, u"Move preset down"_s);
    DataFileButton = makeButton(this, "DataFileButton", u"Data File..."_s, u"Choose data file"_s);
    LogFileButton = makeButton(this, "LogFileButton", u"Log File..."_s, u"Choose log file"_s);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(u"Buttons"_s);
    OkButton = Buttons->button(QDialogButtonBox::Ok);
    OkButton->setObjectName(u"OkButton"_s);
    OkButton->setAccessibleName(u"OK"_s);
    CancelButton = Buttons->button(QDialogButtonBox::Cancel);
    CancelButton->setObjectName(u"CancelButton"_s);
    CancelButton->setAccessibleName(u"Cancel"_s);
    // Enter anywhere but on another button saves; Escape cancels (the dialog's own key).
    OkButton->setDefault(true);

    // Reading order: the table, the row buttons beside it top to bottom, then OK and Cancel.
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {AddButton, RemoveButton, MoveUpButton, MoveDownButton})
        side->addWidget(b);
    side->addSpacing(12);
    side->addWidget(DataFileButton);
    side->addWidget(LogFileButton);
    side->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(PresetsTable, 1);
    body->addLayout(side);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(body, 1);
    whole->addWidget(Buttons);
    const QList<QWidget*> order = {PresetsTable,   AddButton,     RemoveButton, MoveUpButton, MoveDownButton,
                                   DataFileButton, LogFileButton, OkButton,     CancelButton};
    // Each call links one neighbouring pair, so the nine widgets take eight calls, and a widget
    // added to the dialog needs its place in this list.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
    resize(760, 320);

    connect(AddButton, &QPushButton::clicked, this, &PresetsEditor::addPreset);
    connect(RemoveButton, &QPushButton::clicked, this, &PresetsEditor::removePreset);
    // The lambdas supply the direction; the signal itself carries only the button's checked flag,
    // which would otherwise arrive as the step.
    connect(MoveUpButton, &QPushButton::clicked, this, [this] { movePreset(-1); });
    connect(MoveDownButton, &QPushButton::clicked, this, [this] { movePreset(+1); });
    connect(DataFileButton, &QPushButton::clicked, this, &PresetsEditor::pickDataFile);
    connect(LogFileButton, &QPushButton::clicked, this, &PresetsEditor::pickLogFile);
    // accept() and reject() both end in the virtual done(), so the check and the save happen there
    // and not in a slot of their own.
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(PresetsTable, &QTableWidget::currentCellChanged, this, &PresetsEditor::followCurrentRow);
    // Each cell's whole text as its tooltip, however narrow the column (setting the same
    // tooltip again changes nothing, so this does not call itself).
    connect(PresetsTable, &QTableWidget::itemChanged, this,
            [](QTableWidgetItem* item) { item->setToolTip(item->text()); });
    for (const PresetEntry& preset : presets)
        appendRow(preset);
    if (PresetsTable->rowCount() > 0)
        PresetsTable->setCurrentCell(0, CaptionColumn);
    // With no presets no cell becomes current and no signal comes, so this call is what disables
    // the row buttons.
    followCurrentRow();
    PresetsTable->setFocus();
}

// Reads the items, not an open cell editor: text still being typed is absent until the editor
// commits it. A cell without an item reads as empty.
QList<PresetEntry> PresetsEditor::presets() const {
    QList<PresetEntry> out;
    const auto text = [this](int row, int column) {
        const QTableWidgetItem* item = PresetsTable->item(row, column);
        return item ? item->text() : QString();
    };
    for (int row = 0; row < PresetsTable->rowCount(); ++row)
        out << PresetEntry{text(row, CaptionColumn), text(row, DatabaseColumn), text(row, DataFileColumn),
                           text(row, LogFileColumn)};
    return out;
}

// Every cell gets an item, even for an empty field. The pickers use item() without a null check
// and rely on this. The table takes ownership of the items.
void PresetsEditor::appendRow(const PresetEntry& preset) {
    const int row = PresetsTable->rowCount();
    PresetsTable->insertRow(row);
    // Indexed by column, so the order here must stay that of PresetColumn.
    const QString values[PresetColumnCount] = {preset.caption, preset.database, preset.dataFile,
                                               preset.logFile};
    for (int column = 0; column < PresetColumnCount; ++column) {
        auto* item = new QTableWidgetItem(values[column]);
        item->setToolTip(values[column]);
        PresetsTable->setItem(row, column, item);
    }
}

// The new row goes to the end, wherever the current row is, and its caption opens for typing at
// once. A row left blank is refused later by done().
void PresetsEditor::addPreset() {
    appendRow({});
    const int row = PresetsTable->rowCount() - 1;
    PresetsTable->setCurrentCell(row, CaptionColumn);
    PresetsTable->setFocus();
    PresetsTable->editItem(PresetsTable->item(row, CaptionColumn));
}

void PresetsEditor::removePreset() {
    const int row = PresetsTable->currentRow();
    if (row < 0)
        return;
    PresetsTable->removeRow(row);
    // The row that moved up into the gap becomes current, or the new last row when the last was
    // removed: removing row 2 of three leaves two rows, and min(2, 1) picks row 1.
    if (const int rows = PresetsTable->rowCount(); rows > 0)
        PresetsTable->setCurrentCell(std::min(row, rows - 1), CaptionColumn);
    // Called directly because the current cell may keep its position, or the table may now be
    // empty, while the row count that decides Move Down has changed.
    followCurrentRow();
}

// Swaps the contents of two neighbouring rows; a step past either end does nothing.
void PresetsEditor::movePreset(int by) {
    const int row = PresetsTable->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= PresetsTable->rowCount())
        return;
    const int column = std::max(PresetsTable->currentColumn(), 0);
    for (int c = 0; c < PresetColumnCount; ++c) {
        // Both items are taken out before either is put back, since setItem() deletes an item it
        // replaces. Between the two steps this function owns them.
        QTableWidgetItem* here = PresetsTable->takeItem(row, c);
        QTableWidgetItem* there = PresetsTable->takeItem(to, c);
        PresetsTable->setItem(row, c, there);
        PresetsTable->setItem(to, c, here);
    }
    // The selection follows the preset, so pressing the button again moves the same one further.
    // The change of row also refreshes the buttons.
    PresetsTable->setCurrentCell(to, column);
}

void PresetsEditor::pickDataFile() {
    const int row = PresetsTable->currentRow();
    if (row < 0)
        return;
    const std::optional<QString> chosen = pickFile(picker_, connected_, ServerFileKind::Data,
                                                   PresetsTable->item(row, DataFileColumn)->text(), this);
    if (!chosen)
        return;
    PresetsTable->item(row, DataFileColumn)->setText(*chosen);
    // As the attach fields do: an empty database name follows the file's name.
    const PathStyle style = serverPathStyle(*chosen);
    // Only an entirely empty name is filled in; one that the user typed is kept when another file
    // is picked.
    if (QTableWidgetItem* database = PresetsTable->item(row, DatabaseColumn); database->text().isEmpty())
        database->setText(withoutExtension(fileNamePart(*chosen, style), style));
}

// Cancelling leaves the cell as it was. Unlike the data file, a log file never supplies the
// database name.
void PresetsEditor::pickLogFile() {
    const int row = PresetsTable->currentRow();
    if (row < 0)
        return;
    if (const std::optional<QString> chosen = pickFile(picker_, connected_, ServerFileKind::Log,
                                                       PresetsTable->item(row, LogFileColumn)->text(), this))
        PresetsTable->item(row, LogFileColumn)->setText(*chosen);
}

// With three rows, row 0 disables Move Up and row 2 disables Move Down, as 2 + 1 is not below 3.
// Without a current row the row is -1, and -1 + 1 would pass the Move Down test, hence the check
// of any there.
void PresetsEditor::followCurrentRow() {
    const int row = PresetsTable->currentRow();
    const bool any = row >= 0;
    RemoveButton->setEnabled(any);
    MoveUpButton->setEnabled(any && row > 0);
    MoveDownButton->setEnabled(any && row + 1 < PresetsTable->rowCount());
    DataFileButton->setEnabled(any);
    LogFileButton->setEnabled(any);
}

// Returning before QDialog::done() is what keeps the editor open with its edits. Cancelling skips
// the check and the write.
void PresetsEditor::done(int result) {
    if (result == QDialog::Accepted) {
        const QList<PresetEntry> list = presets();
        if (const QString missing = missingPresetFields(list); !missing.isEmpty()) {
            ShowMessage(missing);
            return;
        }
        // Reached only with complete rows, so an incomplete list never gets as far as the file. An
        // empty string means the write succeeded.
        if (const QString error = writeUserPresets(list); !error.isEmpty()) {
            ShowErrorReport(error);
            return;
        }
    }
    QDialog::done(result);
}

void PresetsEditor::keyPressEvent(QKeyEvent* event) {
    // The cell's editor passes Enter on to the dialog and commits its text only later: were
    // the dialog to take it as OK, the list would be checked and saved without that text.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // A cell's editor is a child of the table's viewport, while the table itself is not. Enter
    // with the table focused but no cell in edit therefore still goes on to the default button.
    if (QWidget* focused = focusWidget();
        enter && focused && PresetsTable->viewport()->isAncestorOf(focused)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Setting an empty function removes the driver, and later runs are modal again.
void setPresetsEditorDriver(PresetsEditorDriver d) {
    driver() = std::move(d);
}

bool runPresetsEditor(PresetsEditor& editor) {
    // Works on a copy, so a driver that sets or clears the driver while it runs does not destroy
    // itself.
    if (const PresetsEditorDriver drive = driver()) {
        editor.show();
        drive(editor);
        // An accepted or cancelled editor is already hidden. One whose OK was refused is still
        // visible and is rejected here, so the result below is true only after a successful save.
        if (editor.isVisible())
            editor.reject();
        return editor.result() == QDialog::Accepted;
    }
    return editor.exec() == QDialog::Accepted;
}

} // namespace korvane
