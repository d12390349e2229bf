// The tray on a real X display with a real tray host (trayer) and window manager (openbox):
// the icon docks, a real double click on it brings the hidden window back with its
// connection and fields, minimising hides the window from the window manager's list, the
// right button opens the presets menu and a preset runs while the window stays hidden, and
// the icon docks again when the tray host restarts, and a box left open does not stop the icon
// from bringing the window back. The last test runs the program itself.
// Screenshots are kept under the build folder's artifacts/.
#include "DevServerProcess.h"
#include "E2e.h"
#include "RowLabel.h"
#include "TierSkip.h"
#include "app/ApplicationEvents.h"
#include "app/Dialogs.h"
#include "app/TrayIcon.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace korvane::e2e {
namespace {

using namespace Qt::StringLiterals;
using test::DevServerLogin;
using test::DevServerOptions;
using test::DevServerProcess;

// The icon's own window: Qt's X11 tray icon is a small top-level widget of its own, which
// the tray host reparents into its panel.
QWidget* trayIconWidget() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
            return w;
    return nullptr;
}

class TrayOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!session().hasDisplay())
            KORVANE_SKIP_TIER() << "no X display: " << session().whyNot();
        if (!session().hasTrayHost())
            KORVANE_SKIP_TIER() << "no system tray host can run here (Debian package trayer)";
        if (!eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            KORVANE_SKIP_TIER() << "trayer started but never took the system tray selection";

        // Every box is a real window here; one nobody expects is closed and fails the test.
        boxWatch.setInterval(50);
        QObject::connect(&boxWatch, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (onBox)
                onBox(box);
            else
                unexpectedBoxes << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        boxWatch.start();

        // A window shown while the window manager is still starting may be taken over
        // half-way; wait for it first.
        if (session().hasWindowManager()) {
            ASSERT_TRUE(eventually([] { return windowManagerRunning(); }))
                << session().windowManager() << " started but never announced itself";
        }
        form = std::make_unique<TForm1>();
        form->show();
        // Under heavy load openbox now and then leaves a window mapped in the same moment as
        // the tray host docks its icon unmanaged and unmapped (no WM_STATE, not listed); no
        // client can map it then but by asking again. One more request, noted in the output.
        if (!QTest::qWaitForWindowExposed(form.get(), 10'000)) {
            std::cout << "note: the window manager did not map the window; showing it again (" << describe()
                      << ")" << std::endl;
            form->hide();
            form->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 30'000))
            << describe() << (screenshot(u"not-exposed"_s), "");
        tray = qobject_cast<TrayIcon*>(form->TrayIcon1);
        ASSERT_NE(tray, nullptr);
        ASSERT_TRUE(eventually([&] {
            return iconWindow() != 0 && embeddedInTrayHost(iconWindow()) &&
                   mapState(iconWindow()) == u"IsViewable"_s;
        })) << "the icon never docked in the tray host";
    }

    void TearDown() override {
        if (form)
            form->PopupMenu1->hide();
        form.reset();
        boxWatch.stop();
        EXPECT_TRUE(unexpectedBoxes.isEmpty()) << unexpectedBoxes.join(u" | "_s).toStdString();
    }

    WId iconWindow() {
        QWidget* w = trayIconWidget();
        return w ? w->winId() : 0;
    }
    WId window() { return form->winId(); }

    // The window as Qt and as the X server and window manager see it, for failure messages.
    std::string describe() {
        return "Qt: " + std::string(form->isVisible() ? "visible" : "hidden") +
               ((form->windowState() & Qt::WindowMinimized) ? ", minimised" : ", not minimised") +
               "; X: " + mapState(window()).toStdString() +
               (managedWindows().contains(window()) ? ", listed by the window manager" : ", not listed");
    }

    bool hiddenInTray() {
        return !form->isVisible() && (form->windowState() & Qt::WindowMinimized) &&
               mapState(window()) == u"IsUnMapped"_s && !managedWindows().contains(window());
    }
    // Exposed as Qt sees it too: Qt has then handled the map, and sent what it sends on it
    // (a deferred activation), before the test sends the user's next request.
    bool shownNormal() {
        return form->isVisible() && !(form->windowState() & Qt::WindowMinimized) &&
               form->windowHandle()->isExposed() && mapState(window()) == u"IsViewable"_s &&
               (!session().hasWindowManager() || managedWindows().contains(window()));
    }

    // The user's mouse on the icon: a real pointer move and real button events.
    // False when xdotool could not send them.
    [[nodiscard]] bool clickIcon(int button, int times) {
        return xdotool({u"mousemove"_s, u"--window"_s, QString::number(iconWindow()), u"8"_s, u"8"_s,
                        u"click"_s, u"--repeat"_s, QString::number(times), u"--delay"_s, u"120"_s,
                        QString::number(button)});
    }

    // Minimising as the window manager does it (the title bar's button, the window menu):
    // the iconify request of the ICCCM.
    [[nodiscard]] bool minimiseThroughTheWindowManager() {
        return xdotool({u"windowminimize"_s, QString::number(window())});
    }

    std::unique_ptr<TForm1> form;
    TrayIcon* tray = nullptr;
    QTimer boxWatch;
    std::function<void(QMessageBox*)> onBox;
    QStringList unexpectedBoxes;
};

TEST_F(TrayOnX, IconDocksInTheTrayHostWithTheTitleAsTooltip) {
    EXPECT_TRUE(tray->isSystemTrayAvailable());
    EXPECT_EQ(tray->toolTip(), u"Korvane"_s);
    EXPECT_EQ(mapState(iconWindow()), u"IsViewable"_s);
    screenshot(u"tray-docked"_s);
}

// ---- minimise, then a real double click on the icon, with each button ----

struct RestoreCase {
    const char* label;
    bool throughWindowManager; // else showMinimized() from code
    int button;                // X button: 1 left, 2 middle, 3 right
};
std::ostream& operator<<(std::ostream& os, const RestoreCase& c) {
    return os << c.label;
}

class TrayRestore : public TrayOnX, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(TrayRestore, MinimiseHidesAndADoubleClickOnTheIconRestoresConnectionAndFields) {
    const RestoreCase& c = GetParam();
    if (c.throughWindowManager && !session().hasWindowManager())
        KORVANE_SKIP_TIER() << session().whyNoWindowManager() << ", none to minimise through";
    if (!DevServerProcess::available())
        KORVANE_SKIP_TIER() << "korvane-devserver was not built";

    DevServerOptions options;
    options.logins = {DevServerLogin{u"demo"_s, std::nullopt}};
    DevServerProcess server(options);
    server.start();
    form->edtServerName->setText(server.dataSource());
    form->edtUserName->setText(u"demo"_s);
    form->edtDatabaseFile->setText(u"/srv/data/Sales.mdf"_s);
    form->edtLogFile->setText(u"/srv/data/Sales_log.ldf"_s);
    form->edtDatabaseName->setText(u"Sales"_s);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->ADOConnection1->connected());
    if (session().hasWindowManager()) {
        ASSERT_TRUE(eventually([&] { return managedWindows().contains(window()); }));
    }

    if (c.throughWindowManager)
        ASSERT_TRUE(minimiseThroughTheWindowManager());
    else
        form->showMinimized();
    ASSERT_TRUE(eventually([&] { return hiddenInTray(); })) << describe();
    EXPECT_EQ(mapState(iconWindow()), u"IsViewable"_s);
    screenshot(u"tray-hidden-%1"_s.arg(c.button));

    ASSERT_TRUE(clickIcon(c.button, 2));
    ASSERT_TRUE(eventually([&] { return shownNormal(); })) << describe();
    // A right double click does not leave the presets menu open.
    EXPECT_TRUE(eventually([&] { return !form->PopupMenu1->isVisible(); }));
    EXPECT_TRUE(form->ADOConnection1->connected());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(form->edtServerName->text(), server.dataSource());
    EXPECT_EQ(form->edtUserName->text(), u"demo"_s);
    EXPECT_EQ(form->edtDatabaseFile->text(), u"/srv/data/Sales.mdf"_s);
    EXPECT_EQ(form->edtLogFile->text(), u"/srv/data/Sales_log.ldf"_s);
    EXPECT_EQ(form->edtDatabaseName->text(), u"Sales"_s);
    screenshot(u"tray-restored-%1"_s.arg(c.button));

    // A second double click on the shown window leaves it shown.
    QSignalSpy doubleClicks(tray, &TrayIcon::dblClick);
    ASSERT_TRUE(clickIcon(1, 2));
    ASSERT_TRUE(eventually([&] { return doubleClicks.count() >= 1; })) << "the double click never arrived";
    EXPECT_TRUE(shownNormal()) << describe();
}

INSTANTIATE_TEST_SUITE_P(Buttons, TrayRestore,
                         ::testing::Values(RestoreCase{"Left_WindowManager", true, 1},
                                           RestoreCase{"Middle_Code", false, 2},
                                           RestoreCase{"Right_WindowManager", true, 3}),
                         test::RowLabel());

// ---- many rounds: minimise through the window manager, double click, shown and staying ----

// The window's WM_HINTS initial state as xprop reads it ("Normal", "Iconic"; "" when unset).
QString initialState(WId w) {
    static const QRegularExpression re(u"Initial state is (\\w+) State"_s);
    const auto m = re.match(tool(u"xprop"_s, {u"-id"_s, hex(w), u"WM_HINTS"_s}));
    return m.hasMatch() ? m.captured(1) : QString();
}

class TrayRounds : public TrayOnX, public ::testing::WithParamInterface<RestoreCase> {};

// A restore that maps the window while it still says minimised comes back only now and then:
// the window manager may honour the Iconic initial state and iconify the window again, which
// hides it back into the tray. Twenty rounds in a row, minimised by the window manager and by
// the program in turn, must all come back, and stay.
TEST_P(TrayRounds, EveryDoubleClickOfTwentyBringsTheWindowBackAndItStays) {
    const RestoreCase& c = GetParam();
    if (!session().hasWindowManager())
        KORVANE_SKIP_TIER() << session().whyNoWindowManager() << ", none to minimise through";
    constexpr int kRounds = 20;
    QSignalSpy minimised(form->ApplicationEvents1, &ApplicationEvents::minimize);
    QSignalSpy doubleClicks(tray, &TrayIcon::dblClick);
    ASSERT_TRUE(eventually([&] { return shownNormal(); })) << describe();
    int restored = 0;
    int extra = 0; // minimises that came with a failed round
    for (int round = 1; round <= kRounds; ++round) {
        // The user's minimise is the only one: a restore turned back into a minimise would
        // count here.
        ASSERT_EQ(minimised.count(), round - 1 + extra)
            << "round " << round << ": minimised again after the restore (" << describe() << ")";
        // Every other round the program's own minimise, which leaves an Iconic initial
        // state in the window's hints.
        if (round % 2 == 1)
            ASSERT_TRUE(minimiseThroughTheWindowManager());
        else
            form->showMinimized();
        ASSERT_TRUE(eventually([&] { return hiddenInTray(); })) << "round " << round << ": " << describe();
        ASSERT_TRUE(clickIcon(c.button, 2));
        // Back, Normal from the start, and active (the restore brings it forward): only then
        // does the user reach for the title bar again.
        if (!eventually(
                [&] {
                    return shownNormal() && initialState(window()) == u"Normal"_s &&
                           activeWindow() == window();
                },
                10'000)) {
            ADD_FAILURE() << "round " << round << ": not restored (" << describe() << ", initial state "
                          << initialState(window()).toStdString() << ", " << doubleClicks.count()
                          << " double clicks and " << minimised.count() << " minimises so far)";
            screenshot(u"tray-round-failed-%1"_s.arg(c.button));
            // Back to a shown window for the next round, as the program restores it.
            form->ApplicationEvents1->restoreShown();
            ASSERT_TRUE(eventually([&] { return shownNormal(); })) << describe();
            QTest::qWait(300);
            extra = int(minimised.count()) - round;
            continue;
        }
        ++restored;
    }
    // Settled: still shown, and no minimise after the last restore.
    QTest::qWait(300);
    EXPECT_TRUE(shownNormal()) << describe();
    EXPECT_EQ(minimised.count(), kRounds + extra);
    EXPECT_EQ(restored, kRounds) << "restored in " << restored << " of " << kRounds << " rounds";
}

INSTANTIATE_TEST_SUITE_P(Buttons, TrayRounds,
                         ::testing::Values(RestoreCase{"Left", true, 1}, RestoreCase{"Middle", true, 2}),
                         test::RowLabel());

TEST_F(TrayOnX, SingleLeftClickOnTheIconLeavesTheWindowHidden) {
    form->showMinimized();
    ASSERT_TRUE(eventually([&] { return hiddenInTray(); })) << describe();
    QSignalSpy activations(tray, &QSystemTrayIcon::activated);
    ASSERT_TRUE(clickIcon(1, 1));
    // The click arrived (as the single activation it is), and did nothing.
    ASSERT_TRUE(eventually([&] { return activations.count() >= 1; })) << "the click never arrived";
    EXPECT_EQ(activations.count(), 1);
    EXPECT_TRUE(hiddenInTray()) << describe();
    EXPECT_FALSE(form->PopupMenu1->isVisible());
}

TEST_F(TrayOnX, RightClickOpensThePresetsMenuAtTheCursorAndAPresetRunsHidden) {
    form->showMinimized();
    ASSERT_TRUE(eventually([&] { return hiddenInTray(); })) << describe();

    ASSERT_TRUE(clickIcon(3, 1));
    ASSERT_TRUE(eventually([&] { return form->PopupMenu1->isVisible(); }));
    // At the cursor: one of the menu's corners is there (Qt turns the menu up and to the
    // left where it would run off the screen, as it does by the tray in the corner).
    // Qt turns the menu upwards and keeps it on the screen, so the cursor is on its top or
    // bottom edge.
    const QPoint cursor = QCursor::pos();
    const QRect menu = form->PopupMenu1->geometry();
    EXPECT_TRUE(menu.adjusted(-2, -2, 2, 2).contains(cursor) &&
                (std::abs(cursor.y() - menu.top()) <= 2 || std::abs(cursor.y() - menu.bottom() - 1) <= 2))
        << "menu at " << menu.x() << "," << menu.y() << " " << menu.width() << "x" << menu.height()
        << ", cursor at " << cursor.x() << "," << cursor.y();
    EXPECT_TRUE(hiddenInTray()) << describe();
    screenshot(u"tray-menu"_s);

    // No connection yet: the preset's lookup fails and its error box appears, a real
    // window of its own, while the main window stays in the tray.
    QString boxText;
    QString boxMapState;
    bool windowHiddenMeanwhile = false;
    onBox = [&](QMessageBox* box) {
        boxText = box->text();
        boxMapState = eventually([&] { return mapState(box->winId()) == u"IsViewable"_s; }, 10'000)
                          ? u"IsViewable"_s
                          : mapState(box->winId());
        windowHiddenMeanwhile = !form->isVisible();
        // Painted before the picture is taken (the picture only; nothing is asserted on it).
        if (QTest::qWaitForWindowExposed(box, 10'000))
            box->repaint();
        QCoreApplication::processEvents();
        screenshot(u"tray-preset-error"_s);
    };
    const QRect item = form->PopupMenu1->actionGeometry(form->N1);
    const QPoint at = form->PopupMenu1->mapToGlobal(item.center());
    ASSERT_TRUE(
        xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s}));
    ASSERT_TRUE(eventually([&] { return !boxText.isEmpty(); })) << "no box appeared";
    EXPECT_EQ(boxMapState, u"IsViewable"_s);
    EXPECT_TRUE(windowHiddenMeanwhile);
    EXPECT_TRUE(hiddenInTray()) << describe();
}

TEST_F(TrayOnX, IconDocksAgainWhenTheTrayHostRestarts) {
    const WId before = iconWindow();
    session().stopTrayHost();
    ASSERT_TRUE(eventually([&] { return !embeddedInTrayHost(before); }));
    ASSERT_TRUE(session().startTrayHost());
    ASSERT_TRUE(eventually([&] { return iconWindow() != 0 && embeddedInTrayHost(iconWindow()); }))
        << "the icon did not come back to the new tray host";
    screenshot(u"tray-redocked"_s);

    // And it still answers a double click.
    form->showMinimized();
    ASSERT_TRUE(eventually([&] { return hiddenInTray(); })) << describe();
    ASSERT_TRUE(clickIcon(1, 2));
    EXPECT_TRUE(eventually([&] { return shownNormal(); })) << describe();
}

// A box the user has not answered keeps the icon working: minimised with its box open, the
// window comes back from a double click on the icon, with its box on top.
TEST_F(TrayOnX, ABoxOpenWhileMinimisedComesBackOnTopFromTheIcon) {
    if (!session().hasWindowManager())
        KORVANE_SKIP_TIER() << session().whyNoWindowManager() << ", none to minimise through";
    ASSERT_TRUE(eventually([&] { return managedWindows().contains(window()); }));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 10'000));

    bool boxSeen = false, boxOnTop = false;
    std::string whereTheBoxWas;
    onBox = [&](QMessageBox* box) {
        boxSeen = true; // then answered by the fixture
        // The window manager has taken the box (it focuses a new modal box) before the user
        // minimises the window under it, and Qt has handled the box's map: it then asks the
        // window manager to activate the box, which would undo an iconify sent before.
        ASSERT_TRUE(eventually([&] {
            const QList<WId> stack = stackingOrder();
            return box->windowHandle()->isExposed() && mapState(box->winId()) == u"IsViewable"_s &&
                   activeWindow() == box->winId() && stack.indexOf(box->winId()) > stack.indexOf(window());
        }));
        ASSERT_TRUE(minimiseThroughTheWindowManager());
        // The box goes with the window it belongs to.
        ASSERT_TRUE(eventually([&] { return hiddenInTray() && mapState(box->winId()) != u"IsViewable"_s; }))
            << describe() << "; box " << mapState(box->winId()).toStdString();
        ASSERT_TRUE(clickIcon(1, 2));
        boxOnTop = eventually([&] {
            const QList<WId> stack = stackingOrder();
            return shownNormal() && mapState(box->winId()) == u"IsViewable"_s && !stack.isEmpty() &&
                   stack.indexOf(box->winId()) > stack.indexOf(window());
        });
        whereTheBoxWas = describe() + "; box " + mapState(box->winId()).toStdString();
        screenshot(u"tray-box-restored"_s);
    };
    QTimer::singleShot(0, form.get(), [] { ShowMessage(u"a box left open"_s); });
    ASSERT_TRUE(eventually([&] { return boxSeen; })) << "no box appeared";
    EXPECT_TRUE(boxOnTop) << whereTheBoxWas;
}

// ---- the program itself ----

TEST(TrayProgram, TheExecutableDocksHidesAndComesBack) {
    if (!session().hasDisplay())
        KORVANE_SKIP_TIER() << "no X display: " << session().whyNot();
    if (!session().hasTrayHost())
        KORVANE_SKIP_TIER() << "no system tray host can run here (Debian package trayer)";
    if (!session().hasWindowManager())
        KORVANE_SKIP_TIER() << session().whyNoWindowManager() << ", none to minimise through";

    ASSERT_TRUE(eventually([] { return windowManagerRunning(); }));
    QProcess korvane;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    korvane.setProcessEnvironment(env);
    korvane.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    korvane.start(QStringLiteral(KORVANE_EXECUTABLE), {});
    ASSERT_TRUE(korvane.waitForStarted());
    const qint64 pid = korvane.processId();

    WId window = 0;
    ASSERT_TRUE(eventually([&] {
        const QString out = tool(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s,
                                                QString::number(pid), u"--name"_s, u"^Korvane$"_s});
        // The icon's window carries the same name and process; the main window is the one
        // outside the tray.
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const WId w = WId(line.trimmed().toULongLong());
            if (w && !embeddedInTrayHost(w))
                window = w;
        }
        return window != 0;
    })) << "the window did not appear";
    WId icon = 0;
    ASSERT_TRUE(eventually([&] {
        const QList<WId> icons = trayIconWindowsOf(pid);
        icon = icons.isEmpty() ? 0 : icons.first();
        return icon != 0;
    })) << "the program's icon did not dock";
    ASSERT_TRUE(eventually([&] { return managedWindows().contains(window); }));
    screenshot(u"korvane-window-and-tray"_s);

    ASSERT_TRUE(xdotool({u"windowminimize"_s, QString::number(window)}));
    EXPECT_TRUE(eventually([&] {
        return mapState(window) == u"IsUnMapped"_s && !managedWindows().contains(window);
    })) << "still "
        << mapState(window).toStdString();
    screenshot(u"korvane-hidden"_s);

    ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, QString::number(icon), u"8"_s, u"8"_s, u"click"_s,
                         u"--repeat"_s, u"2"_s, u"--delay"_s, u"120"_s, u"1"_s}));
    EXPECT_TRUE(eventually([&] {
        return mapState(window) == u"IsViewable"_s && managedWindows().contains(window);
    })) << "still "
        << mapState(window).toStdString();
    screenshot(u"korvane-restored"_s);

    korvane.terminate();
    if (!korvane.waitForFinished(10'000)) {
        korvane.kill();
        korvane.waitForFinished();
    }
}

} // namespace
} // namespace korvane::e2e
