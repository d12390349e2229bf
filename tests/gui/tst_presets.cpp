// The working-database presets, driven through the window on the real stack (Qt -> ODBC ->
// FreeTDS -> devserver over loopback): the "Select" button that opens their menu, the swap
// both ways, a preset whose files are missing or refused, and a preset chosen before any
// connect. The server logs every batch it receives, so each test checks the exact text that
// crossed the wire as well as what the list shows afterwards.
#include "LiveServerFixture.h"
#include "app/MenuButton.h"
#include "maintenance/Presets.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// The window and a devserver sharing one scratch working folder (LiveServerFixture), so a
// relative path (such as a preset's Windows path, a plain file name here) names the same
// file on both sides; connected at the start unless a fixture says otherwise.
class Maintenance : public ConnectedServerFixture {};

// What a preset asks before it detaches the working database `working` (whether its files are
// there, the working database's files, whether the login may attach), and what its attach asks.
QString presetQuestions(const Preset& preset, const QString& working) {
    return golden::presetQuestions(preset.dataFile.toString(), preset.logFile.toString(), working);
}
QString attachQuestions(const Preset& preset) {
    return golden::attachQuestions(preset.dataFile.toString(), preset.logFile.toString());
}

// ---- the presets ----

// The presets against both presets' file pairs (makePresetFiles), made under exactly the
// preset paths in the working folder.
class Presets : public Maintenance {
  protected:
    void expectFieldsShow(const Preset& preset) {
        EXPECT_EQ(field(u"edtDatabaseFile"_s), preset.dataFile.toString());
        EXPECT_EQ(field(u"edtLogFile"_s), preset.logFile.toString());
        EXPECT_EQ(field(u"edtDatabaseName"_s), u"Tarvo"_s);
    }
    // The working database attached from the "current" preset's files, and the other
    // preset's files present but no database the server would take.
    void attachCurrentBesideARefusedCopy() {
        makePresetFiles(presetCurrent, u"n1"_s);
        for (const QStringView path : {presetChequesAndBank.dataFile, presetChequesAndBank.logFile}) {
            QFile notData(work.filePath(path.toString()));
            ASSERT_TRUE(notData.open(QIODevice::WriteOnly));
            notData.write("not a database\n");
        }
        choose(form().N1);
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    }
    // The guarded two-file batch of each preset.
    static QString presetAttachBatch(const Preset& preset) {
        return preset.dataFile == presetCurrent.dataFile ? golden::presetCurrentAttachBatch
                                                         : golden::presetChequesAndBankAttachBatch;
    }
    // The batches a preset sends when the database is attached from `from` and `to` is chosen.
    static QStringList swapBatches(const std::optional<Preset>& from, const Preset& to) {
        QStringList expected;
        if (from)
            expected << presetQuestions(to, u"Tarvo"_s) << golden::detachTarvo << golden::listQuery;
        else
            expected << attachQuestions(to);
        expected << presetAttachBatch(to) << golden::listQuery;
        return expected;
    }
};

TEST_F(Presets, SwapTheWorkingDatabaseBothWays) {
    makePresetFiles(presetCurrent, u"n1"_s);
    makePresetFiles(presetChequesAndBank, u"n2"_s);
    struct Step {
        QAction* item;
        std::optional<Preset> attachedBefore;
        Preset chosen;
    };
    const Step steps[] = {
        {form().N1, std::nullopt, presetCurrent},
        {form().N2, presetCurrent, presetChequesAndBank},
        {form().N1, presetChequesAndBank, presetCurrent},
        {form().N1, presetCurrent, presetCurrent}, // the same preset twice re-attaches it
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.chosen.dataFile.toString().toStdString());
        const QStringList sent = batchesDuring([&] { choose(step.item); });
        EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
        EXPECT_EQ(sent, swapBatches(step.attachedBefore, step.chosen));
        EXPECT_EQ(fileNameOf(u"Tarvo"_s), step.chosen.dataFile.toString());
        EXPECT_EQ(currentName(), u"Tarvo"_s);
        expectFieldsShow(step.chosen);
    }
}

