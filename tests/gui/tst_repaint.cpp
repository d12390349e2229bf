// What a click changed reaches the screen once the click is over: a button's handler ends by
// discarding the input queued while it blocked the window, and the window is painted by the
// ordinary event loop afterwards, not inside the click and never left unpainted. On the real
// stack (Qt -> ODBC -> FreeTDS -> devserver over loopback), the window offscreen.
#include "LiveServerFixture.h"

#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// Counts the paints a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

class Repaint : public LiveServerFixture {
  protected:
    // Clicks the button and returns {paints of the grid during the click, after it}.
    std::pair<int, int> gridPaintsAround(const QString& button) {
        QWidget* grid = find<QTableView>(u"DBGrid1"_s)->viewport();
        PaintCounter counter(grid);
        click(button);
        const int during = counter.paints;
        // The ordinary loop paints what changed; a repaint request lost on the way would leave
        // the grid showing the old rows however long it runs.
        (void)QTest::qWaitFor([&] { return counter.paints > during; }, 5000);
        return {during, counter.paints - during};
    }
};

TEST_F(Repaint, EachClickThatChangesTheListIsPaintedAfterItNotInsideIt) {
    startServer();
    type(u"edtServerName"_s, server->dataSource());
    type(u"edtUserName"_s, u"tester"_s);
    type(u"edtPassword"_s, QString());

    struct Step {
        const char* label;
        QString button;
        std::function<void()> before;
    };
    const QString dir = createFiles(u"Alpha"_s, u"alpha"_s);
    const std::vector<Step> steps = {
        {"connect", u"Button1"_s, [] {}},
        {"attach", u"Button3"_s, [&] { fillAttachFields(dir + u"/Alpha.mdf"_s, u"Alpha"_s, QString()); }},
        {"detach", u"Button4"_s, [&] { selectRow(u"Alpha"_s); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.before();
        QTest::qWait(20); // whatever the step's own typing asked to paint is painted first
        const auto [during, after] = gridPaintsAround(step.button);
        ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_EQ(during, 0) << "the grid was painted inside the click";
        EXPECT_GE(after, 1) << "the grid was not painted after the click";
    }
    EXPECT_FALSE(names().contains(u"Alpha"_s));
}

// A window with an event loop of its own that opens while a click's queued input is being
// discarded (here from a timer that falls due then) paints as usual: only the click's own
// window waits for the ordinary loop.
TEST_F(Repaint, AWindowOpenedWhileQueuedInputIsDiscardedStillPaints) {
    startServer();
    connectToServer();
    const QString dir = createFiles(u"Alpha"_s, u"alpha"_s);
    fillAttachFields(dir + u"/Alpha.mdf"_s, u"Alpha"_s, QString());
    int dialogPaints = -1;
    // Armed while the attach's handler runs (the new row reaches the grid), so the timer
    // falls due in the pass that discards the input queued meanwhile.
    QMetaObject::Connection armed;
    armed = QObject::connect(form().DBGrid1->model(), &QAbstractItemModel::rowsInserted, &form(), [&] {
        QObject::disconnect(armed);
        QTimer::singleShot(0, &form(), [&] {
            QDialog dialog(&form());
            PaintCounter counter(&dialog);
            // Shown (painted), then changed once while open: painted again. Closed once both
            // paints came, or after five seconds without them.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &dialog, [&, started = QDeadlineTimer(5000)] {
                if (counter.paints == 1 && !dialog.property("changed").toBool()) {
                    dialog.setProperty("changed", true);
                    dialog.update();
                }
                if (counter.paints >= 2 || started.hasExpired())
                    dialog.accept();
            });
            poll.start(20);
            dialog.exec();
            dialogPaints = counter.paints;
        });
    });
    click(u"Button3"_s);
    EXPECT_GE(dialogPaints, 0) << "the window did not open during the click";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogPaints >= 0; }, 5000)) << "the window never opened";
    EXPECT_GE(dialogPaints, 2) << "the window was not painted when shown and when changed";
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
}

} // namespace
} // namespace korvane
