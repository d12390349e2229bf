// Connecting and disconnecting from the window, on the real stack (Qt -> ODBC -> FreeTDS ->
// devserver over loopback): the login forms, every way a connect fails, the control states,
// and the database list loaded on connect and re-read by Refresh.
#include "LiveServerFixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;
using test::DevServerLogin;
using test::DevServerProcess;
using test::SilentListener;

// A devserver with a login without a password and one whose password holds separators.
class Connecting : public LiveServerFixture {
  protected:
    void SetUp() override {
        LiveServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startServer({}, {DevServerLogin{u"demo"_s, std::nullopt}, DevServerLogin{u"keeper"_s, u"Pa55;word=x"_s}});
    }
};

TEST_F(Connecting, LoginWithoutPasswordConnectsAndLoadsTheList) {
    connectAs(server->dataSource(), u"demo"_s, QString());

    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), connectedState());
    EXPECT_EQ(form().ADOConnection1->connectionString(),
              u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=demo;Data Source="_s +
                  server->dataSource());
    EXPECT_EQ(listQueriesSent(), QStringList{golden::listQuery});

    // The grid shows every database in the server's order, the first one current.
    auto* model = grid()->model();
    ASSERT_GE(model->rowCount(), 1);
    EXPECT_EQ(gridName(0), u"master"_s);
    for (int r = 1; r < model->rowCount(); ++r)
        EXPECT_LT(gridName(r - 1).compare(gridName(r), Qt::CaseInsensitive), 0);
    EXPECT_FALSE(model->index(0, 1).data().toString().isEmpty()); // its primary data file
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), u"name"_s);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), u"File Name"_s);
    EXPECT_EQ(form().ADOQuery1->currentRow(), 0);
    EXPECT_EQ(gridCurrentRow(), 0);
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).toString().isEmpty()); // row indicator
}

TEST_F(Connecting, LoginWithPasswordConnectsEvenWithSeparatorsInThePassword) {
    connectAs(server->dataSource(), u"keeper"_s, u"Pa55;word=x"_s);

    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), connectedState());
    EXPECT_TRUE(form().ADOConnection1->connectionString().startsWith(u"Provider=SQLOLEDB.1;Password="_s));
    EXPECT_GE(grid()->model()->rowCount(), 1);
}

// ---- every failing connect: one message, the disconnected state ----

enum class Target { DevServer, NothingListening, Silent, NoSuchInstance };

struct FailingConnect {
    const char* label;
    Target target;
    QString user;
    QString password;
    QString expectedFormPrefix;
    QString whyInDetails; // a line of the box's details: the record or the hint that says why
};

// The connect time-out as a time: a silent server fails the connect after 3 seconds, and no
// later than this margin past them on a loaded machine.
constexpr qint64 kConnectTimeOutMs = 3000;
std::ostream& operator<<(std::ostream& os, const FailingConnect& c) {
    return os << c.label;
}

class ConnectFails : public Connecting, public ::testing::WithParamInterface<FailingConnect> {};

TEST_P(ConnectFails, SaysCantConnectAndStaysDisconnected) {
    const FailingConnect& c = GetParam();
    std::unique_ptr<SilentListener> silent;
    QString dataSource = server->dataSource();
    if (c.target == Target::NothingListening) {
        QTcpServer probe; // a port that was free a moment ago
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        dataSource = u"127.0.0.1,"_s + QString::number(probe.serverPort());
    } else if (c.target == Target::NoSuchInstance) {
        dataSource = u"127.0.0.1\\NOSUCHINSTANCE"_s; // nothing answers on UDP 1434 here
    } else if (c.target == Target::Silent) {
        silent = std::make_unique<SilentListener>();
        dataSource = silent->dataSource();
    }

    QElapsedTimer clock;
    clock.start();
    connectAs(dataSource, c.user, c.password);
    const qint64 elapsed = clock.elapsed();

    EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    if (!boxes.empty()) {
        EXPECT_TRUE(boxes.front().details.contains(c.whyInDetails)) << boxes.front().details.toStdString();
    }
    if (c.target == Target::Silent) {
        EXPECT_GE(elapsed, kConnectTimeOutMs - 100);
        EXPECT_LT(elapsed, kConnectTimeOutMs + kLoadedMachineMarginMs);
    }
    EXPECT_FALSE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), disconnectedState());
    // The new connection string stays set, in the form the fields chose.
    EXPECT_TRUE(form().ADOConnection1->connectionString().startsWith(c.expectedFormPrefix))
        << form().ADOConnection1->connectionString().toStdString();
    EXPECT_TRUE(listQueriesSent().isEmpty());
}

const QString kWindowsForm =
    u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source="_s;
