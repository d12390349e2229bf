// Server faults through the window, on the real stack (Qt -> ODBC -> FreeTDS -> devserver
// over loopback): unreachable servers, a server that dies under a connected window, a slow
// server, and a server killed in the middle of an attach. Whatever happens, the window
// stays alive, says so once, and the catalog and the database files stay as the user left
// them or as the user asked.
#include "LiveServerFixture.h"
#include "maintenance/Presets.h"
#include "maintenance/SqlText.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <csignal>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

class Faults : public LiveServerFixture {};

// ---- servers that cannot be reached: a failed connect leaves a window that still works ----

enum class Unreachable { NothingListening, NeverAnswers };

std::ostream& operator<<(std::ostream& os, Unreachable u) {
    return os << (u == Unreachable::NothingListening ? "nothing_listening" : "never_answers");
}

class UnreachableServer : public Faults, public testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableServer, FailsWithTheMessageThenTheRealServerConnects) {
    startServer();
    std::unique_ptr<test::SilentListener> silent;
    QString dataSource;
    if (GetParam() == Unreachable::NothingListening) {
        QTcpServer probe; // a port that was free a moment ago
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        dataSource = u"127.0.0.1,"_s + QString::number(probe.serverPort());
    } else {
        silent = std::make_unique<test::SilentListener>();
        dataSource = silent->dataSource();
    }

    // Twice: a second failure must not find anything left over from the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        boxes.clear();
        type(u"edtServerName"_s, dataSource);
        type(u"edtUserName"_s, u"tester"_s);
        click(u"Button1"_s);
        EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
        EXPECT_EQ(buttonStates(), disconnectedState());
    }

    boxes.clear();
    const QStringList sent = batchesDuring([&] { connectToServer(); });
    EXPECT_EQ(sent, QStringList{golden::listQuery});
    EXPECT_TRUE(names().contains(u"master"_s));
}

INSTANTIATE_TEST_SUITE_P(Ways, UnreachableServer,
                         testing::Values(Unreachable::NothingListening, Unreachable::NeverAnswers),
                         [](const auto& p) {
                             std::ostringstream os;
                             os << p.param;
                             return os.str();
                         });

// ---- the server dies under a connected window ----

enum class Act { Refresh, Attach, Detach, PresetCurrent, PresetChequesAndBank };

struct DeadServerAction {
    const char* label;
    bool tarvoAttached; // the preset database is attached (and current) before the server dies
    Act act;
    bool fieldsChange; // the action itself writes the preset's values into the fields
};

std::ostream& operator<<(std::ostream& os, const DeadServerAction& a) {
    return os << a.label;
}

class DeadServer : public Faults, public testing::WithParamInterface<DeadServerAction> {
  protected:
    void perform(Act act) {
        switch (act) {
        case Act::Refresh:
            return click(u"Button5"_s);
        case Act::Attach:
            return click(u"Button3"_s);
        case Act::Detach:
            return click(u"Button4"_s);
        case Act::PresetCurrent:
            return choose(form().N1);
        case Act::PresetChequesAndBank:
            return choose(form().N2);
        }
    }
};

TEST_P(DeadServer, EachActionIsToldOnceClosesTheConnectionAndConnectWorksAfterARestart) {
    const DeadServerAction& a = GetParam();
    startServer();
    connectToServer();
    makePresetFiles(presetCurrent, u"n1"_s);
    makePresetFiles(presetChequesAndBank, u"n2"_s);
    if (a.tarvoAttached) {
        choose(form().N1);
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        ASSERT_EQ(fileNameOf(u"Tarvo"_s), presetCurrent.dataFile.toString());
    }
    // The attach fields name an existing pair, so "Attach" gets as far as the server.
    const QString dir = createFiles(u"Sales"_s, u"sales"_s);
    fillAttachFields(dir + u"/Sales.mdf"_s, u"Sales"_s, dir + u"/Sales_log.ldf"_s);
    const QStringList namesBefore = names();
    const int rowBefore = list().currentRow();

    server->kill9();
    perform(a.act);

    expectOneErrorReport();
    EXPECT_EQ(names(), namesBefore);
    EXPECT_EQ(list().currentRow(), rowBefore);
    if (!a.fieldsChange) {
        EXPECT_EQ(field(u"edtDatabaseFile"_s), dir + u"/Sales.mdf"_s);
        EXPECT_EQ(field(u"edtDatabaseName"_s), u"Sales"_s);
    }
    // The call found the link dead: the connection is closed and the window disconnected,
    // the list left as it was.
    EXPECT_EQ(boxes.front(), errorReport(u"The connection to the server was lost."_s));
    EXPECT_TRUE(boxes.front().details.contains(u"08S01"_s)) << boxes.front().details.toStdString();
    EXPECT_EQ(buttonStates(), disconnectedState());
    EXPECT_FALSE(form().ADOConnection1->connected());

    // Nothing reconnects behind the user's back: the server comes back, the window stays
    // disconnected until the user presses "Connect".
    server->restart();
    boxes.clear();
    EXPECT_EQ(buttonStates(), disconnectedState());

    const QStringList sent = batchesDuring([&] { disconnectAndConnectAgain(); });
    EXPECT_EQ(sent, QStringList{golden::listQuery});
    // The catalog is what it was before the server died: the failed action changed nothing.
    EXPECT_EQ(names(), a.tarvoAttached
                           ? QStringList({u"master"_s, u"model"_s, u"msdb"_s, u"Tarvo"_s, u"tempdb"_s})
                           : QStringList({u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s}));

    // And the action that failed, run once more on the same row, succeeds.
    if (a.tarvoAttached) {
        ASSERT_TRUE(list().locate(u"name"_s, u"Tarvo"_s, false));
    }
    perform(a.act);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Actions, DeadServer,
    testing::Values(DeadServerAction{"refresh", false, Act::Refresh, false},
                    DeadServerAction{"attach", false, Act::Attach, false},
                    DeadServerAction{"detach", true, Act::Detach, false},
                    // Tarvo attached: the preset's detach fails and nothing further runs.
                    DeadServerAction{"preset_swap", true, Act::PresetChequesAndBank, false},
                    // Tarvo not attached: the fields take the preset's values, then its attach fails.
                    DeadServerAction{"preset_attach", false, Act::PresetCurrent, true}),
    [](const auto& p) { return std::string(p.param.label); });

