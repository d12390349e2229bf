// A server that is slow, or stops answering, under the real window on the real stack (Qt ->
// ODBC -> FreeTDS -> devserver over loopback): the window keeps painting while it waits, the
// user can give up, and every call is told within its bound.
#include "LiveServerFixture.h"
#include "app/BusyIndicator.h"
#include "maintenance/Presets.h"

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <ostream>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// What the window does while a click waits for the server, seen from inside the wait: every
// 100 ms a tick asks the window to repaint (as an exposure by the window manager would), and
// the paints it gets are stamped. A frozen window gets none until the call ends.
class WhileWaiting : public QObject {
  public:
    explicit WhileWaiting(QWidget& window) : window_(window) {
        window_.installEventFilter(this);
        QObject::connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
    }
    ~WhileWaiting() override { window_.removeEventFilter(this); }

    // Starts watching; onIndicator runs once, on the first tick that finds the Working line.
    void start(std::function<void()> onIndicator = {}) {
        onIndicator_ = std::move(onIndicator);
        clock.start();
        ticker_.start(100);
    }
    void stop() { ticker_.stop(); }

    QPushButton* cancelButton() const {
        return window_.findChild<QPushButton*>(QLatin1StringView(kIndicatorCancelName));
    }

    QElapsedTimer clock;
    std::vector<qint64> paintsAt; // ms since start
    qint64 indicatorSeenAt = -1;

    // The longest stretch without a paint, from the start to `until`.
    qint64 longestGapUntil(qint64 until) const {
        qint64 last = 0;
        qint64 gap = 0;
        for (qint64 at : paintsAt) {
            gap = std::max(gap, at - last);
            last = at;
        }
        return std::max(gap, until - last);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Paint && clock.isValid())
            paintsAt.push_back(clock.elapsed());
        return false;
    }

  private:
    void tick() {
        window_.update();
        if (indicatorSeenAt < 0 &&
            window_.findChild<QWidget*>(QLatin1StringView(kIndicatorName)) != nullptr) {
            indicatorSeenAt = clock.elapsed();
            if (onIndicator_)
                std::exchange(onIndicator_, {})();
        }
    }

    QWidget& window_;
    QTimer ticker_;
    std::function<void()> onIndicator_;
};

class SlowServer : public LiveServerFixture {};

// The connection's command time-out as shipped, and how long past it a call the server does
// not answer at all may take: the cancel's grace, after which the link is shut down.
constexpr qint64 kCommandTimeOutMs = 30'000;
constexpr qint64 kCancelGraceMs = 3'000;

// The server carries out the detach and then answers nothing more on that link. The click is
// told within the time-out plus the grace (and a loaded machine's margin), as a lost link; the
// window paints throughout, and shows the Working line from half a second on.
TEST_F(SlowServer, ASilentLinkMidDetachIsToldWithinItsBoundWhileTheWindowPaints) {
    startServer({u"--silent-after"_s, u"sp_detach_db"_s});
    connectToServer();
    attachThroughTheWindow(u"Sales"_s);
    ASSERT_EQ(currentName(), u"Sales"_s);

    WhileWaiting watch(form());
    watch.start();
    click(u"Button4"_s);
    const qint64 elapsed = watch.clock.elapsed();
    watch.stop();

    EXPECT_GE(elapsed, kCommandTimeOutMs);
    EXPECT_LT(elapsed, kCommandTimeOutMs + kCancelGraceMs + kLoadedMachineMarginMs);
    EXPECT_EQ(boxes, std::vector{errorReport(u"The connection to the server was lost."_s)});
    EXPECT_EQ(buttonStates(), disconnectedState());
    // Painting all along: no second without a paint (a frozen window has none for 30 s).
    EXPECT_LT(watch.longestGapUntil(elapsed - 200), 1000) << watch.paintsAt.size() << " paints";
    EXPECT_GE(watch.indicatorSeenAt, 400);
    EXPECT_LT(watch.indicatorSeenAt, 500 + kLoadedMachineMarginMs);
    EXPECT_EQ(form().findChild<QWidget*>(QLatin1StringView(kIndicatorName)), nullptr)
        << "the Working line goes with the wait";
}

