// Connecting and disconnecting from the window, on the real stack (Qt -> ODBC -> FreeTDS ->
// devserver over loopback): the login forms, every way a connect fails, the control states,
// and the database list loaded on connect; typed text that would add to the connection
// string, servers that cannot be reached, a list query that stalls and a slow server.
#include "LiveServerFixture.h"
#include "RowLabel.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <sstream>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;
using test::DevServerProcess;
using test::SilentListener;

// The command time-out the tests set (the program ships 30 s), and a server delay past it.
constexpr int kShortCommandTimeOutS = 1;
constexpr int kServerDelayMs = 3000;

class Faults : public LiveServerFixture {};
class Recovery : public LiveServerFixture {};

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
    test::RowLabel());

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

// A login the server accepts but whose list query it refuses (229): the box says the login
// worked and the list could not be read, with the server's refusal and its hint in the details,
// and the window stays disconnected, since nothing can be done without the list.
TEST_F(Faults, AListTheServerRefusesAfterAGoodLoginIsToldAsSuch) {
    startServer({u"--no-list-databases"_s, u"viewer"_s}, {test::DevServerLogin{u"viewer"_s, std::nullopt}});
    connectAs(server->dataSource(), u"viewer"_s, QString());

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text, u"Logged in to the server, but the list of databases could not be read."_s);
    EXPECT_TRUE(
        boxes.front().details.contains(u"The SELECT permission was denied on the object 'sysdatabases', "
                                       u"database 'mssqlsystemresource', schema 'sys'."_s))
        << boxes.front().details.toStdString();
    EXPECT_TRUE(boxes.front().details.contains(u"229"_s)) << boxes.front().details.toStdString();
    EXPECT_TRUE(
        boxes.front().details.contains(u"Hint: The login is not allowed to read or run what the action "
                                       u"needs"_s))
        << boxes.front().details.toStdString();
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

// ---- hostile text in the connection fields ----

struct HostileLogin {
    const char* label;
    QString server; // "@DS@" stands for the devserver's "127.0.0.1,<port>"
    QString user;
    QString password;
    bool connects;
};

std::ostream& operator<<(std::ostream& os, const HostileLogin& r) {
    return os << r.label;
}

class HostileConnect : public LiveServerFixture, public testing::WithParamInterface<HostileLogin> {
  protected:
    void SetUp() override {
        LiveServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Logins whose names and passwords hold every separator of a connection string.
        startServer({}, {{u"tester"_s, std::nullopt},
                         {u"a;b=c"_s, std::nullopt},
                         {u"q'u\"o{t}e"_s, std::nullopt},
                         {u"\u06A9\u0627\u0631\u0628\u0631"_s, std::nullopt},
                         {u"keeper"_s, u"p;w=d}{'\""_s},
                         {u"spacer"_s, u" }}x{{ "_s},
                         {u"smiler"_s, u"\U0001F600;"_s}});
    }
};

TEST_P(HostileConnect, ConnectsAsTypedOrRefusesAndSendsNothingElse) {
    const HostileLogin& r = GetParam();
    QString dataSource = r.server;
    dataSource.replace(u"@DS@"_s, server->dataSource());
    enter(u"edtServerName"_s, dataSource);
    enter(u"edtUserName"_s, r.user);
    enter(u"edtPassword"_s, r.password);

    const QStringList sent = batchesDuring([&] { click(u"Button1"_s); });

    if (r.connects) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_EQ(buttonStates(), connectedState());
        EXPECT_EQ(sent, QStringList{golden::listQuery});
    } else {
        EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
        EXPECT_EQ(buttonStates(), disconnectedState());
        EXPECT_TRUE(sent.isEmpty()) << sent.join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HostileConnect,
    testing::Values(
        HostileLogin{"user_semicolon_and_equals", u"@DS@"_s, u"a;b=c"_s, u""_s, true},
        HostileLogin{"user_quotes_and_braces", u"@DS@"_s, u"q'u\"o{t}e"_s, u""_s, true},
        HostileLogin{"user_persian", u"@DS@"_s, u"\u06A9\u0627\u0631\u0628\u0631"_s, u""_s, true},
        HostileLogin{"password_every_separator", u"@DS@"_s, u"keeper"_s, u"p;w=d}{'\""_s, true},
        HostileLogin{"password_braces_and_spaces_around", u"@DS@"_s, u"spacer"_s, u" }}x{{ "_s, true},
        HostileLogin{"password_emoji", u"@DS@"_s, u"smiler"_s, u"\U0001F600;"_s, true},
        // Spaces around a password are part of it.
        HostileLogin{"password_trimmed_is_wrong", u"@DS@"_s, u"spacer"_s, u"}}x{{"_s, false},
        // Typed text that would add a keyword if it ended the value early: it stays part of
        // its own value, so no field can choose another login, server or way of logging in.
        HostileLogin{"server_adds_a_login", u"@DS@;User ID=tester"_s, u"nobody"_s, u""_s, false},
        HostileLogin{"user_adds_windows_login", u"@DS@"_s, u"nobody;Integrated Security=SSPI"_s, u""_s,
                     false},
        HostileLogin{"password_adds_windows_login", u"@DS@"_s, u"nobody"_s, u"x;Integrated Security=SSPI"_s,
                     false},
        // The local-server spelling with spaces around, as the old provider took it.
        HostileLogin{"server_spaces_around", u" @DS@ "_s, u"tester"_s, u""_s, true},
        HostileLogin{"user_braced_keyword", u"@DS@"_s, u"{tester};UID=tester"_s, u""_s, false},
        // A NUL (pasted) must not cut the value short: these are not the logins' names or
        // passwords.
        HostileLogin{"user_nul_then_more", u"@DS@"_s, u"tester\u0000x"_s, u""_s, false},
        HostileLogin{"password_nul_then_more", u"@DS@"_s, u"keeper"_s, u"p;w=d}{'\"\u0000x"_s, false},
        HostileLogin{"server_nul_then_more", u"@DS@\u0000x"_s, u"tester"_s, u""_s, false},
        HostileLogin{"user_with_leading_space", u"@DS@"_s, u" tester"_s, u""_s, false}),
    test::RowLabel());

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
              QStringList({golden::attachQuestions(dir + u"/Sales.mdf"_s, dir + u"/Sales_log.ldf"_s),
                           golden::attachBatch(u"Sales"_s, dir + u"/Sales.mdf"_s, dir + u"/Sales_log.ldf"_s),
                           golden::listQuery}));
    EXPECT_EQ(currentName(), u"Sales"_s);
}

// ---- the command time-out on the list query ----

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

} // namespace
} // namespace korvane
