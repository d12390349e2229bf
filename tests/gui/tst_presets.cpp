// Attaching, detaching and the working-database presets, driven through the window on the
// real stack (Qt -> ODBC -> FreeTDS -> devserver over loopback). The server logs every
// batch it receives, so each test checks the exact text that crossed the wire as well as
// what the list shows afterwards.
#include "LiveServerFixture.h"
#include "maintenance/Presets.h"
#include "maintenance/SqlText.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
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

// ---- the list ----

// Another client attaches and detaches behind the window's back; the list shows it only after
// "Refresh" or a new connect, and a new connect sets the list query afresh.
TEST_F(Maintenance, RefreshAndReconnectRereadTheServersList) {
    const QString dir = createFiles(u"Other"_s, u"other"_s);
    AdoConnection other;
    other.setConnectionString(form().ADOConnection1->connectionString());
    other.open();
    AdoCommand command(other);
    command.setCommandText(attachBatch(u"Other"_s, dir + u"/Other.mdf"_s, std::nullopt));
    command.execute();

    selectRow(u"tempdb"_s);
    EXPECT_FALSE(names().contains(u"Other"_s));
    const QStringList sent = batchesDuring([&] { click(u"Button5"_s); });
    EXPECT_EQ(sent, QStringList{golden::listQuery});
    EXPECT_TRUE(names().contains(u"Other"_s));
    EXPECT_EQ(list().currentRow(), 0);

    command.setCommandText(detachCommand(u"Other"_s));
    command.execute();
    list().setSql(u"select name,FileName from sysdatabases where name='none'"_s);
    click(u"Button2"_s);
    const QStringList onConnect = batchesDuring([&] { click(u"Button1"_s); });
    EXPECT_TRUE(onConnect.contains(golden::listQuery)) << onConnect.join(u'\n').toStdString();
    EXPECT_EQ(names(), QStringList({u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s}));
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
}

TEST_F(Maintenance, FailedRefreshReachesTheErrorReportAndTheListKeepsItsRows) {
    const QStringList before = names();
    server->kill9();
    click(u"Button5"_s);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
    EXPECT_EQ(names(), before);
}

// ---- attach ----

// Paths are relative to the shared working folder, so each row holds its whole batch.
struct AttachCase {
    const char* label;
    QString name; // also the name of the file pair, made in `folder`
    QString folder;
    QString dataFile;
    QString logFile;
    QString batch;
};

std::ostream& operator<<(std::ostream& os, const AttachCase& c) {
    return os << c.label;
}
std::string attachCaseLabel(const testing::TestParamInfo<AttachCase>& row) {
    return row.param.label;
}

class Attach : public Maintenance, public testing::WithParamInterface<AttachCase> {};

TEST_P(Attach, SendsTheGuardedBatchThenPositionsTheListOnTheDatabase) {
    const AttachCase& c = GetParam();
    createFiles(c.name, c.folder);
    fillAttachFields(c.dataFile, c.name, c.logFile);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(sent, QStringList({c.batch, golden::listQuery}));
    EXPECT_EQ(currentName(), c.name);
    EXPECT_EQ(fileNameOf(c.name), c.dataFile);
}

INSTANTIATE_TEST_SUITE_P(
    LogFileField, Attach,
    testing::Values(
        AttachCase{"logFileExists", u"Sales"_s, u"Data"_s, u"Data/Sales.mdf"_s, u"Data/Sales_log.ldf"_s,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_db @dbname = 'Sales',@filename1 = 'Data/Sales.mdf',"
                   u"@filename2 = 'Data/Sales_log.ldf'"_s},
        AttachCase{"logFieldEmpty", u"Sales"_s, u"Data"_s, u"Data/Sales.mdf"_s, u""_s,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_single_file_db @dbname = 'Sales',"
                   u"@physname = 'Data/Sales.mdf'"_s},
        AttachCase{"logFileMissing", u"Sales"_s, u"Data"_s, u"Data/Sales.mdf"_s, u"Data/Other_log.ldf"_s,
                   u"If Not(exists(Select name from sysdatabases where name='Sales')) "
                   u"EXEC sp_attach_single_file_db @dbname = 'Sales',"
                   u"@physname = 'Data/Sales.mdf'"_s},
        // A quote in the name and in both paths reaches the server doubled.
        AttachCase{"quotesEverywhere", u"O'Neil"_s, u"It's"_s, u"It's/O'Neil.mdf"_s, u"It's/O'Neil_log.ldf"_s,
                   u"If Not(exists(Select name from sysdatabases where name='O''Neil')) "
                   u"EXEC sp_attach_db @dbname = 'O''Neil',@filename1 = 'It''s/O''Neil.mdf',"
                   u"@filename2 = 'It''s/O''Neil_log.ldf'"_s}),
    attachCaseLabel);

struct RefusedCase {
    const char* label;
    QString dataFile;
    QString message;
};

std::ostream& operator<<(std::ostream& os, const RefusedCase& c) {
    return os << c.label;
}
std::string refusedCaseLabel(const testing::TestParamInfo<RefusedCase>& row) {
    return row.param.label;
}

