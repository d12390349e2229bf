// The presets editor, opened from "Edit Presets..." in the real window and driven through its
// seam as a user drives it: rows added, typed, picked, moved and removed; OK saving the file
// (read back as JSON) and filling both menus at once; Cancel, Escape and a row lacking a
// required field changing nothing; the keyboard order and the names a screen reader reads.
#include "FormFixture.h"
#include "RowLabel.h"
#include "UserPresetsFixture.h"
#include "app/OpenDialog.h"
#include "app/PresetsEditor.h"
#include "maintenance/Presets.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <functional>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace korvane {

void PrintTo(const PresetEntry& p, std::ostream* os) {
    *os << '{' << p.caption.toStdString() << ", " << p.database.toStdString() << ", "
        << p.dataFile.toStdString() << ", " << p.logFile.toStdString() << '}';
}

namespace {

using namespace Qt::StringLiterals;

const QList<PresetEntry> kThree = {
    {u"Ledger"_s, u"Ledger"_s, u"/srv/db/Ledger.mdf"_s, u"/srv/db/Ledger_log.ldf"_s},
    {u"\u5e93\u5b58"_s, u"Stock"_s, u"/srv/db/Stock.mdf"_s, {}},
    {u"Archive"_s, u"Archive"_s, u"/srv/db/Archive.mdf"_s, u"/srv/db/Archive_log.ldf"_s},
};

// Chooses "Edit Presets..." and hands the open editor to `act`; whatever it leaves open
// is cancelled.
void editPresets(TForm1& form, const std::function<void(PresetsEditor&)>& act) {
    bool opened = false;
    setPresetsEditorDriver([&](PresetsEditor& editor) {
        opened = true;
        EXPECT_TRUE(editor.isModal());
        EXPECT_EQ(editor.parentWidget(), &form);
        EXPECT_EQ(QApplication::activeModalWidget(), &editor);
        act(editor);
    });
    test::chooseItem(form, form.EditPresetsItem);
    setPresetsEditorDriver({});
    EXPECT_TRUE(opened);
}

// Types into a cell as a user does: the cell made current, F2, the text, Enter.
void typeInto(PresetsEditor& editor, int row, int column, const QString& text) {
    QTableWidget* table = editor.PresetsTable;
    table->setFocus();
    table->setCurrentCell(row, column);
    QTest::keyClick(table, Qt::Key_F2);
    // The open editor of that cell (closed ones linger until deleted later).
    auto* cell = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
    ASSERT_NE(cell, nullptr) << "F2 opened no cell editor";
    cell->selectAll();
    // Printable ASCII is typed; anything no key produces (other scripts) is pasted.
    const bool typable = std::all_of(text.cbegin(), text.cend(),
                                     [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    if (typable)
        QTest::keyClicks(cell, text);
    else
        cell->insert(text);
    QTest::keyClick(cell, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits the text from the event loop
    EXPECT_TRUE(editor.isVisible()) << "Enter that ends a cell's edit must not close the editor";
    EXPECT_EQ(table->item(row, column)->text(), text);
}

// The window started over a presets file of three; each test opens the editor and acts in it.
class PresetsEditorTest : public FormFixture {
  protected:
    PresetsEditorTest() { config.write(test::presetsFileText(kThree)); }

    void edit(const std::function<void(PresetsEditor&)>& act) { editPresets(form(), act); }

    // The presets file as an independent JSON reader sees it.
    QList<PresetEntry> savedPresets() {
        QList<PresetEntry> out;
        const QJsonDocument doc = QJsonDocument::fromJson(config.read());
        for (const QJsonValue& v : doc.object().value(u"presets"_s).toArray()) {
            const QJsonObject o = v.toObject();
            out << PresetEntry{o.value(u"caption"_s).toString(), o.value(u"database"_s).toString(),
                               o.value(u"data_file"_s).toString(), o.value(u"log_file"_s).toString()};
        }
        return out;
    }

    void expectMenusOffer(const QList<PresetEntry>& presets) {
        for (const QMenu* menu : test::bothMenus(form())) {
            QStringList expected;
            for (const PresetEntry& p : presets)
                expected << QString(p.caption).replace(u'&', u"&&"_s);
            expected << u"---"_s << u"Edit Presets..."_s;
            EXPECT_EQ(test::menuTexts(menu), expected);
        }
        EXPECT_EQ(form().offeredPresets(), presets);
    }

    test::ConfigFolder config;
};

TEST_F(PresetsEditorTest, OpensWithTheOfferedPresets) {
    edit([&](PresetsEditor& editor) {
        EXPECT_EQ(editor.presets(), kThree);
        EXPECT_EQ(editor.PresetsTable->columnCount(), 4);
    });
}

TEST_F(PresetsEditorTest, AddReorderRemoveThenOkUpdatesBothMenusAndTheFile) {
    const QByteArray before = config.read();
    edit([&](PresetsEditor& editor) {
        // Archive up above Stock, then Ledger removed.
        editor.PresetsTable->setCurrentCell(2, CaptionColumn);
        QTest::mouseClick(editor.MoveUpButton, Qt::LeftButton);
        editor.PresetsTable->setCurrentCell(0, CaptionColumn);
        QTest::mouseClick(editor.RemoveButton, Qt::LeftButton);
        // A new one: its caption typed, its files picked (the database follows the data file).
        QTest::mouseClick(editor.AddButton, Qt::LeftButton);
        ASSERT_EQ(editor.PresetsTable->rowCount(), 3);
        EXPECT_EQ(editor.PresetsTable->currentRow(), 2);
        typeInto(editor, 2, CaptionColumn, u"Payroll & bank \u0686\u0643"_s);
        form().OpenDialog1->setNextAnswer(u"/srv/db/Payroll.mdf"_s);
        QTest::mouseClick(editor.DataFileButton, Qt::LeftButton);
        ASSERT_TRUE(form().OpenDialog1->lastRun());
        EXPECT_EQ(form().OpenDialog1->lastRun()->filter, u"SQL Server Database (*.mdf)|*.mdf"_s);
        form().OpenDialog1->setNextAnswer(u"/srv/db/Payroll_log.ldf"_s);
        QTest::mouseClick(editor.LogFileButton, Qt::LeftButton);
        EXPECT_EQ(form().OpenDialog1->lastRun()->filter, u"SQL Server Log (*.ldf)|*.ldf"_s);
        EXPECT_EQ(form().OpenDialog1->runCount(), 2);
        QTest::mouseClick(editor.OkButton, Qt::LeftButton);
        EXPECT_FALSE(editor.isVisible());
    });
    const QList<PresetEntry> expected = {
        kThree[2],
        kThree[1],
        {u"Payroll & bank \u0686\u0643"_s, u"Payroll"_s, u"/srv/db/Payroll.mdf"_s,
         u"/srv/db/Payroll_log.ldf"_s},
    };
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    expectMenusOffer(expected);
    EXPECT_EQ(savedPresets(), expected);
    EXPECT_EQ(readUserPresets().presets, expected);
    // The previous file kept beside it.
    QFile backup(config.backupFile());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), before);
    // The new items run their own presets (no server: the preset says so).
    test::chooseItem(form(), test::menuItem(form(), u"PresetItem3"_s));
    EXPECT_EQ(boxes, std::vector<RecordedBox>{errorReport(
                         u"No server is connected: connect to a server, then choose the preset again."_s)});
}

// How the editor is closed after a change, and whether that saves.
struct CloseCase {
    const char* label;
    std::function<void(PresetsEditor&)> close;
    bool saves;
};
std::ostream& operator<<(std::ostream& os, const CloseCase& c) {
    return os << c.label;
}

class ClosingTheEditor : public PresetsEditorTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTheEditor, SavesOnlyOnOk) {
    const QByteArray before = config.read();
    edit([&](PresetsEditor& editor) {
        editor.PresetsTable->setCurrentCell(1, CaptionColumn);
        QTest::mouseClick(editor.RemoveButton, Qt::LeftButton);
        editor.PresetsTable->setFocus();
        GetParam().close(editor);
        EXPECT_FALSE(editor.isVisible());
    });
    EXPECT_TRUE(boxes.empty());
    const QList<PresetEntry> edited = {kThree[0], kThree[2]};
    if (GetParam().saves) {
        expectMenusOffer(edited);
        EXPECT_EQ(savedPresets(), edited);
    } else {
        expectMenusOffer(kThree);
        EXPECT_EQ(config.read(), before);
        EXPECT_FALSE(QFile::exists(config.backupFile()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClosingTheEditor,
    ::testing::Values(
        CloseCase{"ok_button", [](PresetsEditor& e) { QTest::mouseClick(e.OkButton, Qt::LeftButton); }, true},
        CloseCase{"enter_in_the_table",
                  [](PresetsEditor& e) { QTest::keyClick(e.PresetsTable, Qt::Key_Return); }, true},
        CloseCase{"cancel_button",
                  [](PresetsEditor& e) { QTest::mouseClick(e.CancelButton, Qt::LeftButton); }, false},
        CloseCase{"escape", [](PresetsEditor& e) { QTest::keyClick(e.PresetsTable, Qt::Key_Escape); },
                  false}),
    test::RowLabel());

// A row lacking a required field: OK says which row lacks what and stays open; nothing is
// written until the row is mended.
TEST_F(PresetsEditorTest, OkWithARowLackingRequiredFieldsSaysWhichAndStaysOpen) {
    const QByteArray before = config.read();
    edit([&](PresetsEditor& editor) {
        QTest::mouseClick(editor.AddButton, Qt::LeftButton);
        typeInto(editor, 3, CaptionColumn, u"Half done"_s);
        typeInto(editor, 1, DatabaseColumn, u"   "_s);
        QTest::mouseClick(editor.OkButton, Qt::LeftButton);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(
                             u"Row 2 lacks its database.\nRow 4 lacks its database and data file."_s)});
        EXPECT_EQ(config.read(), before);

        typeInto(editor, 1, DatabaseColumn, u"Stock"_s);
        typeInto(editor, 3, DatabaseColumn, u"Half"_s);
        typeInto(editor, 3, DataFileColumn, u"/srv/db/Half.mdf"_s);
        QTest::mouseClick(editor.OkButton, Qt::LeftButton);
        EXPECT_FALSE(editor.isVisible());
    });
    EXPECT_EQ(boxes.size(), 1u);
    QList<PresetEntry> expected = kThree;
    expected << PresetEntry{u"Half done"_s, u"Half"_s, u"/srv/db/Half.mdf"_s, {}};
    EXPECT_EQ(savedPresets(), expected);
    expectMenusOffer(expected);
}

TEST_F(PresetsEditorTest, MissingFieldsAreNamedRowByRow) {
    struct Case {
        PresetEntry preset;
        QString said;
    };
    const Case cases[] = {
        {{u"c"_s, u"d"_s, u"f"_s, {}}, {}},
        {{{}, u"d"_s, u"f"_s, u"l"_s}, u"Row 1 lacks its caption."_s},
        {{u"c"_s, {}, {}, u"l"_s}, u"Row 1 lacks its database and data file."_s},
        {{{}, {}, {}, {}}, u"Row 1 lacks its caption, database and data file."_s},
        {{u" "_s, u"d"_s, u"\t"_s, {}}, u"Row 1 lacks its caption and data file."_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(missingPresetFields({c.preset}), c.said) << c.said.toStdString();
    EXPECT_EQ(missingPresetFields({kThree[0], {}, kThree[1]}),
              u"Row 2 lacks its caption, database and data file."_s);
}

// Tab goes in reading order (the table, the buttons beside it top to bottom, OK, Cancel),
// every control has a name for a screen reader, and the row buttons follow the current row.
TEST_F(PresetsEditorTest, KeyboardOrderNamesAndRowButtons) {
    edit([&](PresetsEditor& editor) {
        const QList<QWidget*> order = {editor.PresetsTable,  editor.AddButton,      editor.RemoveButton,
                                       editor.MoveUpButton,  editor.MoveDownButton, editor.DataFileButton,
                                       editor.LogFileButton, editor.OkButton,       editor.CancelButton};
        QWidget* at = editor.PresetsTable;
        for (qsizetype i = 1; i < order.size(); ++i) {
            at = at->nextInFocusChain();
            while (!(at->focusPolicy() & Qt::TabFocus) || !at->isVisibleTo(&editor))
                at = at->nextInFocusChain();
            EXPECT_EQ(at, order[i]) << at->objectName().toStdString();
        }
        for (QWidget* w : order) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(iface, nullptr);
            EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
        }
        EXPECT_EQ(editor.DataFileButton->accessibleName(), u"Choose data file"_s);
        EXPECT_EQ(editor.LogFileButton->accessibleName(), u"Choose log file"_s);
        EXPECT_TRUE(editor.OkButton->isDefault());

        struct RowCase {
            int row;
            bool up, down;
        };
        for (const RowCase c : {RowCase{0, false, true}, RowCase{1, true, true}, RowCase{2, true, false}}) {
            editor.PresetsTable->setCurrentCell(c.row, DatabaseColumn);
            EXPECT_TRUE(editor.RemoveButton->isEnabled()) << c.row;
            EXPECT_EQ(editor.MoveUpButton->isEnabled(), c.up) << c.row;
            EXPECT_EQ(editor.MoveDownButton->isEnabled(), c.down) << c.row;
        }
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(editor.RemoveButton, Qt::LeftButton);
        EXPECT_EQ(editor.PresetsTable->rowCount(), 0);
        for (QPushButton* b : {editor.RemoveButton, editor.MoveUpButton, editor.MoveDownButton,
                               editor.DataFileButton, editor.LogFileButton})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    });
}

// Saving an empty list leaves a menu of "Edit Presets..." alone, and the file says so.
TEST_F(PresetsEditorTest, AnEmptyListIsSavedAndTheMenuKeepsOnlyTheEditor) {
    edit([&](PresetsEditor& editor) {
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(editor.RemoveButton, Qt::LeftButton);
        QTest::mouseClick(editor.OkButton, Qt::LeftButton);
    });
    EXPECT_TRUE(boxes.empty());
    for (const QMenu* menu : test::bothMenus(form()))
        EXPECT_EQ(test::menuTexts(menu), QStringList{u"Edit Presets..."_s});
    EXPECT_TRUE(savedPresets().isEmpty());
    EXPECT_TRUE(readUserPresets().fromFile);
}

// A file that cannot be written (here a folder stands where it belongs): OK shows the writer's
// own words as an error and stays open with the user's rows; the menus keep what they had.
class UnwritableFile : public FormFixture {
  protected:
    UnwritableFile() { EXPECT_TRUE(QDir().mkpath(config.presetFile())); }
    test::ConfigFolder config;
};

TEST_F(UnwritableFile, OkShowsWhyAndKeepsTheEditorOpen) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 2000)); // told at start
    boxes.clear();
    const QList<PresetEntry> one = {kThree[0]};
    editPresets(form(), [&](PresetsEditor& editor) {
        QTest::mouseClick(editor.AddButton, Qt::LeftButton);
        typeInto(editor, 0, CaptionColumn, kThree[0].caption);
        typeInto(editor, 0, DatabaseColumn, kThree[0].database);
        typeInto(editor, 0, DataFileColumn, kThree[0].dataFile);
        typeInto(editor, 0, LogFileColumn, kThree[0].logFile);
        QTest::mouseClick(editor.OkButton, Qt::LeftButton);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(editor.presets(), one);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
    EXPECT_EQ(boxes.front().text,
              withTrailingFullStop(writePresetFile(config.presetFile(), one, config.presetFile())));
    EXPECT_EQ(test::menuTexts(form().PopupMenu1), QStringList{u"Edit Presets..."_s});
    EXPECT_TRUE(QFileInfo(config.presetFile()).isDir());
}

// With no file, the editor starts from the two built-in presets; saving them makes the file
// and the menu offers them from it.
class EditorWithoutAFile : public FormFixture {
  protected:
    test::ConfigFolder config;
};

TEST_F(EditorWithoutAFile, StartsFromTheBuiltInPresetsAndOkMakesTheFile) {
    setPresetsEditorDriver([](PresetsEditor& editor) {
        EXPECT_EQ(editor.presets(), builtInPresets());
        QTest::mouseClick(editor.OkButton, Qt::LeftButton);
    });
    test::chooseItem(form(), form().EditPresetsItem);
    setPresetsEditorDriver({});
    EXPECT_TRUE(boxes.empty());
    const PresetRead read = readUserPresets();
    EXPECT_TRUE(read.fromFile);
    EXPECT_EQ(read.presets, builtInPresets());
    EXPECT_EQ(test::menuTexts(form().PopupMenu1),
              (QStringList{presetCurrentCaption.toString(), presetChequesAndBankCaption.toString(), u"---"_s,
                           u"Edit Presets..."_s}));
}

} // namespace
} // namespace korvane