// The attach first asks the server, in one batch, whether its files are there; the server
// goes silent on that batch. The click is told within the (shortened) command time-out plus
// the cancel's grace, as a lost link, and the window paints while the questions wait.
TEST_F(SlowServer, ASilentLinkDuringTheAttachQuestionsIsToldWithinItsBound) {
    constexpr int kShortCommandTimeOutS = 2;
    startServer({u"--silent-after"_s, u"CHECKPRIMARYFILE"_s});
    connectToServer();
    form().ADOConnection1->setCommandTimeout(kShortCommandTimeOutS);
    const QString dir = createFiles(u"Sales"_s, u"Sales"_s);
    fillAttachFields(dir + u"/Sales.mdf"_s, u"Sales"_s, QString());

    WhileWaiting watch(form());
    watch.start();
    click(u"Button3"_s);
    const qint64 elapsed = watch.clock.elapsed();
    watch.stop();

    EXPECT_GE(elapsed, kShortCommandTimeOutS * 1000);
    EXPECT_LT(elapsed, kShortCommandTimeOutS * 1000 + kCancelGraceMs + kLoadedMachineMarginMs);
    EXPECT_EQ(boxes, std::vector{errorReport(u"The connection to the server was lost."_s)});
    EXPECT_EQ(buttonStates(), disconnectedState());
    EXPECT_LT(watch.longestGapUntil(elapsed - 200), 1000) << watch.paintsAt.size() << " paints";
}

// ---- giving up on a slow call ----

enum class GiveUp { ClickCancel, PressEscape, SpaceOnCancel };

struct GiveUpCase {
    const char* label;
    GiveUp how;
};

std::ostream& operator<<(std::ostream& os, const GiveUpCase& c) {
    return os << c.label;
}

class CancelSlowReread : public SlowServer, public testing::WithParamInterface<GiveUpCase> {};