// ---- a slow server ----

// Each batch is answered after 3.5 seconds, longer than the 3-second connect time-out: the
// time-out bounds the login only, so the list, the attach and its re-read all wait and
// succeed (the program sets no command time-out).
TEST_F(Faults, SlowAnswersAreWaitedForNotCutByTheConnectTimeOut) {
    startServer({u"--delay-ms"_s, u"3500"_s});
    connectToServer();
    EXPECT_EQ(names(), QStringList({u"master"_s, u"model"_s, u"msdb"_s, u"tempdb"_s}));

    const QString dir = createFiles(u"Sales"_s, u"sales"_s);
    fillAttachFields(dir + u"/Sales.mdf"_s, u"Sales"_s, dir + u"/Sales_log.ldf"_s);
    const QStringList sent = batchesDuring([&] { click(u"Button3"_s); });

    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(sent,
              QStringList({golden::attachBatch(u"Sales"_s, dir + u"/Sales.mdf"_s, dir + u"/Sales_log.ldf"_s), golden::listQuery}));
    EXPECT_EQ(currentName(), u"Sales"_s);
}

// ---- the server killed with -9 in the middle of an attach ----

// Kills the server from another thread as soon as its batch log holds `count` more batches
// than now. The click that blocks the test's thread meanwhile is inside the driver, so this
// cannot wait on the event loop. The server's --delay-ms holds each batch before running it,
// which is where the kill lands.
class KillAfterBatches {
  public:
    KillAfterBatches(qint64 pid, const QString& logFile, qsizetype count)
        : thread_([pid, logFile, target = test::readBatchLogFile(logFile).size() + count, this] {
              // A generous limit so a broken test fails instead of hanging; not a timing check.
              const QDeadlineTimer giveUp(60000);
              while (!giveUp.hasExpired()) {
                  if (test::readBatchLogFile(logFile).size() >= target) {
                      ::kill(static_cast<pid_t>(pid), SIGKILL);
                      killed_ = true;
                      return;
                  }
                  QThread::msleep(5);
              }
          }) {}
    ~KillAfterBatches() { join(); }
    bool join() {
        if (thread_.joinable())
            thread_.join();
        return killed_;
    }

  private:
    std::atomic<bool> killed_ = false; // before the thread, which sets it
    std::thread thread_;
};

struct MidAttachKill {
    const char* label;
    qsizetype batchesBeforeKill; // 1: in the attach's delay; 2: in the re-read's delay
    bool attachedAfterwards;
    int batchesSent;
};

std::ostream& operator<<(std::ostream& os, const MidAttachKill& k) {
    return os << k.label;
}

class KilledMidAttach : public Faults, public testing::WithParamInterface<MidAttachKill> {};

TEST_P(KilledMidAttach, TheCatalogReloadsAndNoFileChanges) {
    const MidAttachKill& k = GetParam();
    startServer({u"--delay-ms"_s, u"1500"_s});
    connectToServer();
    const QString dir = createFiles(u"Sales"_s, u"sales"_s);
    const QString data = dir + u"/Sales.mdf"_s;
    const QString log = dir + u"/Sales_log.ldf"_s;
    const auto filesBefore = hashes({data, log});
    const QStringList folderBefore = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    fillAttachFields(data, u"Sales"_s, log);

    QStringList sent;
    {
        KillAfterBatches killer(server->processId(), outputFile(), k.batchesBeforeKill);
        sent = batchesDuring([&] { click(u"Button3"_s); });
        ASSERT_TRUE(killer.join()) << "the batch never reached the server";
    }
    server->kill9(); // reaps the process the other thread killed

    EXPECT_EQ(sent.size(), k.batchesSent) << sent.join(u'\n').toStdString();
    EXPECT_EQ(sent.value(0), golden::attachBatch(u"Sales"_s, data, log));
    expectOneErrorReport();
    EXPECT_FALSE(names().contains(u"Sales"_s)); // the window's list was never re-read

    // The server starts again on the data directory as it was at the kill (a damaged catalog
    // would stop it), and holds the database exactly when its attach had run.
    server->restart();
    boxes.clear();
    disconnectAndConnectAgain();
    EXPECT_EQ(fileNameOf(u"Sales"_s), k.attachedAfterwards ? std::optional(data) : std::nullopt);
    EXPECT_TRUE(names().contains(u"master"_s));
    EXPECT_EQ(hashes({data, log}), filesBefore);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), folderBefore) << "no file made beside them";

    // The user presses "Attach" again: the guard makes it harmless either way.
    click(u"Button3"_s);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(fileNameOf(u"Sales"_s), data);
    EXPECT_EQ(currentName(), u"Sales"_s);
    EXPECT_EQ(hashes({data, log}), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledMidAttach,
    testing::Values(
        // Killed while the attach batch waits to run: it never runs.
        MidAttachKill{"before_the_attach_runs", 1, false, 1},
        // Killed after the attach ran and was answered, while the list re-read waits: the
        // database is attached and stays so; the failed re-read is what the user sees.
        MidAttachKill{"after_the_attach_ran", 2, true, 2}),
    [](const auto& p) { return std::string(p.param.label); });

} // namespace
} // namespace korvane
