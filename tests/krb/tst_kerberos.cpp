// Windows authentication from the window's default form, carried out as a Kerberos login on
// the real stack: Qt -> ODBC -> FreeTDS (GSSAPI) -> devserver (GSSAPI with a keytab), against
// a throw-away KDC on loopback. The user leaves the user name empty and names the server
// ".,<port>"; FreeTDS asks for the service principal MSSQLSvc/127.0.0.1:<port>.
#include "DevServerProcess.h"
#include "FormFixture.h"
#include "GoldenTexts.h"
#include "KerberosRealm.h"
#include "TierSkip.h"
#include "connection/DataAccess.h"

#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;
using test::DevServerOptions;
using test::DevServerProcess;
using test::KerberosRealm;

const QString kWindowsForm =
    u"Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Data Source="_s;

class IntegratedLogin : public FormFixture {
  protected:
    // One KDC for the whole run; each test gets its own service principal, keytab and cache.
    static void SetUpTestSuite() {
        if (!DevServerProcess::available() || !KerberosRealm::missingTools().isEmpty())
            return;
        try {
            realm = std::make_unique<KerberosRealm>();
            realm->addUser(u"alice"_s);
            realm->addUser(u"bob"_s);
        } catch (const std::exception& e) {
            realmError = QString::fromUtf8(e.what());
            realm.reset();
        }
    }
    static void TearDownTestSuite() { realm.reset(); }

    void SetUp() override {
        if (!DevServerProcess::available())
            KORVANE_SKIP_TIER() << "korvane-devserver was not built";
        if (const QStringList missing = KerberosRealm::missingTools(); !missing.isEmpty())
            KORVANE_SKIP_TIER() << "MIT Kerberos tools missing (krb5-kdc, krb5-admin-server, krb5-user): "
                                << missing.join(u", "_s).toStdString();
        ASSERT_TRUE(realm) << realmError.toStdString();
        ASSERT_TRUE(scratch.isValid());
        FormFixture::SetUp();
        port = test::freeLoopbackPort();
        servicePrincipal = u"MSSQLSvc/127.0.0.1:"_s + QString::number(port);
        keytab = scratch.filePath(u"service.keytab"_s);
        cache = scratch.filePath(u"cache"_s);
        // The window's driver runs in this process: it reads the realm's configuration and
        // this test's cache; the devserver child inherits them.
        environment.set("KRB5_CONFIG", realm->configFile());
        environment.set("KRB5CCNAME", u"FILE:"_s + cache);
        environment.set("KRB5RCACHEDIR", scratch.path());
    }
    void TearDown() override {
        FormFixture::TearDown();
        server.reset();
    }

    // The server with the service's keytab (when given) and the allowed logins. Its port is
    // chosen first because the service principal names it: the later --port wins.
    void startServer(const QStringList& integratedLogins, bool withKeytab = true) {
        DevServerOptions options;
        options.logBatches = true;
        options.extraArgs = {u"--port"_s, QString::number(port)};
        if (withKeytab)
            options.extraArgs << u"--keytab"_s << keytab;
        for (const QString& login : integratedLogins)
            options.extraArgs << u"--integrated-login"_s << login;
        server = std::make_unique<DevServerProcess>(options);
        server->start();
        ASSERT_EQ(server->port(), port);
    }

    // The default form: user name left empty, the local server "." with the test's port.
    void connectWithTheDefaultForm() {
        ASSERT_EQ(find<QLineEdit>(u"edtUserName"_s)->text(), QString());
        ASSERT_EQ(find<QLineEdit>(u"edtServerName"_s)->text(), u"."_s);
        type(u"edtServerName"_s, u".,"_s + QString::number(port));
        click(u"Button1"_s);
    }

    QTableView* grid() { return find<QTableView>(u"DBGrid1"_s); }

    static inline std::unique_ptr<KerberosRealm> realm;
    static inline QString realmError;

    QTemporaryDir scratch;
    test::ScopedEnvironment environment;
    int port = 0;
    QString servicePrincipal, keytab, cache;
    std::unique_ptr<DevServerProcess> server;
};

// ---- logins that get in ----

