// Failures a user recovers from, through the window on the real stack (Qt -> ODBC -> FreeTDS
// -> devserver over loopback): a command that runs past its time-out is cancelled and told,
// a link that goes silent in the middle of a command does not freeze the window for ever,
// and only the action the user chose runs (a double click or clicks made while the window
// waited do not repeat it). Every error box says why in its details.
#include "LiveServerFixture.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QWindow>
#include <arpa/inet.h>
#include <atomic>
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

// A list query that stalls after the login ends the connect at the command time-out, as a
// failed connect with the time-out in its details.
TEST_F(Recovery, AStalledListQueryEndsTheConnectAtTheCommandTimeOut) {
    startServer({u"--delay-ms"_s, QString::number(kServerDelayMs)});
    form().ADOConnection1->setCommandTimeout(kShortCommandTimeOutS);
    type(u"edtServerName"_s, server->dataSource());
    type(u"edtUserName"_s, u"tester"_s);

    QElapsedTimer clock;
    clock.start();
    click(u"Button1"_s);
    const qint64 elapsed = clock.elapsed();

    EXPECT_LT(elapsed, kShortCommandTimeOutS * 1000 + kLoadedMachineMarginMs);
    EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    if (!boxes.empty()) {
        EXPECT_TRUE(boxes.front().details.contains(u"SQLSTATE HYT00"_s))
            << boxes.front().details.toStdString();
    }
    EXPECT_EQ(buttonStates(), disconnectedState());
}

// A TCP relay between the window and the devserver that can go silent: from then on it
// passes nothing either way and keeps both connections open, as a link whose far end
// stopped answering. Runs on a thread of its own (the test's thread is blocked in the driver).
class SilenceableRelay {
  public:
    explicit SilenceableRelay(int serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the relay cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~SilenceableRelay() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_)
            ::close(fd);
        ::close(listener_);
    }
    QString dataSource() const { return u"127.0.0.1,"_s + QString::number(port_); }
    void goSilent() { silent_ = true; }

  private:
    void run() {
        std::vector<std::pair<int, int>> pairs; // (client, server)
        while (!stop_) {
            std::vector<pollfd> polled{{listener_, POLLIN, 0}};
            for (const auto& [client, upstream] : pairs) {
                polled.push_back({client, POLLIN, 0});
                polled.push_back({upstream, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            const size_t polledPairs = pairs.size(); // an accept below adds one not polled yet
            if (polled[0].revents & POLLIN) {
                const int client = ::accept(listener_, nullptr, nullptr);
                const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(static_cast<uint16_t>(serverPort_));
                if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                    pairs.emplace_back(client, upstream);
                fds_.push_back(client);
                fds_.push_back(upstream);
            }
            for (size_t i = 0; i < polledPairs; ++i) {
                relay(polled[1 + 2 * i], pairs[i].second);
                relay(polled[2 + 2 * i], pairs[i].first);
            }
        }
    }
    void relay(const pollfd& from, int to) {
        if (!(from.revents & POLLIN) || silent_)
            return;
        char buffer[8192];
        const ssize_t n = ::read(from.fd, buffer, sizeof buffer);
        if (n > 0)
            (void)!::write(to, buffer, static_cast<size_t>(n));
    }

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fds_;
    std::atomic<bool> silent_ = false;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The link goes silent in the middle of a command: the driver's cancel gets no answer
// either, so the call ends within twice the time-out (the request, then the cancel), the
// user is told once, and the window is usable: Connect to the server directly works.
TEST_F(Recovery, ALinkThatGoesSilentMidCommandEndsTheCallWithinTheTimeOut) {
    startServer();
    SilenceableRelay relay(server->port());
    type(u"edtServerName"_s, relay.dataSource());
    type(u"edtUserName"_s, u"tester"_s);
    click(u"Button1"_s);
    ASSERT_EQ(buttonStates(), connectedState());
    form().ADOConnection1->setCommandTimeout(kShortCommandTimeOutS);

    relay.goSilent();
    QElapsedTimer clock;
    clock.start();
    click(u"Button5"_s);
    const qint64 elapsed = clock.elapsed();

    EXPECT_GE(elapsed, kShortCommandTimeOutS * 1000);
    EXPECT_LT(elapsed, 2 * kShortCommandTimeOutS * 1000 + kLoadedMachineMarginMs);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
    EXPECT_TRUE(boxes.front().details.contains(u"HYT00"_s) || boxes.front().details.contains(u"08S01"_s))
        << boxes.front().details.toStdString();
    EXPECT_EQ(buttonStates(), disconnectedState()) << "a link that answers not even the cancel is dead";

    boxes.clear();
    form().ADOConnection1->setCommandTimeout(30);
    connectToServer();
    EXPECT_TRUE(names().contains(u"master"_s));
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
    [](const auto& p) { return std::string(p.param.label); });

// A long path with no spaces breaks at its separators in a box instead of running past its edge.
TEST(BoxText, LongPathsBreakAtTheirSeparators) {
    EXPECT_EQ(wrappableText(u"database file not found"_s), u"database file not found"_s);
    EXPECT_EQ(wrappableText(u"C:\\Data\\a.mdf and /srv/b.mdf"_s),
              u"C:\\\u200BData\\\u200Ba.mdf and /\u200Bsrv/\u200Bb.mdf"_s);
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
