// "Detach", on the real stack (Qt -> ODBC -> FreeTDS -> devserver over loopback): the
// current row's database as the server lists it, an empty list, server errors whose report
// says why in its details, a command that runs past its time-out (cancelled and told), and
// only the detach the user chose (a double click or clicks made while the window waited do
// not repeat it).
#include "LiveServerFixture.h"
#include "RowLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// The command time-out the tests set through the connection's setting (the program ships 30 s),
// and a server delay well past it plus the margin, so a call that was not cut would show.
constexpr int kShortCommandTimeOutS = 1;
constexpr int kServerDelayMs = 3000;

class Recovery : public LiveServerFixture {};
// Connected to a devserver at the start (ConnectedServerFixture).
class Maintenance : public ConnectedServerFixture {};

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

// ---- the command time-out ----

TEST_F(Recovery, ACommandPastItsTimeOutIsCancelledToldAndTheWindowWorksAgain) {
    startServer({u"--delay-ms"_s, QString::number(kServerDelayMs)});
    EXPECT_EQ(form().ADOConnection1->commandTimeout(), 30) << "the shipped command time-out";
    connectToServer(); // the list waits 3 s, well within 30
    attachThroughTheWindow(u"Sales"_s);
    ASSERT_EQ(currentName(), u"Sales"_s);

    form().ADOConnection1->setCommandTimeout(kShortCommandTimeOutS);
    QElapsedTimer clock;
    clock.start();
    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(sent, QStringList{u"EXEC sp_detach_db 'Sales'"_s});
    EXPECT_GE(elapsed, kShortCommandTimeOutS * 1000);
    EXPECT_LT(elapsed, kShortCommandTimeOutS * 1000 + kLoadedMachineMarginMs);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), errorReport(u"Timeout expired."_s));
    EXPECT_TRUE(boxes.front().details.contains(u"SQLSTATE HYT00"_s)) << boxes.front().details.toStdString();
    EXPECT_TRUE(
        boxes.front().details.contains(u"Hint: The server did not finish within the 30-second command "
                                       u"time-out, so the request was cancelled"_s))
        << boxes.front().details.toStdString();
    // The link survives a cancelled request: still connected, and the next call works.
    EXPECT_EQ(buttonStates(), connectedState());

    boxes.clear();
    form().ADOConnection1->setCommandTimeout(30);
    click(u"Button5"_s);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    // The server honoured the cancel: the detach never ran.
    EXPECT_EQ(fileNameOf(u"Sales"_s), work.filePath(u"Sales/Sales.mdf"_s));
}

// ---- what the error report's details say ----

// Server errors through the window: the report keeps the server's text, and its details
// carry the record and the hint for that cause.
struct ServerErrorCase {
    const char* label;
    QString database;  // the row "Detach" acts on
    QString setUp;     // run by another client first (empty: nothing)
    QString report;    // the error report's text
    QString record;    // a line of the details
    QString hintStart; // the hint line's start
};

std::ostream& operator<<(std::ostream& os, const ServerErrorCase& c) {
    return os << c.label;
}

class ServerErrorDetails : public Recovery, public testing::WithParamInterface<ServerErrorCase> {};

TEST_P(ServerErrorDetails, TheReportCarriesTheRecordAndItsHint) {
    const ServerErrorCase& c = GetParam();
    startServer();
    connectToServer();
    attachThroughTheWindow(u"Sales"_s);
    AdoConnection other;
    other.setConnectionString(form().ADOConnection1->connectionString());
    other.open();
    if (!c.setUp.isEmpty()) {
        AdoCommand command(other);
        command.setCommandText(c.setUp);
        command.execute();
    }
    selectRow(c.database);

    click(u"Button4"_s);

    EXPECT_EQ(boxes, std::vector{errorReport(c.report)});
    if (!boxes.empty()) {
        EXPECT_TRUE(boxes.front().details.contains(c.record)) << boxes.front().details.toStdString();
        EXPECT_TRUE(boxes.front().details.contains(u"\n\nHint: "_s + c.hintStart))
            << boxes.front().details.toStdString();
    }
    EXPECT_EQ(buttonStates(), connectedState());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ServerErrorDetails,
    testing::Values(
        ServerErrorCase{
            "system_database", u"tempdb"_s, QString(),
            u"System databases master, model, msdb, and tempdb cannot be detached."_s,
            u"SQLSTATE 42000, error 7940: System databases master, model, msdb, and tempdb cannot be "
            u"detached."_s,
            u"master, model, msdb and tempdb belong to the server itself"_s},
        // Another client detached it after the list was read.
        ServerErrorCase{
            "gone_since_the_list_was_read", u"Sales"_s, u"EXEC sp_detach_db 'Sales'"_s,
            u"The database 'Sales' does not exist. Supply a valid database name. To see available "
            u"databases, use sys.databases."_s,
            u"SQLSTATE 42000, error 15010: "_s, u"The server has no database of that name"_s},
        // Another client is using it.
        ServerErrorCase{"in_use", u"Sales"_s, u"use Sales"_s,
                        u"Cannot detach the database 'Sales' because it is currently in use."_s,
                        u"SQLSTATE 42000, error 3703: "_s, u"The database is in use"_s}),
    test::RowLabel());

