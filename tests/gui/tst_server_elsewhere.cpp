// Attach and the presets against a server whose files this machine cannot see, as a server in
// a container or on another machine: the devserver runs in its own mount namespace with its
// files under a /var/opt of its own, and the window, on the real stack, must ask the server
// where the server opens them. Also databases of more than two files, attached from their
// primary data file wherever their other files now are.
#include "LiveServerFixture.h"
#include "RowLabel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <ostream>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// The server's own folder, under its private /var/opt.
const QString serverFolder = u"/var/opt/elsewhere"_s;

QString onServer(const QString& relative) {
    return serverFolder + u'/' + relative;
}

// The setup lines that make NAME's files in a folder of the server's (create-files options
// after the folder).
QString createOnServer(const QString& name, const QString& folder, const QString& options = {}) {
    return u"mkdir -p '%1' && \"$DEVSERVER\" create-files '%2' '%1' %3"_s.arg(onServer(folder), name,
                                                                              options);
}

const QString cannotSee = u", which exists on this computer: the server runs in a container or on another "
                          u"machine; give the path as the server sees it"_s;

class ServerElsewhere : public LiveServerFixture {
  protected:
    void SetUp() override {
        LiveServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!test::DevServerProcess::elsewherePossible())
            KORVANE_SKIP_TIER() << "no private mount namespace here (needs root and unshare -m)";
    }
    void startAndConnect(const QStringList& setup, const QStringList& extra = {}) {
        startServerElsewhere(setup, extra);
        connectToServer();
    }
    // The files of an attached database as the server lists them, in file_id order.
    QStringList serverFilesOf(const QString& name) {
        AdoQuery files(*form().ADOConnection1);
        files.setSql(golden::filesOf(name));
        files.open();
        QStringList paths;
        for (int row = 0; row < files.recordCount(); ++row)
            paths << files.value(row, 2).value_or(QString());
        return paths;
    }
};

// ---- the attach fields ----

enum class Expect { TwoFile, SingleFile, NotFound, CannotSeeData, CannotSeeLog };

struct ElsewhereCase {
    const char* label;
    QString dataFile; // "here:" names a file made on this computer, in the working folder
    QString logFile;
    Expect expect;
};

std::ostream& operator<<(std::ostream& os, const ElsewhereCase& c) {
    return os << c.label;
}

class AttachElsewhere : public ServerElsewhere, public testing::WithParamInterface<ElsewhereCase> {};

