// Opening and closing a connection on the real stack: logins, refusals, time-outs, the
// after-connect and after-disconnect handlers, and a server that dies under the connection.
#include "Fixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace korvane;
using namespace korvane::test;

namespace {

class Connect : public DevServerSuite {};

TEST_F(Connect, OpensWithPasswordAndRunsAfterConnectWhileOpen) {
    std::vector<QString> events;
    connection.setAfterConnect([&] {
        events.push_back(connection.connected() ? u"after-connect (open)"_s : u"after-connect (closed)"_s);
        // The window loads its list from here: the connection must already work.
        AdoQuery query(connection);
        query.setSql(u"select name from sysdatabases where name = 'master'"_s);
        query.open();
        events.push_back(query.fieldAsString(0));
    });
    connection.setAfterDisconnect([&] { events.push_back(u"after-disconnect"_s); });

    connection.open();
    EXPECT_TRUE(connection.connected());
    EXPECT_NE(connection.nativeHandle(), nullptr);
    EXPECT_EQ(events, (std::vector<QString>{u"after-connect (open)"_s, u"master"_s}));

    EXPECT_THROW(connection.setConnectionString(u"Data Source=elsewhere"_s), DbError);

    connection.close();
    EXPECT_FALSE(connection.connected());
    EXPECT_EQ(connection.nativeHandle(), nullptr);
    connection.close(); // closed already: no handler
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), u"after-disconnect"_s);

    // Reopens with the same string.
    connection.open();
    EXPECT_TRUE(connection.connected());
}

TEST_F(Connect, LoginWithoutPassword) {
    connection.setConnectionString(composeConnectionString(server().dataSource(), u"nopw"_s, QString()));
    connection.open();
    EXPECT_TRUE(connection.connected());
}

TEST_F(Connect, LocalServerSpellingsReachTheLoopbackServer) {
    const QString port = QString::number(server().port());
    for (const QString& source :
         QStringList{u".,"_s + port, u"(LOCAL),"_s + port, u"tcp:127.0.0.1,"_s + port}) {
        connection.setConnectionString(composeConnectionString(source, u"nopw"_s, QString()));
        EXPECT_NO_THROW(connection.open()) << source.toStdString();
        EXPECT_TRUE(connection.connected()) << source.toStdString();
        connection.close();
    }
}

TEST_F(Connect, WrongPasswordAndUnknownLoginGiveTheServersMessage) {
    for (const auto& [user, password] : {std::pair{u"korvane"_s, u"wrong"_s}, std::pair{u"x"_s, u"pw"_s}}) {
        bool afterConnectRan = false;
        connection.setAfterConnect([&] { afterConnectRan = true; });
        connection.setConnectionString(composeConnectionString(server().dataSource(), user, password));
        try {
            connection.open();
            FAIL() << "login accepted for " << user.toStdString();
        } catch (const DbError& e) {
            EXPECT_EQ(e.nativeError(), 18456);
            EXPECT_EQ(e.message(), u"Login failed for user '%1'."_s.arg(user));
            EXPECT_STREQ(e.what(), qPrintable(e.message()));
            EXPECT_GE(e.records().size(), 1u);
            for (const DbDiagnostic& d : e.records())
                EXPECT_FALSE(d.text.startsWith(u'[')) << d.text.toStdString();
        }
        EXPECT_FALSE(connection.connected());
        EXPECT_FALSE(afterConnectRan);
    }
}