// ---- a database other sessions use ----

// Sales attached through the window, and another client (the way an application keeps its
// database open) in it with USE.
class InUse : public Maintenance {
  protected:
    void SetUp() override {
        Maintenance::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        attachThroughTheWindow(u"Sales"_s);
        other.setConnectionString(form().ADOConnection1->connectionString());
        other.open();
        AdoCommand use(other);
        use.setCommandText(u"use Sales"_s);
        use.execute();
        selectRow(u"Sales"_s);
    }

    // Whether the other client's link still answers; a link the server ended fails with the
    // lost-link state.
    bool otherStillLinked() {
        try {
            AdoCommand probe(other);
            probe.setCommandText(u"select 1"_s);
            probe.execute();
            return true;
        } catch (const DbError& e) {
            EXPECT_TRUE(e.linkLost()) << e.message().toStdString();
            return false;
        }
    }

    void expectTheRefusalWithTheOffer() {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front(),
                  errorReport(u"Cannot detach the database 'Sales' because it is currently in use."_s));
        EXPECT_TRUE(boxes.front().details.contains(u"SQLSTATE 42000, error 3703: "_s))
            << boxes.front().details.toStdString();
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_EQ(offers.front().action, u"Close Connections and Detach"_s);
        EXPECT_EQ(offers.front().offer,
                  u"1 other session uses the database 'Sales'. Close Connections and Detach "
                  u"ends them first: their open transactions are rolled back."_s);
    }

    AdoConnection other;
};

const QString countOtherSessionsOfSales = u"select count(*) from sys.dm_exec_sessions where database_id = "
                                          u"db_id('Sales') and session_id <> @@SPID"_s;
const QString singleUserSales = u"ALTER DATABASE [Sales] SET SINGLE_USER WITH ROLLBACK IMMEDIATE"_s;

TEST_F(InUse, ClosingTheConnectionsDetachesAndEndsTheOtherClientsLink) {
    acceptOffers = true;
    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });

    expectTheRefusalWithTheOffer();
    EXPECT_EQ(sent, QStringList({u"EXEC sp_detach_db 'Sales'"_s, countOtherSessionsOfSales, singleUserSales,
                                 u"EXEC sp_detach_db 'Sales'"_s, golden::listQuery}));
    EXPECT_FALSE(names().contains(u"Sales"_s));
    EXPECT_FALSE(otherStillLinked());
    EXPECT_EQ(buttonStates(), connectedState());
}

TEST_F(InUse, DecliningTheOfferChangesNothing) {
    const int rowBefore = list().currentRow();
    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });

    expectTheRefusalWithTheOffer();
    EXPECT_EQ(sent, QStringList({u"EXEC sp_detach_db 'Sales'"_s, countOtherSessionsOfSales}));
    EXPECT_TRUE(names().contains(u"Sales"_s));
    EXPECT_EQ(list().currentRow(), rowBefore);
    EXPECT_TRUE(otherStillLinked());
}

// The real box, not the recorder: OK is its default button, so Enter keeps the sessions, and
// the action stands beside it under its own caption.
TEST_F(InUse, TheRealBoxKeepsTheSessionsOnEnter) {
    setDetailedBoxRecorder({});
    setOfferAnswerer({});
    QMessageBox* shown = nullptr;
    bool defaultIsOk = false;
    QStringList captions;
    QString offer;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (shown == nullptr)
            return;
        poll.stop();
        defaultIsOk = shown->defaultButton() == shown->button(QMessageBox::Ok);
        for (const QAbstractButton* b : shown->buttons())
            captions << b->text();
        offer = shown->informativeText();
        QTest::keyClick(shown, Qt::Key_Return);
    });
    poll.start(20);

    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });

    ASSERT_NE(shown, nullptr) << "no box was shown";
    EXPECT_TRUE(defaultIsOk);
    EXPECT_TRUE(captions.contains(u"Close Connections and Detach"_s)) << captions.join(u", "_s).toStdString();
    EXPECT_TRUE(offer.startsWith(u"1 other session uses the database 'Sales'."_s)) << offer.toStdString();
    EXPECT_EQ(sent, QStringList({u"EXEC sp_detach_db 'Sales'"_s, countOtherSessionsOfSales}));
    EXPECT_TRUE(names().contains(u"Sales"_s));
    EXPECT_TRUE(otherStillLinked());
}