class AttachRefused : public Maintenance, public testing::WithParamInterface<RefusedCase> {};

TEST_P(AttachRefused, TellsTheUserAndSendsNothing) {
    fillAttachFields(GetParam().dataFile, u"Sales"_s, u""_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });
    EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(GetParam().message)});
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
    // The path the message is about is in its details.
    if (!GetParam().dataFile.isEmpty() && !boxes.empty()) {
        EXPECT_TRUE(boxes.front().details.endsWith(u'\n' + GetParam().dataFile))
            << boxes.front().details.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(DataFileField, AttachRefused,
                         testing::Values(RefusedCase{"empty", u""_s, u"select database file"_s},
                                         // One space is not empty; it names no file.
                                         RefusedCase{"space", u" "_s, u"database file not found"_s},
                                         RefusedCase{"missing", u"nowhere/Sales.mdf"_s,
                                                     u"database file not found"_s},
                                         RefusedCase{"folder", u"."_s, u"database file not found"_s}),
                         refusedCaseLabel);

TEST_F(Maintenance, AttachOfAnExistingNameIsSkippedAndTheListPositionedOnIt) {
    const QString first = createFiles(u"Sales"_s, u"first"_s);
    const QString second = createFiles(u"Sales"_s, u"second"_s);
    fillAttachFields(first + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    click(u"Button3"_s);
    click(u"Button5"_s);
    ASSERT_EQ(list().currentRow(), 0);

    // The same file again: the guard skips the attach, silently, and the list is positioned on it.
    fillAttachFields(first + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    const QStringList again = batchesDuring([&] { click(u"Button3"_s); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(again.size(), 2);
    EXPECT_EQ(currentName(), u"Sales"_s);
    click(u"Button5"_s);

    // Another file under the name spelled in another case: the server's collation finds it
    // too, nothing is attached, and the user hears which file that name's database is from.
    fillAttachFields(second + u"/Sales.mdf"_s, u"SALES"_s, u""_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_EQ(boxes, std::vector{messageBox(u"a database named 'Sales' is already attached from "_s + first +
                                            u"/Sales.mdf"_s)});
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(fileNameOf(u"Sales"_s), first + u"/Sales.mdf"_s);
    EXPECT_EQ(names().filter(u"sales"_s, Qt::CaseInsensitive), QStringList{u"Sales"_s});
    // The lookup after attaching has no options: it matches the name exactly as typed, so
    // "SALES" finds nothing and the list stays where the re-read left it.
    EXPECT_EQ(list().currentRow(), 0);

    boxes.clear();
    fillAttachFields(second + u"/Sales.mdf"_s, u"Sales"_s, u""_s);
    click(u"Button3"_s);
    EXPECT_EQ(boxes, std::vector{messageBox(u"a database named 'Sales' is already attached from "_s + first +
                                            u"/Sales.mdf"_s)});
    EXPECT_EQ(currentName(), u"Sales"_s);
    EXPECT_EQ(fileNameOf(u"Sales"_s), first + u"/Sales.mdf"_s);
}

TEST_F(Maintenance, ServerErrorOnAttachReachesTheErrorReportAndLeavesTheList) {
    QFile notData(work.filePath(u"notes.mdf"_s));
    ASSERT_TRUE(notData.open(QIODevice::WriteOnly));
    notData.write("not a database\n");
    notData.close();
    selectRow(u"msdb"_s);
    const int rowBefore = list().currentRow();

    fillAttachFields(notData.fileName(), u"Notes"_s, u""_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_EQ(boxes, std::vector<RecordedBox>{
                         errorReport(notData.fileName() + u" is not a primary database file."_s)});
    EXPECT_EQ(sent.size(), 1) << "the list must not be re-read";
    EXPECT_EQ(list().currentRow(), rowBefore);
    EXPECT_FALSE(names().contains(u"Notes"_s));
}

// ---- non-ASCII names: the national literal ----

TEST_F(Maintenance, PersianNameAttachesIntactAndWouldNotAsAPlainLiteral) {
    const QString persian = u"\u0641\u0639\u0644\u064A"_s;
    const QString dir = createFiles(persian, u"national"_s);
    fillAttachFields(dir + u'/' + persian + u".mdf"_s, persian, dir + u'/' + persian + u"_log.ldf"_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.front().startsWith(u"If Not(exists(Select name from sysdatabases where name=N'"_s +
                                        persian + u"')) "_s))
        << sent.front().toStdString();
    EXPECT_EQ(currentName(), persian);
    EXPECT_EQ(fileNameOf(persian), dir + u'/' + persian + u".mdf"_s);

    // The same request with plain literals, as the unmended text would send it: the server
    // squeezes the varchar literals through its code page and the name arrives as '?'s.
    const QString other = createFiles(persian, u"plain"_s);
    form().ADOCommand1->setCommandText(
        attachBatch(persian, other + u'/' + persian + u".mdf"_s, std::nullopt, NonAsciiLiteral::Plain));
    // The path, also a varchar literal, names no file once squeezed.
    EXPECT_THROW(form().ADOCommand1->execute(), DbError);
    form().ADOCommand1->setCommandText(
        attachBatch(persian, u"plain-copy.mdf"_s, std::nullopt, NonAsciiLiteral::Plain));
    ASSERT_TRUE(QFile::rename(other + u'/' + persian + u".mdf"_s, work.filePath(u"plain-copy.mdf"_s)));
    form().ADOCommand1->execute();
    list().requery();
    EXPECT_TRUE(names().contains(u"????"_s)) << names().join(u", "_s).toStdString();
}

// ---- detach ----

TEST_F(Maintenance, DetachActsOnTheCurrentRowAndRereadsTheList) {
    for (const QString& name : {u"Alpha"_s, u"Bravo"_s}) {
        const QString dir = createFiles(name, name);
        fillAttachFields(dir + u'/' + name + u".mdf"_s, name, u""_s);
        click(u"Button3"_s);
    }
    selectRow(u"Alpha"_s);
    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(sent, QStringList({u"EXEC sp_detach_db 'Alpha'"_s, golden::listQuery}));
    EXPECT_FALSE(names().contains(u"Alpha"_s));
    EXPECT_TRUE(names().contains(u"Bravo"_s));
    EXPECT_EQ(list().currentRow(), 0);
}

TEST_F(Maintenance, DetachTakesTheNameAsTheServerListsIt) {
    const QString dir = createFiles(u"O'Neil"_s, u"oneil"_s);
    fillAttachFields(dir + u"/O'Neil.mdf"_s, u"O'Neil"_s, u""_s);
    click(u"Button3"_s);
    ASSERT_EQ(currentName(), u"O'Neil"_s);
    type(u"edtDatabaseName"_s, u"something else"_s);

    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(sent.value(0), u"EXEC sp_detach_db 'O''Neil'"_s);
    EXPECT_FALSE(names().contains(u"O'Neil"_s));
}

TEST_F(Maintenance, DetachOfAnEmptyListDoesNothing) {
    list().setSql(u"select name,FileName from sysdatabases where name='none'"_s);
    list().open();
    ASSERT_EQ(list().recordCount(), 0);
    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
}

TEST_F(Maintenance, ServerErrorOnDetachReachesTheErrorReportAndLeavesTheList) {
    selectRow(u"tempdb"_s);
    const int rowBefore = list().currentRow();
    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });
    EXPECT_EQ(boxes, std::vector<RecordedBox>{errorReport(
                         u"System databases master, model, msdb, and tempdb cannot be detached."_s)});
    EXPECT_EQ(sent, QStringList{u"EXEC sp_detach_db 'tempdb'"_s});
    EXPECT_EQ(list().currentRow(), rowBefore);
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
    // The guarded two-file batch of each preset.
    static QString presetAttachBatch(const Preset& preset) {
        return preset.dataFile == presetCurrent.dataFile ? golden::presetCurrentAttachBatch
                                                         : golden::presetChequesAndBankAttachBatch;
    }
    // The batches a preset sends when the database is attached from `from` and `to` is chosen.
    static QStringList swapBatches(const std::optional<Preset>& from, const Preset& to) {
        QStringList expected;
        if (from)
            expected << golden::detachTarvo << golden::listQuery;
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
    EXPECT_EQ(sent.value(0), u"EXEC sp_detach_db 'TARVO'"_s);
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
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    expectFieldsShow(presetChequesAndBank);
}

// A preset whose copy exists but the server refuses: the working database it detached is
// attached again from the file the list showed it with (the server finds its log through
// the data file), the user hears both, and no file changes.
TEST_F(Presets, RefusedCopyAttachesTheWorkingDatabaseAgain) {
    makePresetFiles(presetCurrent, u"n1"_s);
    for (const QStringView path : {presetChequesAndBank.dataFile, presetChequesAndBank.logFile}) {
        QFile notData(work.filePath(path.toString()));
        ASSERT_TRUE(notData.open(QIODevice::WriteOnly));
        notData.write("not a database\n");
    }
    choose(form().N1);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    const QStringList files = {work.filePath(presetCurrent.dataFile.toString()),
                               work.filePath(presetCurrent.logFile.toString()),
                               work.filePath(presetChequesAndBank.dataFile.toString()),
                               work.filePath(presetChequesAndBank.logFile.toString())};
    const auto before = hashes(files);
    selectRow(u"msdb"_s);

    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    EXPECT_EQ(sent, QStringList({golden::detachTarvo, golden::listQuery, golden::presetChequesAndBankAttachBatch,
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

// A lookup that finds nothing leaves the current row where the user put it: the next
// "Detach" must act on the row the user chose, not on the first one.
TEST_F(Presets, ALookupThatFindsNothingLeavesTheUsersRow) {
    selectRow(u"msdb"_s);
    ASSERT_NE(list().currentRow(), 0);
    const QStringList sent = batchesDuring([&] { choose(form().N1); }); // no Tarvo, no files
    EXPECT_EQ(boxes, std::vector<RecordedBox>{messageBox(u"database file not found"_s)});
    EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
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

} // namespace
} // namespace korvane
