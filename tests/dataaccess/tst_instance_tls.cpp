// Named instances and TLS on the real stack (ODBC -> FreeTDS -> devserver): "host\INSTANCE"
// resolved through the devserver's SQL Server Browser within the connect time-out, and logins
// to a devserver that offers or forces TLS. Plus the browser reply parser as a table.
#include "Fixture.h"
#include "TierSkip.h"
#include "connection/InstanceResolver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>

using namespace Qt::StringLiterals;
using namespace korvane;
using namespace korvane::test;

namespace {

// ---- the reply parser -------------------------------------------------------------------

QByteArray svrResp(const QByteArray& data) {
    QByteArray out;
    out += char(0x05);
    out += char(data.size() & 0xFF);
    out += char((data.size() >> 8) & 0xFF);
    return out + data;
}

struct ReplyRow {
    const char* name;
    QByteArray reply;
    QString instance;
    std::optional<int> port;
};

class BrowserReply : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(BrowserReply, GivesTheNamedInstancesTcpPort) {
    EXPECT_EQ(portFromBrowserReply(GetParam().reply, GetParam().instance), GetParam().port);
}

const QByteArray kOne =
    "ServerName;HOST;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0.1000.6;tcp;49731;;";
const QByteArray kTwo =
    "ServerName;HOST;InstanceName;FIRST;IsClustered;No;Version;16.0;tcp;1500;;"
    "ServerName;HOST;InstanceName;SECOND;IsClustered;No;Version;16.0;np;\\\\HOST\\pipe\\x;"
    "tcp;1600;;";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, BrowserReply, ::testing::Values(
    ReplyRow{"one_instance", svrResp(kOne), u"SQLEXPRESS"_s, 49731},
    ReplyRow{"name_in_other_case", svrResp(kOne), u"sqlExpress"_s, 49731},
    ReplyRow{"other_instance_only", svrResp(kOne), u"OTHER"_s, std::nullopt},
    ReplyRow{"second_of_two_after_a_pipe", svrResp(kTwo), u"SECOND"_s, 1600},
    ReplyRow{"first_of_two", svrResp(kTwo), u"FIRST"_s, 1500},
    ReplyRow{"no_closing_semicolons", svrResp("ServerName;H;InstanceName;A;tcp;1700"), u"A"_s, 1700},
    ReplyRow{"no_tcp", svrResp("ServerName;H;InstanceName;A;np;\\\\H\\pipe\\sql\\query;;"), u"A"_s, std::nullopt},
    ReplyRow{"port_zero", svrResp("ServerName;H;InstanceName;A;tcp;0;;"), u"A"_s, std::nullopt},
    ReplyRow{"port_too_big", svrResp("ServerName;H;InstanceName;A;tcp;65536;;"), u"A"_s, std::nullopt},
    ReplyRow{"port_signed", svrResp("ServerName;H;InstanceName;A;tcp;+1433;;"), u"A"_s, std::nullopt},
    ReplyRow{"tcp_of_another_record", svrResp("InstanceName;A;;InstanceName;B;tcp;1800;;"), u"A"_s, std::nullopt},
    ReplyRow{"wrong_type_byte", QByteArray(1, char(0x04)) + svrResp(kOne).mid(1), u"SQLEXPRESS"_s, std::nullopt},
    ReplyRow{"size_beyond_datagram", svrResp(kOne).chopped(5), u"SQLEXPRESS"_s, std::nullopt},
    ReplyRow{"too_short", QByteArray("\x05\x00", 2), u"SQLEXPRESS"_s, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

TEST(InstanceRequest, IsTheUnicastInstanceRequestOrNothing) {
    EXPECT_EQ(encodeInstanceRequest(u"SQLEXPRESS"), QByteArray("\x04SQLEXPRESS\0", 12));
    EXPECT_TRUE(encodeInstanceRequest(u"").isEmpty());
    EXPECT_TRUE(encodeInstanceRequest(QString(33, u'I')).isEmpty());
    EXPECT_EQ(encodeInstanceRequest(QString(32, u'I')).size(), 34);
}

// ---- the real stack -----------------------------------------------------------------------

// A UDP port nobody answers on: taken from the system, then given back.
quint16 freeUdpPort() {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return 0;
    return probe.localPort();
}

// A devserver answering SQL Server Browser requests for KORVANE on a free UDP port.
class NamedInstance : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!DevServerProcess::available())
            return;
        DevServerOptions options;
        options.logins = {{u"korvane"_s, kPassword}};
        options.extraArgs = {u"--instance"_s, u"KORVANE"_s, u"--browser-port"_s, u"0"_s};
        server_ = std::make_unique<DevServerProcess>(options);
        server_->start();
        // The second line: "... requests for instance KORVANE on UDP port 40123".
        static const QRegularExpression line(u"instance KORVANE on UDP port (\\d+)$"_s);
        for (int attempt = 0; attempt < 100 && browserPort_ == 0; ++attempt) {
            for (const QString& text : server_->otherOutput()) {
                if (const auto m = line.match(text); m.hasMatch())
                    browserPort_ = static_cast<quint16>(m.captured(1).toUInt());
            }
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!server_)
            KORVANE_SKIP_TIER() << "this build has no korvane-devserver";
        ASSERT_NE(browserPort_, 0) << "the devserver did not say where its browser listens";
        connection.setConnectionTimeout(3);
        connection.setSqlBrowserPort(browserPort_);
    }