// The detach after SINGLE_USER fails too (here the server cannot write its catalog, which it
// reports as the database in use): the database is set back to MULTI_USER, so two clients
// can use it again, and the failure is reported as any detach's.
TEST_F(InUse, ADetachThatStillFailsLeavesTheDatabaseMultiUser) {
    const QString catalog = QDir(server->dataDir()).filePath(u"catalog.kvc"_s);
    ASSERT_TRUE(QFile::remove(catalog));
    ASSERT_TRUE(QDir().mkpath(catalog + u"/in the way"_s)); // renaming a file over it fails
    acceptOffers = true;

    const QStringList sent = batchesDuring([&] { click(u"Button4"_s); });

    EXPECT_EQ(sent,
              QStringList({u"EXEC sp_detach_db 'Sales'"_s, countOtherSessionsOfSales, singleUserSales,
                           u"EXEC sp_detach_db 'Sales'"_s, u"ALTER DATABASE [Sales] SET MULTI_USER"_s}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes.back(),
              errorReport(u"Cannot detach the database 'Sales' because it is currently in use."_s));
    EXPECT_TRUE(names().contains(u"Sales"_s));
    std::vector<std::unique_ptr<AdoConnection>> clients;
    for (int client = 0; client < 2; ++client) {
        clients.push_back(std::make_unique<AdoConnection>());
        clients.back()->setConnectionString(form().ADOConnection1->connectionString());
        clients.back()->open();
        AdoCommand use(*clients.back());
        use.setCommandText(u"use Sales"_s);
        EXPECT_NO_THROW(use.execute()) << "client " << client;
    }
}

// ---- only the action the user chose ----

TEST_F(Recovery, ADoubleClickOnDetachDetachesOnlyTheChosenDatabase) {
    startServer();
    connectToServer();
    attachThroughTheWindow(u"Alpha"_s);
    attachThroughTheWindow(u"Bravo"_s);
    selectRow(u"Alpha"_s);

    const QStringList sent = batchesDuring([&] {
        QTest::mouseDClick(form().windowHandle(), Qt::LeftButton, {}, inWindow(button(u"Button4"_s)));
        QTest::qWait(50);
    });

    EXPECT_EQ(sent, QStringList({u"EXEC sp_detach_db 'Alpha'"_s, golden::listQuery}));
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_TRUE(names().contains(u"Bravo"_s));

    // A single click later is a new decision, and acts.
    selectRow(u"Bravo"_s);
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    const QStringList later = batchesDuring([&] { click(u"Button4"_s); });
    EXPECT_EQ(later, QStringList({u"EXEC sp_detach_db 'Bravo'"_s, golden::listQuery}));
}

// While a slow detach blocks the window, the user clicks Detach again and presses Space on
// it: those inputs wait in the queue and are dropped when the detach returns.
TEST_F(Recovery, ClicksAndKeysMadeWhileTheWindowWaitedAreDiscarded) {
    startServer({u"--delay-ms"_s, u"700"_s});
    connectToServer();
    attachThroughTheWindow(u"Alpha"_s);
    attachThroughTheWindow(u"Bravo"_s);
    selectRow(u"Alpha"_s);

    QWindow* window = form().windowHandle();
    const QPointF at = inWindow(button(u"Button4"_s));
    const QPointF global = form().mapToGlobal(at.toPoint());
    std::atomic<bool> posted = false;
    std::thread user([&, log = outputFile(), before = test::readBatchLogFile(outputFile()).size()] {
        // Once the detach reached the server (the window now waits for its answer).
        const QDeadlineTimer giveUp(30000);
        while (test::readBatchLogFile(log).size() <= before && !giveUp.hasExpired())
            QThread::msleep(5);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QCoreApplication::postEvent(
                window, new QMouseEvent(type, at, at, global, Qt::LeftButton,
                                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                        Qt::NoModifier));
        }
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QCoreApplication::postEvent(window, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, u" "_s));
        posted = true;
    });

    const QStringList sent = batchesDuring([&] {
        click(u"Button4"_s);
        user.join();
        QTest::qWait(500); // anything replayed would reach the server now
    });

    ASSERT_TRUE(posted);
    EXPECT_EQ(sent, QStringList({u"EXEC sp_detach_db 'Alpha'"_s, golden::listQuery}));
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_TRUE(names().contains(u"Bravo"_s));
}

} // namespace
} // namespace korvane