// Each batch waits 4 s at the server; the re-read is given up as soon as the Working line
// shows. The server answers the cancel at once: the re-read fails with the driver's words for
// a cancelled call, long before the server's 4 s, the list keeps what it showed and the
// connection stays open for the next call.
TEST_P(CancelSlowReread, TheCallEndsAtOnceAndTheConnectionStays) {
    constexpr qint64 kServerDelayMs = 4000;
    startServer({u"--delay-ms"_s, QString::number(kServerDelayMs)});
    connectToServer();
    const QStringList namesBefore = names();

    WhileWaiting watch(form());
    const GiveUp how = GetParam().how;
    watch.start([&] {
        QPushButton* cancel = watch.cancelButton();
        ASSERT_NE(cancel, nullptr);
        EXPECT_TRUE(cancel->hasFocus()) << "the Cancel button takes the keyboard";
        switch (how) {
        case GiveUp::ClickCancel:
            QTest::mouseClick(cancel, Qt::LeftButton);
            break;
        case GiveUp::PressEscape:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        case GiveUp::SpaceOnCancel:
            QTest::keyClick(cancel, Qt::Key_Space);
            break;
        }
    });
    click(u"Button5"_s);
    const qint64 elapsed = watch.clock.elapsed();
    watch.stop();

    ASSERT_GE(watch.indicatorSeenAt, 0) << "the Working line never showed";
    EXPECT_LT(elapsed, watch.indicatorSeenAt + kLoadedMachineMarginMs);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
    EXPECT_TRUE(boxes.front().details.contains(u"SQLSTATE HY008"_s)) << boxes.front().details.toStdString();
    EXPECT_EQ(buttonStates(), connectedState());
    EXPECT_EQ(names(), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelSlowReread,
                         testing::Values(GiveUpCase{"ClickCancel", GiveUp::ClickCancel},
                                         GiveUpCase{"PressEscape", GiveUp::PressEscape},
                                         GiveUpCase{"SpaceOnCancel", GiveUp::SpaceOnCancel}),
                         [](const testing::TestParamInfo<GiveUpCase>& param) { return param.param.label; });

// ---- one action at a time ----

// A preset chosen from the presets' menu (the tray icon's too) while a re-read waits for the
// server is not run inside that wait: it waits its turn and runs once the re-read has ended.
TEST_F(SlowServer, APresetChosenDuringACallWaitsItsTurn) {
    constexpr qint64 kServerDelayMs = 1000;
    startServer({u"--delay-ms"_s, QString::number(kServerDelayMs)});
    connectToServer();
    makePresetFiles(presetCurrent, u"n1"_s);

    WhileWaiting watch(form());
    watch.start([&] { form().N1->trigger(); });
    const qsizetype before = server->batches().size();
    QStringList sentDuringTheReread;
    const QStringList sent = batchesDuring([&] {
        click(u"Button5"_s);
        for (qsizetype i = before; i < server->batches().size(); ++i)
            sentDuringTheReread << server->batches().at(i).text;
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        // The preset's turn: it attaches Tarvo, then reads the list again.
        QTRY_VERIFY_WITH_TIMEOUT(fileNameOf(u"Tarvo"_s).has_value(), 10'000);
    });
    watch.stop();

    ASSERT_GE(watch.indicatorSeenAt, 0) << "the Working line never showed";
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.front(), golden::listQuery) << "the re-read's own batch comes first, alone";
    EXPECT_GT(sent.size(), 1) << "the preset never ran";
    EXPECT_EQ(sentDuringTheReread, QStringList{golden::listQuery})
        << "the preset ran inside the re-read's wait";
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

// ---- a server that stalls after the login ----

// The login is answered, the list query never is: the connect ends within the login time-out
// plus the list query's bound (a short command time-out here, plus the cancel's grace; with a
// time-out this short the driver may give up on the cancel first), as a failed connect, and
// the window is left disconnected.
TEST_F(SlowServer, AStallAfterLoginEndsTheConnectWithinItsBound) {
    constexpr int kShortCommandTimeOutS = 2;
    startServer({u"--stall-after-login"_s});
    form().ADOConnection1->setCommandTimeout(kShortCommandTimeOutS);
    WhileWaiting watch(form());
    watch.start();
    connectAs(server->dataSource(), u"tester"_s, QString());
    const qint64 elapsed = watch.clock.elapsed();
    watch.stop();

    EXPECT_GE(elapsed, kShortCommandTimeOutS * 1000);
    EXPECT_LT(elapsed, 3000 + kShortCommandTimeOutS * 1000 + kCancelGraceMs + kLoadedMachineMarginMs);
    EXPECT_EQ(boxes, std::vector{messageBox(u"Can't connect to server"_s)});
    EXPECT_EQ(buttonStates(), disconnectedState());
    EXPECT_LT(watch.longestGapUntil(elapsed - 200), 1000) << watch.paintsAt.size() << " paints";
}

// ---- one detach per deliberate press ----

enum class Presses { ThreeQuickClicks, EnterTwice, ClickWaitClick, ClickChooseRowClick };

struct PressCase {
    const char* label;
    Presses presses;
    int detaches; // the detach batches the server gets
};

std::ostream& operator<<(std::ostream& os, const PressCase& c) {
    return os << c.label;
}

class DetachPresses : public SlowServer, public testing::WithParamInterface<PressCase> {};

// After a detach, the re-read makes a row current that the user never chose. A press that
// follows within the double-click interval with no row chosen meanwhile (the tail of a triple
// click, a key pressed twice) detaches nothing more; a press after the interval, or after the
// user clicked a row, detaches that row.
TEST_P(DetachPresses, OnlyADeliberatePressDetachesAgain) {
    startServer();
    connectToServer();
    for (const QString& name : {u"Alpha"_s, u"Bravo"_s, u"Charlie"_s})
        attachThroughTheWindow(name);
    selectRow(u"Bravo"_s);
    auto* detach = find<QPushButton>(u"Button4"_s);
    ASSERT_NE(detach, nullptr);

    const QStringList sent = batchesDuring([&] {
        switch (GetParam().presses) {
        case Presses::ThreeQuickClicks:
            for (int i = 0; i < 3; ++i)
                QTest::mouseClick(detach, Qt::LeftButton);
            break;
        case Presses::EnterTwice:
            detach->setFocus();
            QTest::keyClick(detach, Qt::Key_Return);
            QTest::keyClick(detach, Qt::Key_Return);
            break;
        case Presses::ClickWaitClick:
            QTest::mouseClick(detach, Qt::LeftButton);
            QTest::qWait(QApplication::doubleClickInterval() + 100);
            QTest::mouseClick(detach, Qt::LeftButton);
            break;
        case Presses::ClickChooseRowClick: {
            QTest::mouseClick(detach, Qt::LeftButton);
            const qsizetype row = names().indexOf(u"Charlie"_s);
            ASSERT_GE(row, 0);
            QTableView* view = grid();
            const QRect cell = view->visualRect(view->model()->index(static_cast<int>(row), 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseClick(detach, Qt::LeftButton);
            break;
        }
        }
    });
    const QStringList detaches = sent.filter(u"sp_detach_db"_s);
    EXPECT_EQ(detaches.size(), GetParam().detaches) << sent.join(u" | "_s).toStdString();
    EXPECT_EQ(detaches.value(0), u"EXEC sp_detach_db 'Bravo'"_s);
    if (GetParam().presses == Presses::ClickChooseRowClick) {
        EXPECT_EQ(detaches.value(1), u"EXEC sp_detach_db 'Charlie'"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DetachPresses,
                         testing::Values(PressCase{"ThreeQuickClicks", Presses::ThreeQuickClicks, 1},
                                         PressCase{"EnterTwice", Presses::EnterTwice, 1},
                                         PressCase{"ClickWaitClick", Presses::ClickWaitClick, 2},
                                         PressCase{"ClickChooseRowClick", Presses::ClickChooseRowClick, 2}),
                         [](const testing::TestParamInfo<PressCase>& param) { return param.param.label; });

} // namespace
} // namespace korvane