struct Admitted {
    const char* label;
    QString user;
    QString allowedAs; // the --integrated-login entry; "@" alone stands for "@<realm>"
};
std::ostream& operator<<(std::ostream& os, const Admitted& a) {
    return os << a.label;
}

class IntegratedLoginAdmits : public IntegratedLogin, public ::testing::WithParamInterface<Admitted> {};

TEST_P(IntegratedLoginAdmits, DefaultFormConnectsAndListsTheDatabases) {
    const Admitted& a = GetParam();
    realm->addService(servicePrincipal, keytab);
    realm->getTicket(a.user, cache);
    startServer({a.allowedAs == u"@"_s ? u"@"_s + realm->realm() : realm->principal(a.allowedAs)});

    connectWithTheDefaultForm();

    EXPECT_TRUE(boxes.empty()) << server->standardError().toStdString();
    EXPECT_TRUE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), connectedState());
    EXPECT_EQ(form().ADOConnection1->connectionString(), kWindowsForm + u".,"_s + QString::number(port));
    ASSERT_GE(grid()->model()->rowCount(), 1);
    EXPECT_EQ(grid()->model()->index(0, 0).data().toString(), u"master"_s);
    bool listed = false;
    for (const auto& batch : server->batches())
        listed = listed || batch.text == golden::listQuery;
    EXPECT_TRUE(listed);
}

INSTANTIATE_TEST_SUITE_P(Principals, IntegratedLoginAdmits,
                         ::testing::Values(Admitted{"allowed_by_name", u"alice"_s, u"alice"_s},
                                           Admitted{"allowed_by_realm", u"bob"_s, u"@"_s}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- logins that are turned away: one message, the disconnected state ----

enum class Fault { NoTicket, PrincipalNotAllowed, ServerWithoutKeytab, ServiceKeyChanged };

struct Refused {
    const char* label;
    Fault fault;
    QString serverSays; // in the devserver's diagnostics; empty: the client gave up first
};
std::ostream& operator<<(std::ostream& os, const Refused& r) {
    return os << r.label;
}

class IntegratedLoginRefuses : public IntegratedLogin, public ::testing::WithParamInterface<Refused> {};

TEST_P(IntegratedLoginRefuses, SaysCantConnectAndStaysDisconnected) {
    const Refused& r = GetParam();
    realm->addService(servicePrincipal, keytab);
    if (r.fault == Fault::ServiceKeyChanged)
        realm->changeKey(servicePrincipal); // the keytab now holds a key the KDC no longer uses
    if (r.fault != Fault::NoTicket)
        realm->getTicket(r.fault == Fault::PrincipalNotAllowed ? u"bob"_s : u"alice"_s, cache);
    startServer({realm->principal(u"alice"_s)}, r.fault != Fault::ServerWithoutKeytab);

    connectWithTheDefaultForm();

    EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    if (r.fault == Fault::NoTicket && !boxes.empty()) {
        EXPECT_TRUE(boxes.front().details.contains(u"Hint: Windows authentication needs a Kerberos ticket"_s))
            << boxes.front().details.toStdString();
    }
    EXPECT_FALSE(form().ADOConnection1->connected());
    EXPECT_EQ(buttonStates(), disconnectedState());
    server->stop();
    const QString said = server->standardError();
    if (r.serverSays.isEmpty())
        EXPECT_FALSE(said.contains(u"integrated login"_s)) << said.toStdString();
    else
        EXPECT_TRUE(said.contains(r.serverSays)) << said.toStdString();
    for (const auto& batch : server->batches())
        ADD_FAILURE() << "a refused login ran a batch: " << batch.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, IntegratedLoginRefuses,
                         ::testing::Values(
                             // Without a ticket GSSAPI fails in the driver, before the login is sent.
                             Refused{"no_ticket", Fault::NoTicket, QString()},
                             Refused{"principal_not_allowed", Fault::PrincipalNotAllowed,
                                     u"integrated login refused: bob@KORVANE.TEST is not an allowed login"_s},
                             Refused{"server_without_keytab", Fault::ServerWithoutKeytab,
                                     u"integrated login refused: the server has no keytab"_s},
                             Refused{"service_key_changed", Fault::ServiceKeyChanged,
                                     u"not found in keytab"_s}),
                         [](const auto& p) { return std::string(p.param.label); });

} // namespace
} // namespace korvane
