// A server given by a name whose name server never answers: the connect fails at the
// 3-second connect time-out, not after the resolver's own waits (5 seconds a try, twice).
// Runs under with_silent_name_server.sh, which gives this process a resolv.conf naming
// 127.0.0.9; the test keeps that address's port 53 silent.
#include "FormFixture.h"
#include "TierSkip.h"

#include <QElapsedTimer>
#include <QHostAddress>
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

} // namespace
} // namespace korvane