TEST_F(Presets, LookupIgnoresCase) {
    makePresetFiles(presetCurrent, u"n1"_s);
    makePresetFiles(presetChequesAndBank, u"n2"_s);
    fillAttachFields(presetCurrent.dataFile.toString(), u"TARVO"_s, presetCurrent.logFile.toString());
    click(u"Button3"_s);
    ASSERT_TRUE(names().contains(u"TARVO"_s));

    const QStringList sent = batchesDuring([&] { choose(form().N2); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(sent.mid(0, 2), QStringList({presetQuestions(presetChequesAndBank, u"TARVO"_s),
                                           u"EXEC sp_detach_db 'TARVO'"_s}));
    EXPECT_FALSE(names().contains(u"TARVO"_s));
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetChequesAndBank.dataFile.toString());
}

// A preset whose data file is not on this machine gives up nothing: the attached copy stays.
TEST_F(Presets, MissingDataFileDetachesNothing) {
    makePresetFiles(presetCurrent, u"n1"_s);
    choose(form().N1);
    ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    ASSERT_TRUE(boxes.empty());

    const QStringList sent = batchesDuring([&] { choose(form().N2); });
    EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(u"database file not found"_s)});
    EXPECT_EQ(sent, QStringList{presetQuestions(presetChequesAndBank, u"Tarvo"_s)});
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    expectFieldsShow(presetChequesAndBank);
}