// Sales exists on the server only (under its /var/opt), Local on this computer only (under
// this computer's).
TEST_P(AttachElsewhere, TheServersAnswerDecidesWhatIsSent) {
    const ElsewhereCase& c = GetParam();
    startAndConnect({createOnServer(u"Sales"_s, u"sales"_s)});
    // Under this computer's /var/opt, which the server's own hides.
    const QTemporaryDir here(u"/var/opt/korvane-here-XXXXXX"_s);
    ASSERT_TRUE(here.isValid());
    const QString localDir = here.path();
    ASSERT_EQ(QProcess::execute(test::DevServerProcess::executablePath(),
                                {u"create-files"_s, u"Local"_s, localDir}),
              0);
    const auto resolve = [&](const QString& path) {
        return path.startsWith(u"here:"_s) ? localDir + u'/' + path.mid(5) : path;
    };
    const QString data = resolve(c.dataFile);
    const QString log = resolve(c.logFile);
    ASSERT_FALSE(QFile::exists(onServer(u"sales/Sales.mdf"_s))) << "the server's files must not be here";
    fillAttachFields(data, u"Sales"_s, log);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    const QString questions = golden::attachQuestions(data, log);
    switch (c.expect) {
    case Expect::TwoFile:
    case Expect::SingleFile: {
        // A log typed but found nowhere is told after the attach; an empty log field is not.
        if (c.expect == Expect::SingleFile && !log.isEmpty())
            EXPECT_EQ(boxes, std::vector{messageBox(u"no log file at "_s + log +
                                                    u": the database was attached from its data file alone, "
                                                    u"with the log the data file names or one the server "
                                                    u"built anew"_s)});
        else
            EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
        const QString attach = c.expect == Expect::TwoFile
                                   ? golden::attachBatch(u"Sales"_s, data, log)
                                   : u"If Not(exists(Select name from sysdatabases where name='Sales')) EXEC "
                                     u"sp_attach_single_file_db @dbname = 'Sales',@physname = '"_s +
                                         data + u"'"_s;
        EXPECT_EQ(sent, QStringList({questions, attach, golden::listQuery}));
        EXPECT_EQ(fileNameOf(u"Sales"_s), data);
        EXPECT_EQ(currentName(), u"Sales"_s);
        break;
    }
    case Expect::NotFound:
        EXPECT_EQ(boxes, std::vector{messageBox(u"database file not found"_s)});
        EXPECT_EQ(sent, QStringList{questions}) << "nothing but the question may be sent";
        break;
    case Expect::CannotSeeData:
    case Expect::CannotSeeLog:
        EXPECT_EQ(boxes,
                  std::vector{messageBox(u"the server cannot see "_s +
                                         (c.expect == Expect::CannotSeeData ? data : log) + cannotSee)});
        EXPECT_EQ(sent, QStringList{questions}) << "nothing but the question may be sent";
        break;
    }
    if (c.expect != Expect::TwoFile && c.expect != Expect::SingleFile) {
        EXPECT_FALSE(names().contains(u"Sales"_s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AttachElsewhere,
    testing::Values(
        ElsewhereCase{"bothOnTheServer", u"/var/opt/elsewhere/sales/Sales.mdf"_s,
                      u"/var/opt/elsewhere/sales/Sales_log.ldf"_s, Expect::TwoFile},
        ElsewhereCase{"logFieldEmpty", u"/var/opt/elsewhere/sales/Sales.mdf"_s, u""_s, Expect::SingleFile},
        // A log nowhere: the server builds a new one, as on a server that shares the files.
        ElsewhereCase{"logNowhere", u"/var/opt/elsewhere/sales/Sales.mdf"_s, u"/var/opt/elsewhere/none.ldf"_s,
                      Expect::SingleFile},
        ElsewhereCase{"dataNowhere", u"/var/opt/elsewhere/none/Sales.mdf"_s, u""_s, Expect::NotFound},
        ElsewhereCase{"dataOnThisComputerOnly", u"here:Local.mdf"_s, u"here:Local_log.ldf"_s,
                      Expect::CannotSeeData},
        // The real log would be left behind for a new one: refused, naming the log.
        ElsewhereCase{"logOnThisComputerOnly", u"/var/opt/elsewhere/sales/Sales.mdf"_s,
                      u"here:Local_log.ldf"_s, Expect::CannotSeeLog}),
    test::RowLabel());

// A login the server does not let look at its disk: its answer is an error, so this
// computer's disk decides as it did before the server was asked; here it has no such file.
TEST_F(ServerElsewhere, ALoginWithoutThePermissionFallsBackToThisComputersCheck) {
    startServerElsewhere({createOnServer(u"Sales"_s, u"sales"_s)}, {u"--no-server-rights"_s, u"plain"_s},
                         {test::DevServerLogin{u"plain"_s, std::nullopt}});
    connectAs(server->dataSource(), u"plain"_s, QString());
    ASSERT_EQ(buttonStates(), connectedState());
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    const QString data = onServer(u"sales/Sales.mdf"_s);
    fillAttachFields(data, u"Sales"_s, u""_s);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), messageBox(u"database file not found"_s));
    EXPECT_TRUE(boxes.front().details.endsWith(u'\n' + data)) << boxes.front().details.toStdString();
    EXPECT_EQ(sent, QStringList{golden::attachQuestions(data)});

    // A file this computer has is attached as before: the server is asked and sent the batch.
    boxes.clear();
    const QString localDir = createFiles(u"Local"_s, u"local"_s);
    fillAttachFields(localDir + u"/Local.mdf"_s, u"Local"_s, localDir + u"/Local_log.ldf"_s);
    const QStringList local = batchesDuring([&] { click(u"Button3"_s); });
    EXPECT_EQ(local.value(1),
              golden::attachBatch(u"Local"_s, localDir + u"/Local.mdf"_s, localDir + u"/Local_log.ldf"_s));
}

// ---- the presets, their D:\ paths on a Windows drive of the server's ----

class PresetsElsewhere : public ServerElsewhere {
  protected:
    // The server maps D:\ under this folder of its own.
    static QString driveFolder() { return onServer(u"d"_s); }
    static QString serverPathOf(QStringView windowsPath) {
        return driveFolder() + u'/' + windowsPath.mid(3).toString().replace(u'\\', u'/');
    }
    // Tarvo's pair made on the server under a preset's paths; spoiled: text the server refuses.
    static QStringList presetSetup(const Preset& preset, const QString& folder, bool spoiled = false) {
        QStringList lines{createOnServer(u"Tarvo"_s, folder)};
        const QString data = serverPathOf(preset.dataFile);
        const QString log = serverPathOf(preset.logFile);
        lines << u"mkdir -p \"$(dirname '%1')\""_s.arg(data);
        lines << u"mv '%1/Tarvo.mdf' '%2' && mv '%1/Tarvo_log.ldf' '%3'"_s.arg(onServer(folder), data, log);
        if (spoiled)
            lines << u"echo 'not a database' > '%1' && echo 'not a database' > '%2'"_s.arg(data, log);
        return lines;
    }
    void startWithPresets(const QStringList& setup) {
        startAndConnect(setup, {u"--windows-drive"_s, u"D="_s + driveFolder()});
    }
    static QString presetQuestions(const Preset& preset) {
        return golden::presetQuestions(preset.dataFile.toString(), preset.logFile.toString(), u"Tarvo"_s);
    }
    static QString attachQuestions(const Preset& preset) {
        return golden::attachQuestions(preset.dataFile.toString(), preset.logFile.toString());
    }
};

TEST_F(PresetsElsewhere, APresetWhoseFilesOnlyTheServerHasSwapsTheWorkingDatabase) {
    startWithPresets(presetSetup(presetCurrent, u"n1"_s) + presetSetup(presetChequesAndBank, u"n2"_s));
    ASSERT_FALSE(QFile::exists(serverPathOf(presetCurrent.dataFile)));

    const QStringList first = batchesDuring([&] { choose(form().N1); });
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(first, QStringList({attachQuestions(presetCurrent), golden::presetCurrentAttachBatch,
                                  golden::listQuery}));
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());

    const QStringList swap = batchesDuring([&] { choose(form().N2); });
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_EQ(swap,
              QStringList({presetQuestions(presetChequesAndBank), golden::detachTarvo, golden::listQuery,
                           golden::presetChequesAndBankAttachBatch, golden::listQuery}));
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetChequesAndBank.dataFile.toString());
    EXPECT_EQ(currentName(), u"Tarvo"_s);
}

