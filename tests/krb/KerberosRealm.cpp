// The scratch KDC: kdb5_util, kadmin.local and krb5kdc driven through QProcess.
#include "KerberosRealm.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace korvane::test {

namespace {

// Builds a throwaway Kerberos realm whose configuration, database, logs and user keytab sit in one
// scratch directory. The constructor writes the configuration, creates the database, starts the
// KDC and returns once its port accepts a connection, so principals and tickets come after
// construction. Tools started through run() and kadmin() get the environment that environment()
// builds, which points them at this realm instead of the system's. Failures along the way end in
// fail(), a std::runtime_error. ScopedEnvironment is separate: it changes the test process's own
// variables and puts them back on destruction.
constexpr int kToolTimeoutMs = 30000;
constexpr int kKdcStartTimeoutMs = 15000;

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// The admin tools live in sbin, which is not on every user's PATH.
QString findTool(const QString& name) {
    // PATH wins over the fixed directories. An empty result means the tool is in neither, which is
    // what missingTools() tests for.
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    return path;
}

const QStringList kTools{u"kdb5_util"_s, u"kadmin.local"_s, u"krb5kdc"_s, u"kinit"_s};

QString randomSecret() {
    QByteArray bytes(24, Qt::Uninitialized);
    // fillRange counts 32-bit words, so the buffer length must stay a multiple of 4: 24 bytes are
    // 6 words, and give 32 base64 characters without padding.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64());
}

void writeFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        fail(u"cannot write "_s + path);
}

} // namespace

int freeLoopbackPort() {
    // Without a port argument listen() lets the system pick a free one. The probe closes when it
    // goes out of scope, which releases the port for krb5kdc to bind.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        fail(u"no free port on 127.0.0.1"_s);
    return probe.serverPort();
}

QStringList KerberosRealm::missingTools() {
    QStringList missing;
    for (const QString& tool : kTools)
        if (findTool(tool).isEmpty())
            missing << tool;
    return missing;
}

QString KerberosRealm::configFile() const {
    return dir_.filePath(u"krb5.conf"_s);
}

QString KerberosRealm::userKeytab() const {
    return dir_.filePath(u"users.keytab"_s);
}

QProcessEnvironment KerberosRealm::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KRB5_CONFIG"_s, configFile());
    env.insert(u"KRB5_KDC_PROFILE"_s, dir_.filePath(u"kdc.conf"_s));
    // Nothing of the realm may land in the user's own cache or replay cache.
    env.insert(u"KRB5CCNAME"_s, u"FILE:"_s + dir_.filePath(u"admin-cache"_s));
    env.insert(u"KRB5RCACHEDIR"_s, dir_.path());
    return env;
}

KerberosRealm::KerberosRealm() {
    // The order below matters: kdb5_util reads both configuration files, and krb5kdc needs the
    // database and the stash file that kdb5_util makes. If a step throws, the destructor does not
    // run, but QProcess's own destructor still kills a KDC already started.
    if (!dir_.isValid())
        fail(u"cannot create a scratch directory for the KDC"_s);
    port_ = freeLoopbackPort();
    const QString port = QString::number(port_);
    const QString realmName = realm();

    // Loopback only, TCP only (udp_preference_limit 1), and no DNS: names are taken as given.
    writeFile(configFile(), u"[libdefaults]\n"
                            "    default_realm = %1\n"
                            "    dns_lookup_realm = false\n"
                            "    dns_lookup_kdc = false\n"
                            "    dns_canonicalize_hostname = false\n"
                            "    rdns = false\n"
                            "    udp_preference_limit = 1\n"
                            "[realms]\n"
                            "    %1 = {\n"
                            "        kdc = 127.0.0.1:%2\n"
                            "    }\n"_s.arg(realmName, port));
    writeFile(dir_.filePath(u"kdc.conf"_s),
              u"[kdcdefaults]\n"
              "    kdc_listen = 127.0.0.1:%2\n"
              "    kdc_tcp_listen = 127.0.0.1:%2\n"
              "[realms]\n"
              "    %1 = {\n"
              "        database_name = %3/principal\n"
              "        key_stash_file = %3/stash\n"
              "        acl_file = %3/kadm5.acl\n"
              "    }\n"
              "[logging]\n"
              "    kdc = FILE:%3/kdc.log\n"
              "    admin_server = FILE:%3/kadmin.log\n"
              "    default = FILE:%3/krb5.log\n"_s.arg(realmName, port, dir_.path()));
    writeFile(dir_.filePath(u"kadm5.acl"_s), QString());

    // The master key protects a database that lives as long as this object; it is random and
    // never kept (the stash file holds it for the KDC).
    run(u"kdb5_util"_s, {u"create"_s, u"-s"_s, u"-r"_s, realmName, u"-P"_s, randomSecret()});

    kdc_ = std::make_unique<QProcess>();
    kdc_->setProcessEnvironment(environment());
    kdc_->setProcessChannelMode(QProcess::MergedChannels);
    // With -n the KDC stays in the foreground, so kdc_ follows the real server process and the
    // destructor can stop it.
    kdc_->start(findTool(u"krb5kdc"_s), {u"-n"_s, u"-r"_s, realmName});
    if (!kdc_->waitForStarted(kToolTimeoutMs))
        fail(u"cannot start krb5kdc: "_s + kdc_->errorString());
    // Ready once it takes a TCP connection.
    QDeadlineTimer deadline(kKdcStartTimeoutMs);
    for (;;) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
        if (socket.waitForConnected(500))
            break;
        // Checked only after a failed attempt, so at least one connection is tried however slow
        // the start was.
        if (kdc_->state() == QProcess::NotRunning || deadline.hasExpired()) {
            QFile log(dir_.filePath(u"kdc.log"_s));
            log.open(QIODevice::ReadOnly);
            fail(u"the KDC did not start: "_s + QString::fromUtf8(kdc_->readAll() + log.readAll()));
        }
        QThread::msleep(50);
    }
}