// A preset whose copy exists but the server refuses: the working database it detached is
// attached again from the file the list showed it with (the server finds its log through
// the data file), the user hears both, and no file changes.
TEST_F(Presets, RefusedCopyAttachesTheWorkingDatabaseAgain) {
    ASSERT_NO_FATAL_FAILURE(attachCurrentBesideARefusedCopy());
    const QStringList files = {work.filePath(presetCurrent.dataFile.toString()),
                               work.filePath(presetCurrent.logFile.toString()),
                               work.filePath(presetChequesAndBank.dataFile.toString()),
                               work.filePath(presetChequesAndBank.logFile.toString())};
    const auto before = hashes(files);
    selectRow(u"msdb"_s);

    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    EXPECT_EQ(sent, QStringList({presetQuestions(presetChequesAndBank, u"Tarvo"_s), golden::detachTarvo,
                                 golden::listQuery, golden::presetChequesAndBankAttachBatch,
                                 golden::presetCurrentReattachBatch, golden::listQuery}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes.front(),
        errorReport(u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Data.MDF is not a "
                    u"primary database file.\n\nThe working database 'Tarvo' was attached again from "
                    u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before "
                    u"Cheque\\Database\\Work DB\\Tarvo_Data.MDF."_s));
    EXPECT_TRUE(boxes.front().details.contains(u"is not a primary database file"_s))
        << boxes.front().details.toStdString();
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    EXPECT_EQ(currentName(), u"Tarvo"_s);
    EXPECT_EQ(hashes(files), before);
    expectFieldsShow(presetChequesAndBank);
}

// The same refusal when the working database's own files went meanwhile (removed while it
// was attached): the attach again is refused too, and the user is told that the working
// database is now detached, with both refusals' records in the details.
TEST_F(Presets, RefusedCopyWhoseWorkingFilesWentLeavesTheWorkingDatabaseDetached) {
    ASSERT_NO_FATAL_FAILURE(attachCurrentBesideARefusedCopy());
    for (const QStringView path : {presetCurrent.dataFile, presetCurrent.logFile})
        ASSERT_TRUE(QFile::remove(work.filePath(path.toString())));

    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    EXPECT_EQ(sent, QStringList({presetQuestions(presetChequesAndBank, u"Tarvo"_s), golden::detachTarvo,
                                 golden::listQuery, golden::presetChequesAndBankAttachBatch,
                                 golden::presetCurrentReattachBatch, golden::listQuery}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes.front(),
        errorReport(u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\Tarvo_Data.MDF is not a "
                    u"primary database file.\n\nAttaching the working database 'Tarvo' again from "
                    u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before "
                    u"Cheque\\Database\\Work DB\\Tarvo_Data.MDF failed too: Unable to open the physical file "
                    u"\"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before "
                    u"Cheque\\Database\\Work DB\\Tarvo_Data.MDF\". Operating system error 2: \"2(The system "
                    u"cannot find the file specified.)\"."_s));
    for (const QString& record : {u"is not a primary database file"_s, u"Operating system error 2"_s})
        EXPECT_TRUE(boxes.front().details.contains(record)) << boxes.front().details.toStdString();
    EXPECT_FALSE(names().contains(u"Tarvo"_s));
    expectFieldsShow(presetChequesAndBank);
}

// The preset's copy written over with text, so the server refuses it.
class RefusedPreset : public Presets {
  protected:
    void spoilPresetCopy(const Preset& preset) {
        for (const QStringView path : {preset.dataFile, preset.logFile}) {
            QFile notData(work.filePath(path.toString()));
            ASSERT_TRUE(notData.open(QIODevice::WriteOnly));
            notData.write("not a database\n");
        }
    }
};

// A working database of two data files and two logs, attached by another client: when the
// preset's copy is refused, every one of its four files is attached again, where it was.
TEST_F(RefusedPreset, RefusedCopyAttachesEveryFileOfTheWorkingDatabaseAgain) {
    spoilPresetCopy(presetChequesAndBank);
    const QString dir = work.filePath(u"four"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(QProcess::execute(
                  test::DevServerProcess::executablePath(),
                  {u"create-files"_s, u"Tarvo"_s, dir, u"--data-files"_s, u"2"_s, u"--log-files"_s, u"2"_s}),
              0);
    const QStringList four = {dir + u"/Tarvo.mdf"_s, dir + u"/Tarvo_2.ndf"_s, dir + u"/Tarvo_log.ldf"_s,
                              dir + u"/Tarvo_log_2.ldf"_s};
    AdoConnection other;
    other.setConnectionString(form().ADOConnection1->connectionString());
    other.open();
    AdoCommand attach(other);
    attach.setCommandText(u"EXEC sp_attach_db @dbname = 'Tarvo', @filename1 = '%1', @filename2 = '%2', "
                          u"@filename3 = '%3', @filename4 = '%4'"_s.arg(four[0], four[1], four[2], four[3]));
    attach.execute();
    click(u"Button5"_s);
    ASSERT_EQ(fileNameOf(u"Tarvo"_s), four[0]);

    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    const QString reattach =
        u"If Not(exists(Select name from sysdatabases where name='Tarvo')) EXEC sp_attach_db "
        u"@dbname = 'Tarvo',@filename1 = '%1',@filename2 = '%2',@filename3 = '%3',"
        u"@filename4 = '%4'"_s.arg(four[0], four[1], four[2], four[3]);
    EXPECT_EQ(sent, QStringList({presetQuestions(presetChequesAndBank, u"Tarvo"_s), golden::detachTarvo,
                                 golden::listQuery, golden::presetChequesAndBankAttachBatch, reattach,
                                 golden::listQuery}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes.front().text.endsWith(u"The working database 'Tarvo' was attached again from "_s +
                                            four[0] + u"."_s))
        << boxes.front().text.toStdString();
    AdoQuery files(other);
    files.setSql(u"select physical_name from sys.master_files where database_id = db_id('Tarvo') order by "
                 u"file_id"_s);
    files.open();
    QStringList attached;
    for (int row = 0; row < files.recordCount(); ++row)
        attached << files.value(row, 0).value_or(QString());
    attached.sort(); // in file_id order the first log comes second
    EXPECT_EQ(attached, four);
}

// ---- the working database in use by another program ----

// Tarvo attached from the current preset, and another client in it, as the user's own
// application keeps it open.
class PresetInUse : public Presets {
  protected:
    void SetUp() override {
        Presets::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makePresetFiles(presetCurrent, u"n1"_s);
        makePresetFiles(presetChequesAndBank, u"n2"_s);
        choose(form().N1);
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
        other.setConnectionString(form().ADOConnection1->connectionString());
        other.open();
        AdoCommand use(other);
        use.setCommandText(u"use Tarvo"_s);
        use.execute();
    }
    AdoConnection other;
};

TEST_F(PresetInUse, ClosingTheConnectionsLetsThePresetGoOn) {
    acceptOffers = true;
    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(),
              errorReport(u"Cannot detach the database 'Tarvo' because it is currently in use."_s));
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(offers.front().offer.startsWith(u"1 other session uses the database 'Tarvo'."_s))
        << offers.front().offer.toStdString();
    EXPECT_EQ(
        sent,
        QStringList({presetQuestions(presetChequesAndBank, u"Tarvo"_s), golden::detachTarvo,
                     u"select count(*) from sys.dm_exec_sessions where database_id = db_id('Tarvo') "
                     u"and session_id <> @@SPID"_s,
                     u"ALTER DATABASE [Tarvo] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"_s, golden::detachTarvo,
                     golden::listQuery, golden::presetChequesAndBankAttachBatch, golden::listQuery}));
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetChequesAndBank.dataFile.toString());
    EXPECT_EQ(currentName(), u"Tarvo"_s);
    expectFieldsShow(presetChequesAndBank);
}

TEST_F(PresetInUse, DecliningTheOfferLeavesTheWorkingDatabaseAndTheFields) {
    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(),
              errorReport(u"Cannot detach the database 'Tarvo' because it is currently in use."_s));
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_EQ(sent.size(), 3) << sent.join(u'\n').toStdString(); // the questions, the detach, the count
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    expectFieldsShow(presetCurrent);
    AdoCommand probe(other);
    probe.setCommandText(u"select 1"_s);
    EXPECT_NO_THROW(probe.execute()) << "the other client's link must stay";
}

// A lookup that finds nothing leaves the current row where the user put it: the next
// "Detach" must act on the row the user chose, not on the first one.
TEST_F(Presets, ALookupThatFindsNothingLeavesTheUsersRow) {
    selectRow(u"msdb"_s);
    ASSERT_NE(list().currentRow(), 0);
    const QStringList sent = batchesDuring([&] { choose(form().N1); }); // no Tarvo, no files
    EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(u"database file not found"_s)});
    EXPECT_EQ(sent, QStringList{attachQuestions(presetCurrent)});
    EXPECT_EQ(currentName(), u"msdb"_s);
}