// The copy the preset names is on the server but refused there: the working database goes back
// from the files the server had it from.
TEST_F(PresetsElsewhere, ARefusedCopyOnTheServerPutsTheWorkingDatabaseBack) {
    startWithPresets(presetSetup(presetCurrent, u"n1"_s) + presetSetup(presetChequesAndBank, u"n2"_s, true));
    choose(form().N1);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    EXPECT_EQ(sent, QStringList({presetQuestions(presetChequesAndBank), golden::detachTarvo,
                                 golden::listQuery, golden::presetChequesAndBankAttachBatch,
                                 golden::presetCurrentReattachBatch, golden::listQuery}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes.front().text.endsWith(u"The working database 'Tarvo' was attached again from "_s +
                                            presetCurrent.dataFile.toString() + u"."_s))
        << boxes.front().text.toStdString();
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
}

// A login that may detach but not attach (no CREATE ANY DATABASE) would lose the working
// database: the rollback's attach would be refused for the same reason. The preset asks first
// and stops with nothing detached.
TEST_F(PresetsElsewhere, ALoginThatMayNotAttachKeepsTheWorkingDatabase) {
    startServerElsewhere(
        presetSetup(presetCurrent, u"n1"_s) + presetSetup(presetChequesAndBank, u"n2"_s),
        {u"--windows-drive"_s, u"D="_s + driveFolder(), u"--no-create-database"_s, u"clerk"_s},
        {test::DevServerLogin{u"tester"_s, std::nullopt}, test::DevServerLogin{u"clerk"_s, std::nullopt}});
    connectToServer();
    choose(form().N1);
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    click(u"Button2"_s);
    connectAs(server->dataSource(), u"clerk"_s, QString());
    ASSERT_EQ(buttonStates(), connectedState());

    const QStringList sent = batchesDuring([&] { choose(form().N2); });

    EXPECT_EQ(sent, QStringList{presetQuestions(presetChequesAndBank)});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text,
              u"This login may not attach databases (it lacks CREATE ANY DATABASE): the preset "
              u"stops, and the working database 'Tarvo' stays attached"_s);
    EXPECT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
}

// ---- a database of two data files and two logs ----

class ManyFiles : public ServerElsewhere {
  protected:
    static QString fourFiles(const QString& folder) {
        return createOnServer(u"Big"_s, folder, u"--data-files 2 --log-files 2"_s);
    }
    static QString attachOf(const QStringList& files) {
        QString batch = u"If Not(exists(Select name from sysdatabases where name='Big')) EXEC sp_attach_db "
                        u"@dbname = 'Big'"_s;
        for (qsizetype i = 0; i < files.size(); ++i)
            batch += u",@filename%1 = '%2'"_s.arg(i + 1).arg(files[i]);
        return batch;
    }
};