const QString kLoginForm = u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID="_s;
const QString kPasswordForm = u"Provider=SQLOLEDB.1;Password="_s;

INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectFails,
    ::testing::Values(
        FailingConnect{"wrong_password", Target::DevServer, u"keeper"_s, u"wrong"_s, kPasswordForm,
                       u"SQLSTATE 42000, error 18456: Login failed for user 'keeper'."_s},
        FailingConnect{"missing_password", Target::DevServer, u"keeper"_s, QString(), kLoginForm,
                       u"Hint: The server refused the login: "_s},
        FailingConnect{"unknown_login", Target::DevServer, u"nobody"_s, QString(), kLoginForm,
                       u"Login failed for user 'nobody'."_s},
        FailingConnect{"user_name_of_one_space", Target::DevServer, u" "_s, QString(), kLoginForm,
                       u"Hint: The server refused the login: "_s},
        // An empty user name chooses Windows authentication and ignores the password.
        FailingConnect{"windows_authentication", Target::DevServer, QString(), u"ignored"_s,
                       kWindowsForm + u"127.0.0.1,"_s, u"SQLSTATE "_s},
        FailingConnect{"nothing_listening", Target::NothingListening, u"demo"_s, QString(), kLoginForm,
                       u"Hint: No server answers at that address and port"_s},
        FailingConnect{"named_instance_not_found", Target::NoSuchInstance, u"demo"_s, QString(), kLoginForm,
                       u"Hint: The named instance was not found: SQL Server Browser (UDP port 1434)"_s},
        FailingConnect{"server_never_answers", Target::Silent, u"demo"_s, QString(), kLoginForm,
                       u"Hint: The server did not answer within the 3-second connect time-out"_s}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(Connecting, WindowsAuthenticationDoesNotReadThePassword) {
    connectAs(server->dataSource(), QString(), u"secret"_s);
    EXPECT_EQ(form().ADOConnection1->connectionString(), kWindowsForm + server->dataSource());
}

TEST_F(Connecting, AListThatFailsToLoadLeavesTheWindowDisconnected) {
    // The real after-connect handler runs, but the server is gone before its list query.
    form().ADOConnection1->setAfterConnect([this] {
        server->kill9();
        form().ADOConnection1AfterConnect(nullptr);
    });
    connectAs(server->dataSource(), u"demo"_s, QString());

    EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    EXPECT_FALSE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), disconnectedState());
}

// ---- the states through connect, disconnect, connect again and close ----

TEST_F(Connecting, ButtonsFollowTheConnectionThroughDisconnectReconnectAndClose) {
    EXPECT_EQ(buttonStates(), disconnectedState());
    connectAs(server->dataSource(), u"demo"_s, QString());
    ASSERT_EQ(buttonStates(), connectedState());
    const int rowsBefore = grid()->model()->rowCount();

    click(u"Button2"_s); // Disconnect
    EXPECT_FALSE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), disconnectedState());
    EXPECT_TRUE(boxes.empty());

    // A database attached meanwhile shows up: the reconnect re-runs the full list query.
    ASSERT_EQ(QProcess::execute(DevServerProcess::executablePath(),
                                {u"create-files"_s, u"Sales"_s, server->dataDir()}),
              0);
    {
        AdoConnection other;
        other.setConnectionTimeout(3);
        other.setConnectionString(
            u"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=demo;Data Source="_s +
            server->dataSource());
        other.open();
        AdoCommand attach(other);
        attach.setCommandText(u"EXEC sp_attach_db @dbname = 'Sales',@filename1 = '"_s + server->dataDir() +
                              u"/Sales.mdf',@filename2 = '"_s + server->dataDir() + u"/Sales_log.ldf'"_s);
        attach.execute();
    }

    click(u"Button1"_s); // Connect again, from the fields as they are now
    EXPECT_EQ(buttonStates(), connectedState());
    EXPECT_EQ(listQueriesSent(), (QStringList{golden::listQuery, golden::listQuery}));
    EXPECT_EQ(grid()->model()->rowCount(), rowsBefore + 1);
    EXPECT_EQ(gridCurrentRow(), 0);

    // Closing while connected closes the connection first.
    std::vector<bool> statesWhenDisconnected;
    form().ADOConnection1->setAfterDisconnect([this, &statesWhenDisconnected] {
        form().ADOConnection1AfterDisconnect(nullptr);
        EXPECT_TRUE(form().isVisible()); // before the window goes
        statesWhenDisconnected = buttonStates();
    });
    EXPECT_TRUE(form().close());
    EXPECT_EQ(statesWhenDisconnected, disconnectedState());
    EXPECT_FALSE(form().ADOConnection1->connected());
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(boxes.empty());
}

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

} // namespace
} // namespace korvane
