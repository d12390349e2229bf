// A server given by a name whose name server never answers: the connect fails at the
// 3-second connect time-out, not after the resolver's own waits (5 seconds a try, twice).
// And a name the name server does answer is asked once: the driver is handed the address.
// Runs under with_silent_name_server.sh, which gives this process a resolv.conf naming
// 127.0.0.9; the test holds that address's port 53 (silent unless a test answers).
#include "DevServerProcess.h"
#include "FormFixture.h"
#include "TierSkip.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSet>
#include <QUdpSocket>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// The connect time-out as a time, with one margin for a loaded machine.
constexpr qint64 kConnectTimeOutMs = 3000;
constexpr qint64 kLoadedMachineMarginMs = 1500;

class NameResolution : public FormFixture {
  protected:
    void SetUp() override {
        if (!silentNameServer.bind(QHostAddress(u"127.0.0.9"_s), 53))
            KORVANE_SKIP_TIER() << "cannot hold UDP 127.0.0.9:53: "
                                << silentNameServer.errorString().toStdString();
        FormFixture::SetUp();
    }

    QUdpSocket silentNameServer; // receives the questions and answers none
};

TEST_F(NameResolution, ANameServerThatNeverAnswersFailsTheConnectAtTheTimeOut) {
    type(u"edtServerName"_s, u"sql.korvane.test,1433"_s);
    type(u"edtUserName"_s, u"tester"_s);

    QElapsedTimer clock;
    clock.start();
    click(u"Button1"_s);
    const qint64 elapsed = clock.elapsed();

    EXPECT_GE(elapsed, kConnectTimeOutMs - 100);
    EXPECT_LT(elapsed, kConnectTimeOutMs + kLoadedMachineMarginMs);
    EXPECT_TRUE(silentNameServer.hasPendingDatagrams())
        << "the question never reached the silent name server";
    EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    if (!boxes.empty()) {
        EXPECT_EQ(
            boxes.front().details.toStdString(),
            QString(
                u"SQLSTATE HYT00: The name \"sql.korvane.test\" was not resolved within the connect time-out "
                u"(the name server did not answer)\n\nHint: The name server did not answer within the "
                u"connect time-out: check the network's name server settings, or give the server as an "
                u"address (host,port)."_s)
                .toStdString());
    }
    EXPECT_EQ(buttonStates(), disconnectedState());
}

// The question's name in a DNS query, dotted; empty when the query is not one.
QString questionName(const QByteArray& query, qsizetype& end) {
    QStringList labels;
    qsizetype at = 12;
    while (at < query.size() && query[at] != 0) {
        const auto length = static_cast<unsigned char>(query[at]);
        labels.append(QString::fromLatin1(query.mid(at + 1, length)));
        at += 1 + length;
    }
    end = at + 1 + 4; // the root label, then type and class
    return end <= query.size() ? labels.join(u'.').toLower() : QString();
}

// The answer to a query for the name: 127.0.0.1 for an A question, no record for any other.
QByteArray answerLoopback(const QByteArray& query, qsizetype questionEnd) {
    const bool askedA = query[questionEnd - 4] == 0 && query[questionEnd - 3] == 1;
    QByteArray out = query.left(2); // the query's id
    out += QByteArray::fromHex("81800001");
    out += askedA ? QByteArray::fromHex("0001") : QByteArray::fromHex("0000");
    out += QByteArray::fromHex("00000000");
    out += query.mid(12, questionEnd - 12);
    if (askedA)
        out += QByteArray::fromHex("c00c000100010000003c00047f000001");
    return out;
}

// The name server answers; the program resolves the name within the connect time-out and
// hands the driver the address, so the name server hears from one lookup only (one source
// port: the A and AAAA questions of a lookup share a socket). A driver that looked the name
// up again would ask from a second port.
TEST_F(NameResolution, ANameThatResolvesIsLookedUpOnceNotAgainByTheDriver) {
    if (!test::DevServerProcess::available())
        KORVANE_SKIP_TIER() << "the devserver is not built";
    test::DevServerOptions options;
    options.logins = {{u"tester"_s, std::nullopt}};
    test::DevServerProcess server(options);
    server.start();

    QSet<quint16> lookups; // the source ports the questions for the name came from
    QObject::connect(&silentNameServer, &QUdpSocket::readyRead, &silentNameServer, [&] {
        while (silentNameServer.hasPendingDatagrams()) {
            const QNetworkDatagram query = silentNameServer.receiveDatagram();
            qsizetype end = 0;
            if (questionName(query.data(), end) != u"sql.korvane.test"_s)
                continue;
            lookups.insert(static_cast<quint16>(query.senderPort()));
            silentNameServer.writeDatagram(answerLoopback(query.data(), end), query.senderAddress(),
                                           static_cast<quint16>(query.senderPort()));
        }
    });

    type(u"edtServerName"_s, u"sql.korvane.test,"_s + QString::number(server.port()));
    type(u"edtUserName"_s, u"tester"_s);
    click(u"Button1"_s);

    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString() << "\n"
                               << boxes.front().details.toStdString();
    EXPECT_EQ(buttonStates(), connectedState());
    EXPECT_EQ(lookups.size(), 1) << "the name was looked up " << lookups.size() << " times";
}

} // namespace
} // namespace korvane
