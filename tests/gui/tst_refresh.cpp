// "Refresh" and the database list re-read, on the real stack (Qt -> ODBC -> FreeTDS ->
// devserver over loopback): the list another client changed, the current row and the
// column widths across a re-read, a re-read that fails, and a link that goes silent in the
// middle of one.
#include "LiveServerFixture.h"
#include "maintenance/SqlText.h"

#include <QElapsedTimer>
#include <QTableView>
#include <QTest>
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

// The command time-out the tests set through the connection's setting (the program ships 30 s).
constexpr int kShortCommandTimeOutS = 1;

// Connected to a devserver at the start (ConnectedServerFixture).
class Maintenance : public ConnectedServerFixture {};
class Recovery : public LiveServerFixture {};

// ---- load and Refresh ----

TEST_F(Connecting, RefreshRereadsTheListAndMakesTheFirstRowCurrent) {
    connectAs(server->dataSource(), u"demo"_s, QString());
    const int rows = grid()->model()->rowCount();
    ASSERT_GE(rows, 2);

    // Choosing a row in the grid moves the query's current row with it.
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(gridCurrentRow(), rows - 1);
    EXPECT_EQ(form().ADOQuery1->currentRow(), rows - 1);
    EXPECT_EQ(form().ADOQuery1->fieldAsString(0), gridName(rows - 1));
    EXPECT_FALSE(grid()->model()->headerData(rows - 1, Qt::Vertical).toString().isEmpty());
    EXPECT_TRUE(grid()->model()->headerData(0, Qt::Vertical).toString().isEmpty());

    click(u"Button5"_s); // Refresh
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(listQueriesSent(), (QStringList{golden::listQuery, golden::listQuery}));
    EXPECT_EQ(form().ADOQuery1->currentRow(), 0);
    EXPECT_EQ(gridCurrentRow(), 0);
    EXPECT_EQ(grid()->model()->rowCount(), rows);
    EXPECT_FALSE(grid()->model()->headerData(0, Qt::Vertical).toString().isEmpty());
}

TEST_F(Connecting, ColumnWidthsTheUserGaveSurviveARefresh) {
    connectAs(server->dataSource(), u"demo"_s, QString());
    grid()->setColumnWidth(0, 180);
    click(u"Button5"_s);
    EXPECT_EQ(grid()->columnWidth(0), 180);
    EXPECT_EQ(grid()->columnWidth(1), 400);
}

TEST_F(Connecting, RefreshThatFailsGoesToTheErrorReportAndKeepsTheList) {
    connectAs(server->dataSource(), u"demo"_s, QString());
    const int rows = grid()->model()->rowCount();
    server->kill9();

    click(u"Button5"_s);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].title, u"Korvane"_s);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    EXPECT_EQ(grid()->model()->rowCount(), rows);
    EXPECT_EQ(gridName(0), u"master"_s);
}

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

// ---- a link that goes silent ----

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

} // namespace
} // namespace korvane
