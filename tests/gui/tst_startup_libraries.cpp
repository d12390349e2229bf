// What the started window has loaded before any connect: neither the ODBC driver manager (nor
// what it links) nor Qt Network and the Kerberos and proxy libraries that come with it. The
// first connect loads the driver manager; a named instance's browser question still needs no
// Qt Network. Linked without the devserver support (which links Qt Network itself), so the
// process holds only what the window's own libraries bring.
#include "FormFixture.h"

#include <QFile>
#include <QStringList>
#include <string>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// The file names of the shared objects mapped into this process.
QStringList loadedLibraries() {
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash < 0)
            continue;
        const QString name = QString::fromLocal8Bit(line.mid(slash + 1));
        if (name.contains(u".so") && !names.contains(name))
            names << name;
    }
    return names;
}

// The loaded libraries whose file names start with one of the prefixes, space-separated.
std::string loadedOf(const QStringList& prefixes) {
    QStringList found;
    for (const QString& name : loadedLibraries()) {
        for (const QString& prefix : prefixes)
            if (name.startsWith(prefix))
                found << name;
    }
    return found.join(u' ').toStdString();
}

const QStringList kDriverManager = {u"libodbc.so"_s, u"libltdl.so"_s};
const QStringList kQtNetworkAndItsLibraries = {
    u"libQt6Network.so"_s,  u"libgssapi_krb5.so"_s, u"libkrb5.so"_s,     u"libk5crypto.so"_s,
    u"libkrb5support.so"_s, u"libcom_err.so"_s,     u"libkeyutils.so"_s, u"libproxy.so"_s};

class StartupLibraries : public FormFixture {};

TEST_F(StartupLibraries, TheStartedWindowLoadsNeitherOdbcNorQtNetworkAndTheFirstConnectLoadsOdbc) {
    ASSERT_TRUE(QFile::exists(u"/proc/self/maps"_s)) << "this system has no /proc";
    ASSERT_NE(loadedOf({u"libQt6Widgets.so"_s}), "") << "the maps were not read";
    EXPECT_EQ(loadedOf(kDriverManager), "");
    EXPECT_EQ(loadedOf(kQtNetworkAndItsLibraries), "");

    // A named instance on a host where no SQL Server Browser listens: the driver manager is
    // asked for its driver, the browser question is refused, and the connect fails.
    type(u"edtServerName"_s, u"127.0.0.1\\NOSUCHINSTANCE"_s);
    type(u"edtUserName"_s, u"tester"_s);
    click(u"Button1"_s);
    ASSERT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    EXPECT_TRUE(boxes.front().details.contains(u"No SQL Server Browser answers"_s))
        << boxes.front().details.toStdString();
    EXPECT_EQ(buttonStates(), disconnectedState());

    EXPECT_NE(loadedOf({u"libodbc.so"_s}), "") << loadedLibraries().join(u' ').toStdString();
    EXPECT_EQ(loadedOf(kQtNetworkAndItsLibraries), "");
}

} // namespace
} // namespace korvane