KerberosRealm::~KerberosRealm() {
    // This body runs before the members are destroyed, so the KDC is stopped while its directory
    // still exists. It gets 5 seconds to end by itself before it is killed.
    if (kdc_ && kdc_->state() != QProcess::NotRunning) {
        kdc_->terminate();
        if (!kdc_->waitForFinished(5000)) {
            kdc_->kill();
            kdc_->waitForFinished(5000);
        }
    }
}

void KerberosRealm::run(const QString& tool, const QStringList& args, const QByteArray& input) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findTool(tool), args);
    if (!process.waitForStarted(kToolTimeoutMs))
        fail(u"cannot start "_s + tool + u": "_s + process.errorString());
    if (!input.isEmpty())
        process.write(input);
    // The tool sees end of input after whatever was written, so one that prompts unexpectedly ends
    // instead of waiting for the timeout.
    process.closeWriteChannel();
    // The exit code means something only after a normal exit, hence the order. The message quotes
    // just the first argument, which keeps the master password given to kdb5_util out of it.
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(tool + u' ' + args.value(0) + u" failed: "_s + QString::fromUtf8(process.readAll()));
}

void KerberosRealm::kadmin(const QString& query) {
    // kadmin.local answers 0 even when the query fails; its output then says so.
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findTool(u"kadmin.local"_s), {u"-q"_s, query});
    // A tool that could not be started also makes waitForFinished() return false, so no separate
    // start check is needed.
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitCode() != 0)
        fail(u"kadmin.local -q \""_s + query + u"\" failed: "_s + process.errorString());
    const QString output = QString::fromUtf8(process.readAll());
    // Kerberos tools word their errors as "... while creating ...", so adding a principal that
    // already exists throws here.
    if (output.contains(u"while "_s) || output.contains(u"Error"_s, Qt::CaseInsensitive))
        fail(u"kadmin.local -q \""_s + query + u"\": "_s + output);
}

// The user has no password: ktadd generates a fresh random key and appends it to the shared
// keytab, from which getTicket() logs in. The query is split at spaces, so the name must not
// contain one.
void KerberosRealm::addUser(const QString& name) {
    kadmin(u"addprinc -randkey "_s + name);
    kadmin(u"ktadd -k "_s + userKeytab() + u' ' + name);
}

void KerberosRealm::addService(const QString& name, const QString& keytab) {
    kadmin(u"addprinc -randkey "_s + name);
    kadmin(u"ktadd -k "_s + keytab + u' ' + name);
}

// Only the database gets the new key. Keytabs exported earlier keep the old one and no longer
// match.
void KerberosRealm::changeKey(const QString& name) {
    kadmin(u"cpw -randkey "_s + name);
}

// The user must have been added with addUser() first, as the key comes from that keytab. The
// explicit -c overrides the KRB5CCNAME set by environment().
void KerberosRealm::getTicket(const QString& user, const QString& cacheFile) {
    run(u"kinit"_s, {u"-k"_s, u"-t"_s, userKeytab(), u"-c"_s, u"FILE:"_s + cacheFile, principal(user)});
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undone newest first, so a variable set twice ends at its original value: from "o", setting
    // "a" then "b" saves "o" and "a", and restores "a", then "o".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->had)
            qputenv(it->name.constData(), it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void ScopedEnvironment::set(const char* name, const QString& value) {
    // Saved before the change. The flag is kept beside the value because qgetenv() returns an
    // empty array both for an unset variable and for one set to nothing.
    saved_.push_back({QByteArray(name), qEnvironmentVariableIsSet(name), qgetenv(name)});
    qputenv(name, value.toLocal8Bit());
}

} // namespace korvane::test