class PresetsBeforeConnect : public Presets {
  protected:
    void SetUp() override {
        connectOnStart_ = false;
        Presets::SetUp();
    }
};

// The list is closed before the first connect: the lookup fails first, so even a preset
// whose files are missing reaches the error report, and no field changes.
TEST_F(PresetsBeforeConnect, LookupFailsToTheErrorReportAndNoFieldChanges) {
    makePresetFiles(presetCurrent, u"n1"_s);
    fillAttachFields(u"typed.mdf"_s, u"Typed"_s, u"typed_log.ldf"_s);
    for (QAction* item : {form().N1, form().N2}) {
        boxes.clear();
        const QStringList sent = batchesDuring([&] { choose(item); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front(), errorReport(u"No server is connected: connect to a server, then choose the "
                                             u"preset again."_s));
        EXPECT_TRUE(sent.isEmpty());
        EXPECT_EQ(field(u"edtDatabaseFile"_s), u"typed.mdf"_s);
        EXPECT_EQ(field(u"edtDatabaseName"_s), u"Typed"_s);
        EXPECT_EQ(field(u"edtLogFile"_s), u"typed_log.ldf"_s);
    }
}

// ---- the menu button ----

TEST_F(FormFixture, SelectOpensThePresetsMenuOnPressOrF4AndClicksNothing) {
    auto* select = find<MenuButton>(u"RzMenuButton1"_s);
    auto* menu = find<QMenu>(u"PopupMenu1"_s);
    ASSERT_TRUE(select && menu);
    EXPECT_EQ(select->dropDownMenu(), menu);
    QSignalSpy clicked(select, &QAbstractButton::clicked);

    QTest::mousePress(select, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    const QPoint below = select->mapToGlobal(QPoint(0, select->height()));
    EXPECT_EQ(menu->pos(), below);
    menu->hide();
    EXPECT_FALSE(select->isDown());

    select->setFocus();
    QTest::keyClick(select, Qt::Key_F4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    menu->hide();

    EXPECT_EQ(clicked.count(), 0);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
} // namespace korvane
