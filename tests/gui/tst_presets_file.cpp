// The user's presets file as the window reads it at start, on the real stack (Qt -> ODBC ->
// FreeTDS -> devserver over loopback): its presets in both menus in file order with "Edit
// Presets...", each one swapping its own database from its own files, a malformed file told
// once and left untouched, and no file at all giving exactly the two built-in items.
#include "LiveServerFixture.h"
#include "RowLabel.h"
#include "UserPresetsFixture.h"
#include "app/PresetsEditor.h"
#include "app/TrayIcon.h"
#include "maintenance/Presets.h"

#include <QAction>
#include <QMenu>
#include <QTest>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// Captions in other scripts, with an ampersand, and one too long for any menu.
const QString kLedgerCaption = u"Ledger & Co"_s;
const QString kStockCaption = u"\u5e93\u5b58 \u0627\u0646\u0628\u0627\u0631 Stock"_s;
const QString kArchiveCaption = u"The archive kept before the year-end close, "_s.repeated(8);

// Three presets over files in the working folder shared with the devserver: two in the
// two-file form, one (Stock) in the single-file form.
const QList<PresetEntry> kThreePresets = {
    {kLedgerCaption, u"Ledger"_s, u"ledger/Ledger.mdf"_s, u"ledger/Ledger_log.ldf"_s},
    {kStockCaption, u"Stock"_s, u"stock/Stock.mdf"_s, {}},
    {kArchiveCaption, u"Archive"_s, u"archive/Archive.mdf"_s, u"archive/Archive_log.ldf"_s},
};

// The window started with a presets file of the test's own (or none); the devserver is
// started by the tests that need it.
class PresetsFile : public LiveServerFixture {
  protected:
    test::ConfigFolder config;
};

class ThreePresets : public PresetsFile {
  protected:
    ThreePresets() { config.write(test::presetsFileText(kThreePresets)); }
};

TEST_F(ThreePresets, BothMenusListThemInFileOrderThenEditPresets) {
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    for (const QMenu* menu : test::bothMenus(form())) {
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu, form().PopupMenu1);
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 5) << test::menuTexts(menu).join(u" | "_s).toStdString();
        // The ampersand is a character, not an accelerator letter: doubled in the item's
        // text, so the menu draws one.
        EXPECT_EQ(items[0]->text(), u"Ledger && Co"_s);
        EXPECT_EQ(items[0]->iconText(), kLedgerCaption);
        EXPECT_EQ(items[1]->text(), kStockCaption);
        // The long one elided in the menu, whole in its tooltip.
        EXPECT_TRUE(items[2]->text().endsWith(QChar(0x2026))) << items[2]->text().toStdString();
        EXPECT_TRUE(kArchiveCaption.startsWith(items[2]->text().chopped(1)));
        EXPECT_LT(menu->fontMetrics().horizontalAdvance(items[2]->text()), 600);
        for (qsizetype i = 0; i < 3; ++i)
            EXPECT_EQ(items[i]->toolTip(), kThreePresets[i].caption) << i;
        EXPECT_TRUE(items[3]->isSeparator());
        EXPECT_EQ(items[4]->text(), u"Edit Presets..."_s);
        EXPECT_EQ(items[4], form().EditPresetsItem);
    }
    EXPECT_TRUE(form().PopupMenu1->toolTipsVisible());
    // The built-in items are not offered beside a file's presets.
    EXPECT_FALSE(form().PopupMenu1->actions().contains(form().N1));
    EXPECT_FALSE(form().PopupMenu1->actions().contains(form().N2));
    EXPECT_EQ(form().offeredPresets(), kThreePresets);
}

// Each preset runs the preset algorithm with its own database: attached from its files when
// not listed, detached and attached again when it is, and the single-file form for a preset
// with no log file.
TEST_F(ThreePresets, ChoosingOneAttachesItsDatabaseFromItsFiles) {
    startServer();
    ASSERT_NO_FATAL_FAILURE(connectToServer());
    for (const char* name : {"Ledger", "Stock"})
        createFiles(QString::fromLatin1(name), QString::fromLatin1(name).toLower());
    const QString ledgerAttach =
        golden::attachBatch(u"Ledger"_s, u"ledger/Ledger.mdf"_s, u"ledger/Ledger_log.ldf"_s);
    const QString stockAttach = u"If Not(exists(Select name from sysdatabases where name='Stock')) EXEC "
                                u"sp_attach_single_file_db @dbname = 'Stock',@physname = 'stock/Stock.mdf'"_s;
    // Before its detach a preset asks whether its files are there, the working database's files
    // (to attach them all again if the copy is refused) and whether the login may attach.
    const QString ledgerQuestions =
        golden::presetQuestions(u"ledger/Ledger.mdf"_s, u"ledger/Ledger_log.ldf"_s, u"Ledger"_s);
    const QString ledgerAttachQuestions =
        golden::attachQuestions(u"ledger/Ledger.mdf"_s, u"ledger/Ledger_log.ldf"_s);
    const QString stockAttachQuestions = golden::attachQuestions(u"stock/Stock.mdf"_s);
    struct Step {
        const char* item;
        QStringList batches;
        QString database;
        QString dataFile;
        QString logFile;
    };
    const Step steps[] = {
        {"PresetItem1",
         {ledgerAttachQuestions, ledgerAttach, golden::listQuery},
         u"Ledger"_s,
         u"ledger/Ledger.mdf"_s,
         u"ledger/Ledger_log.ldf"_s},
        {"PresetItem2",
         {stockAttachQuestions, stockAttach, golden::listQuery},
         u"Stock"_s,
         u"stock/Stock.mdf"_s,
         {}},
        {"PresetItem1",
         {ledgerQuestions, golden::detachBatch(u"Ledger"_s), golden::listQuery, ledgerAttach,
          golden::listQuery},
         u"Ledger"_s,
         u"ledger/Ledger.mdf"_s,
         u"ledger/Ledger_log.ldf"_s},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.item);
        const QStringList sent = batchesDuring(
            [&] { test::chooseItem(form(), test::menuItem(form(), QString::fromLatin1(step.item))); });
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
        EXPECT_EQ(sent, step.batches);
        EXPECT_EQ(fileNameOf(step.database), step.dataFile);
        EXPECT_EQ(currentName(), step.database);
        EXPECT_EQ(field(u"edtDatabaseFile"_s), step.dataFile);
        EXPECT_EQ(field(u"edtDatabaseName"_s), step.database);
        EXPECT_EQ(field(u"edtLogFile"_s), step.logFile);
    }
    // Neither preset touched the other's database.
    EXPECT_EQ(fileNameOf(u"Stock"_s), u"stock/Stock.mdf"_s);
}

