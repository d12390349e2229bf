// A throw-away Kerberos realm for tests: MIT's KDC (Debian's krb5-kdc) run by the test as a
// child process in a scratch directory, on a free loopback port, with its own krb5.conf and
// kdc.conf. Principals get random keys only (no passwords); users obtain tickets from a
// keytab of their own. Needs Qt Core and Network (no widgets).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace korvane::test {

class KerberosRealm {
  public:
    static constexpr const char* kRealm = "KORVANE.TEST";

    // The MIT tools this needs that are not installed (empty: all there), for a skip message.
    static QStringList missingTools();

    // Creates the database and starts the KDC; returns once it accepts connections. Throws
    // std::runtime_error with the tools' output when something fails.
    KerberosRealm();
    ~KerberosRealm(); // stops the KDC; the directory goes with it
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    QString realm() const { return QString::fromLatin1(kRealm); }
    QString principal(const QString& name) const { return name + u'@' + realm(); }
    QString dir() const { return dir_.path(); }
    QString configFile() const; // the krb5.conf clients and servers read (KRB5_CONFIG)
    QString userKeytab() const; // where addUser puts the users' keys

    // A user principal with a random key, its key exported to userKeytab().
    void addUser(const QString& name);
    // A service principal (e.g. "MSSQLSvc/127.0.0.1:1433") with a random key, exported to keytab.
    void addService(const QString& name, const QString& keytab);
    // Gives the principal a new random key, so keys exported before no longer open its tickets.
    void changeKey(const QString& name);
    // kinit for a user added before, into the credentials cache file cacheFile.
    void getTicket(const QString& user, const QString& cacheFile);

    // Runs kadmin.local with one query; throws when it fails.
    void kadmin(const QString& query);

  private:
    void run(const QString& tool, const QStringList& args, const QByteArray& input = {});
    QProcessEnvironment environment() const;

    QTemporaryDir dir_;
    int port_ = 0;
    std::unique_ptr<QProcess> kdc_;
};

// Sets environment variables of this process for one scope and puts the old values back.
class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const char* name, const QString& value);

  private:
    struct Saved {
        QByteArray name;
        bool had = false;
        QByteArray value;
    };
    std::vector<Saved> saved_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

} // namespace korvane::test