    void useServer(const QString& dataSource) {
        connection.setConnectionString(composeConnectionString(dataSource, u"korvane"_s, kPassword));
    }

    AdoConnection connection;
    static inline std::unique_ptr<DevServerProcess> server_;
    static inline quint16 browserPort_ = 0;
};

TEST_F(NamedInstance, LocalAndAddressSpellingsConnect) {
    for (const QString& source : {u".\\KORVANE"_s, u"127.0.0.1\\korvane"_s, u"(local)\\Korvane"_s}) {
        useServer(source);
        ASSERT_NO_THROW(connection.open()) << source.toStdString();
        AdoQuery query(connection);
        query.setSql(u"select db_name()"_s);
        query.open();
        EXPECT_EQ(query.fieldAsString(0), u"master"_s) << source.toStdString();
        connection.close();
    }
}

// The browser asked by host name and by address; a name with an IPv6 address as well (where
// the system lists one for "localhost") is asked on its IPv4 address, where browsers listen.
TEST_F(NamedInstance, TheBrowserGivesThePortByNameOrAddress) {
    for (const QString& host : {u"localhost"_s, u"127.0.0.1"_s}) {
        const InstanceLookup found =
            lookUpInstancePort(host, u"korvane"_s, QDeadlineTimer(3000), browserPort_);
        EXPECT_EQ(found.port, std::optional<int>(server_->port())) << found.error.toStdString();
    }
    const InstanceLookup unknown =
        lookUpInstancePort(u"no-such-host.invalid"_s, u"korvane"_s, QDeadlineTimer(3000), browserPort_);
    EXPECT_FALSE(unknown.port);
    // "Unknown server ..." here; where no name server answers, the time-out's message.
    EXPECT_TRUE(unknown.error.contains(u"\"no-such-host.invalid\""_s)) << unknown.error.toStdString();
}

TEST_F(NamedInstance, UnknownInstanceFailsWithinTheConnectTimeout) {
    useServer(u".\\NOSUCHINSTANCE"_s);
    QElapsedTimer clock;
    clock.start();
    try {
        connection.open();
        FAIL() << "connected to an instance the browser does not know";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(u"NOSUCHINSTANCE"_s)) << e.message().toStdString();
    }
    EXPECT_FALSE(connection.connected());
    // Generous: FreeTDS's own lookup would take 16 s here.
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(NamedInstance, NoBrowserOnTheHostFailsAndSaysSo) {
    connection.setSqlBrowserPort(freeUdpPort());
    useServer(u".\\KORVANE"_s);
    try {
        connection.open();
        FAIL() << "connected without a browser";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(u"KORVANE"_s)) << e.message().toStdString();
    }
    EXPECT_FALSE(connection.connected());
}

TEST_F(NamedInstance, AnExplicitPortNeedsNoBrowser) {
    connection.setSqlBrowserPort(freeUdpPort());
    useServer(u".\\KORVANE,"_s + QString::number(server_->port()));
    EXPECT_NO_THROW(connection.open());
}

// A devserver with a self-signed certificate; forced or not.
class TlsLogin : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!DevServerProcess::available())
            KORVANE_SKIP_TIER() << "this build has no korvane-devserver";
        ASSERT_TRUE(dir_.isValid());
        QProcess openssl;
        openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                                     u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-keyout"_s,
                                     dir_.filePath(u"key.pem"_s), u"-out"_s, dir_.filePath(u"cert.pem"_s)});
        const bool made = openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
                          openssl.exitCode() == 0;
        if (!made)
            KORVANE_SKIP_TIER() << "the openssl tool could not make a certificate";
        DevServerOptions options;
        options.logins = {{u"korvane"_s, kPassword}};
        options.extraArgs = {u"--tls-cert"_s, dir_.filePath(u"cert.pem"_s), u"--tls-key"_s,
                             dir_.filePath(u"key.pem"_s)};
        if (GetParam())
            options.extraArgs << u"--force-encryption"_s;
        server_ = std::make_unique<DevServerProcess>(options);
        server_->start();
    }

    QTemporaryDir dir_;
    std::unique_ptr<DevServerProcess> server_;
};

TEST_P(TlsLogin, ConnectsRunsBatchesAndRefusesAWrongPassword) {
    AdoConnection connection;
    connection.setConnectionTimeout(3);
    connection.setConnectionString(composeConnectionString(server_->dataSource(), u"korvane"_s, kPassword));
    ASSERT_NO_THROW(connection.open());
    AdoQuery query(connection);
    query.setSql(u"select name from sysdatabases order by name"_s);
    query.open();
    EXPECT_EQ(query.recordCount(), 4);
    connection.close();

    connection.setConnectionString(composeConnectionString(server_->dataSource(), u"korvane"_s, u"wrong"_s));
    try {
        connection.open();
        FAIL() << "logged in with a wrong password";
    } catch (const DbError& e) {
        EXPECT_EQ(e.nativeError(), 18456) << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, TlsLogin, ::testing::Values(false, true),
                         [](const auto& row) { return std::string(row.param ? "forced" : "login_only"); });

} // namespace