TEST_F(ManyFiles, AttachedFromItsPrimaryWhereItsFilesWere) {
    startAndConnect({fourFiles(u"big"_s)});
    const QString primary = onServer(u"big/Big.mdf"_s);
    fillAttachFields(primary, u"Big"_s, u""_s);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    // Every other file is looked for where the primary records it, in the record's order (the
    // first log is file 2), in one question, and named.
    const QString second = onServer(u"big/Big_2.ndf"_s);
    const QString log = onServer(u"big/Big_log.ldf"_s);
    const QString log2 = onServer(u"big/Big_log_2.ldf"_s);
    EXPECT_EQ(sent, QStringList({golden::attachQuestions(primary),
                                 golden::existsQuestionFor(golden::nationalLiteral(log)) + u"; "_s +
                                     golden::existsQuestionFor(golden::nationalLiteral(second)) + u"; "_s +
                                     golden::existsQuestionFor(golden::nationalLiteral(log2)),
                                 attachOf({primary, second, log, log2}), golden::listQuery}));
    QStringList all = serverFilesOf(u"Big"_s);
    all.sort();
    EXPECT_EQ(all, QStringList(
                       {primary, second, onServer(u"big/Big_log.ldf"_s), onServer(u"big/Big_log_2.ldf"_s)}));
}

TEST_F(ManyFiles, AttachedAfterAllItsFilesMovedToAnotherFolder) {
    startAndConnect({fourFiles(u"big"_s),
                     u"mkdir -p '%1' && mv '%2'/* '%1'/"_s.arg(onServer(u"moved"_s), onServer(u"big"_s))});
    const QString primary = onServer(u"moved/Big.mdf"_s);
    const QString log = onServer(u"moved/Big_log.ldf"_s);
    fillAttachFields(primary, u"Big"_s, log);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    const QStringList four = {primary, onServer(u"moved/Big_2.ndf"_s), log,
                              onServer(u"moved/Big_log_2.ldf"_s)};
    EXPECT_EQ(sent.value(2), attachOf(four)) << sent.join(u'\n').toStdString();
    EXPECT_EQ(sent.size(), 4);
    QStringList all = serverFilesOf(u"Big"_s);
    all.sort();
    QStringList expected = four;
    expected.sort();
    EXPECT_EQ(all, expected);
    EXPECT_EQ(fileNameOf(u"Big"_s), primary);
}

// With the log field empty too: the logs moved with the data files are found beside the
// primary and attached, not left behind for a new log.
TEST_F(ManyFiles, AttachedWholeAfterAMoveWithTheLogFieldEmpty) {
    startAndConnect({fourFiles(u"big"_s),
                     u"mkdir -p '%1' && mv '%2'/* '%1'/"_s.arg(onServer(u"moved"_s), onServer(u"big"_s))});
    const QString primary = onServer(u"moved/Big.mdf"_s);
    fillAttachFields(primary, u"Big"_s, u""_s);

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    const QStringList four = {primary, onServer(u"moved/Big_2.ndf"_s), onServer(u"moved/Big_log.ldf"_s),
                              onServer(u"moved/Big_log_2.ldf"_s)};
    EXPECT_EQ(sent.value(2), attachOf(four)) << sent.join(u'\n').toStdString();
    QStringList all = serverFilesOf(u"Big"_s);
    all.sort();
    QStringList expected = four;
    expected.sort();
    EXPECT_EQ(all, expected);
}

TEST_F(ManyFiles, AFileFoundNowhereIsNamedAndNothingIsSent) {
    startAndConnect({fourFiles(u"big"_s), u"rm '%1'"_s.arg(onServer(u"big/Big_2.ndf"_s))});
    const QString primary = onServer(u"big/Big.mdf"_s);
    fillAttachFields(primary, u"Big"_s, onServer(u"big/Big_log.ldf"_s));

    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes.front().text.startsWith(u"database file not found:\n"_s))
        << boxes.front().text.toStdString();
    EXPECT_TRUE(boxes.front().text.contains(u": not at "_s + onServer(u"big/Big_2.ndf"_s)))
        << boxes.front().text.toStdString();
    EXPECT_FALSE(boxes.front().text.contains(u"Big_log"_s)) << "only the missing file is named";
    EXPECT_EQ(sent.size(), 2) << "the questions only: " << sent.join(u'\n').toStdString();
    EXPECT_FALSE(names().contains(u"Big"_s));
}

} // namespace
} // namespace korvane