TEST_F(Connect, ExceptionInAfterConnectFailsOpenButLeavesItOpen) {
    int disconnects = 0;
    connection.setAfterConnect([] { throw std::runtime_error("list failed"); });
    connection.setAfterDisconnect([&] { ++disconnects; });
    EXPECT_THROW(
        {
            try {
                connection.open();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "list failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_TRUE(connection.connected());

    // A server error from a query inside the handler travels the same way.
    connection.close();
    EXPECT_EQ(disconnects, 1);
    connection.setAfterConnect([&] {
        AdoCommand command(connection);
        command.setCommandText(u"exec sp_detach_db 'no_such_db_here'"_s);
        command.execute();
    });
    EXPECT_THROW(connection.open(), DbError);
    EXPECT_TRUE(connection.connected());
}

TEST_F(Connect, ServerKilledUnderAnOpenConnectionGivesDbErrors) {
    connection.open();
    AdoQuery query(connection);
    query.setSql(u"select name from sysdatabases"_s);
    query.open();
    ASSERT_GT(query.recordCount(), 0);

    const int rows = query.recordCount();
    int disconnects = 0;
    connection.setAfterDisconnect([&] { ++disconnects; });
    server().kill9();
    try {
        query.requery();
        FAIL() << "a re-read on a dead link succeeded";
    } catch (const DbError& e) {
        // Not the driver's bare "Unknown error": the user learns the link is gone.
        EXPECT_EQ(e.message(), u"The connection to the server was lost"_s);
        EXPECT_EQ(e.sqlState(), u"08S01"_s);
    }
    EXPECT_TRUE(query.active()) << "a failed re-read keeps the last snapshot";
    EXPECT_EQ(query.recordCount(), rows);
    // The call that found the link dead closed the connection, running after-disconnect once.
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(connection.connected());
    AdoCommand command(connection);
    command.setCommandText(u"select name from sysdatabases"_s);
    EXPECT_THROW(command.execute(), DbError);
    connection.close();
    EXPECT_EQ(disconnects, 1) << "closing a closed connection runs no handler";

    server().restart();
    connection.setConnectionString(composeConnectionString(server().dataSource(), u"korvane"_s, kPassword));
    connection.open();
    query.open();
    EXPECT_GT(query.recordCount(), 0);
}

// Failures that need no devserver.
TEST(ConnectFailure, NothingListeningFailsAtOnce) {
    QTcpServer probe; // a port that was free a moment ago
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();

    AdoConnection connection;
    bool afterConnectRan = false;
    connection.setAfterConnect([&] { afterConnectRan = true; });
    connection.setConnectionTimeout(3);
    connection.setConnectionString(composeConnectionString(u"127.0.0.1,%1"_s.arg(port), u"sa"_s, u"pw"_s));
    try {
        connection.open();
        FAIL() << "connected to a closed port";
    } catch (const DbError& e) {
        EXPECT_FALSE(e.records().empty());
        EXPECT_FALSE(e.message().isEmpty());
        EXPECT_FALSE(e.message().startsWith(u'[')) << e.message().toStdString();
    }
    EXPECT_FALSE(connection.connected());
    EXPECT_FALSE(afterConnectRan);
}

TEST(ConnectFailure, SilentServerFailsByTheLoginTimeout) {
    SilentListener silent;
    AdoConnection connection;
    connection.setConnectionTimeout(1);
    connection.setConnectionString(composeConnectionString(silent.dataSource(), u"sa"_s, u"pw"_s));
    QElapsedTimer clock;
    clock.start();
    try {
        connection.open();
        FAIL() << "a silent listener accepted the login";
    } catch (const DbError& e) {
        EXPECT_EQ(e.sqlState(), u"HYT00"_s) << e.message().toStdString();
    }
    EXPECT_FALSE(connection.connected());
    // The time-out as a time: no sooner than it, and within one margin for a loaded machine.
    constexpr qint64 loadedMachineMarginMs = 1500;
    EXPECT_GE(clock.elapsed(), 1000 - 100);
    EXPECT_LT(clock.elapsed(), 1000 + loadedMachineMarginMs);
}

TEST(ConnectFailure, MalformedConnectionStringFailsBeforeTheDriver) {
    AdoConnection connection;
    connection.setConnectionString(u"Provider=SQLOLEDB.1;Data Source='unterminated"_s);
    EXPECT_THROW(connection.open(), DbError);
    EXPECT_FALSE(connection.connected());
}

TEST(ConnectFailure, ClosedConnectionRefusesWork) {
    AdoConnection connection;
    int disconnects = 0;
    connection.setAfterDisconnect([&] { ++disconnects; });
    connection.close();
    EXPECT_EQ(disconnects, 0);
    AdoQuery query(connection);
    query.setSql(u"select name from sysdatabases"_s);
    EXPECT_THROW(query.open(), DbError);
    AdoCommand command(connection);
    command.setCommandText(u"select 1"_s);
    EXPECT_THROW(command.execute(), DbError);
}

} // namespace