// A file the window cannot use, as a user might leave it.
struct MalformedCase {
    const char* label;
    QByteArray text;
};
std::ostream& operator<<(std::ostream& os, const MalformedCase& c) {
    return os << c.label;
}

class MalformedFile : public PresetsFile, public ::testing::WithParamInterface<MalformedCase> {
  protected:
    MalformedFile() { config.write(GetParam().text); }
};

TEST_P(MalformedFile, IsToldOnceLeftUntouchedAndTheWindowWorks) {
    const QByteArray before = config.read();
    const QString reason = readUserPresets().error; // the reader's own words
    ASSERT_FALSE(reason.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 2000));
    EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(reason)});
    EXPECT_TRUE(reason.contains(config.presetFile())) << reason.toStdString();

    // Its presets are not offered; the editor still is.
    for (const QMenu* menu : test::bothMenus(form()))
        EXPECT_EQ(test::menuTexts(menu), QStringList{u"Edit Presets..."_s});
    EXPECT_TRUE(form().offeredPresets().isEmpty());

    // Shown again (back from the tray), it says nothing more.
    form().hide();
    form().show();
    QTest::qWait(50);
    EXPECT_EQ(boxes.size(), 1u);

    // The window works: connect, attach, refresh; an editor opened and cancelled writes nothing.
    boxes.clear();
    startServer();
    ASSERT_NO_FATAL_FAILURE(connectToServer());
    ASSERT_NO_FATAL_FAILURE(attachThroughTheWindow(u"Sales"_s));
    EXPECT_TRUE(names().contains(u"Sales"_s));
    setPresetsEditorDriver([](PresetsEditor& editor) { editor.CancelButton->click(); });
    test::chooseItem(form(), form().EditPresetsItem);
    setPresetsEditorDriver({});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(config.read(), before);
    EXPECT_FALSE(QFile::exists(config.backupFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFile,
    ::testing::Values(
        MalformedCase{"not_json", "{\"presets\": [\n  {\"caption\": \"Ledger\",\n"},
        MalformedCase{"missing_data_file",
                      "{\"presets\": [\n  {\"caption\": \"Ledger\", \"database\": \"Ledger\"}\n]}\n"},
        MalformedCase{
            "caption_not_a_string",
            "{\"presets\": [\n  {\"caption\": 7, \"database\": \"L\", \"data_file\": \"l.mdf\"}\n]}\n"},
        MalformedCase{"not_utf8",
                      "{\"presets\": [{\"caption\": \"\xff\", \"database\": \"L\", \"data_file\": "
                      "\"l.mdf\"}]}\n"}),
    test::RowLabel());

// No file: exactly the two built-in items, as the window always had them, then the editor.
TEST_F(PresetsFile, NoFileOffersTheTwoBuiltInItems) {
    for (const QMenu* menu : test::bothMenus(form())) {
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 4) << test::menuTexts(menu).join(u" | "_s).toStdString();
        EXPECT_EQ(items[0], form().N1);
        EXPECT_EQ(items[1], form().N2);
        EXPECT_EQ(items[0]->objectName(), u"N1"_s);
        EXPECT_EQ(items[1]->objectName(), u"N2"_s);
        EXPECT_EQ(items[0]->text(), presetCurrentCaption.toString());
        EXPECT_EQ(items[1]->text(), presetChequesAndBankCaption.toString());
        EXPECT_TRUE(items[2]->isSeparator());
        EXPECT_EQ(items[3], form().EditPresetsItem);
    }
    EXPECT_EQ(form().offeredPresets(), builtInPresets());
    QTest::qWait(50);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(QFile::exists(config.presetFile())); // reading never makes the file
}

// The D-Bus tray's copy of an item carries the text its host reads as the menu's: the host
// takes '_' for its accelerator mark (a doubled one is a '_' shown), and Qt turns the first
// '&' into that mark itself.
TEST(DBusMenuText, ShowsWhatTheMenuShows) {
    struct Case {
        QString menuText;
        QString exported;
    };
    const Case cases[] = {
        {u"Lager"_s, u"Lager"_s},
        {u"Tarvo_2024"_s, u"Tarvo__2024"_s},
        {u"a_b_c"_s, u"a__b__c"_s},
        {u"Ledger && Co"_s, u"Ledger && Co"_s},
        {u"my_db && co"_s, u"my__db && co"_s},
        {u"\u5e93_\u5b58"_s, u"\u5e93__\u5b58"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dbusMenuText(c.menuText), c.exported) << c.menuText.toStdString();
}

} // namespace
} // namespace korvane
