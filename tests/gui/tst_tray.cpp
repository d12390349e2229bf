// The tray icon offscreen: how clicks are told apart, what each activation does to the hidden
// window and the presets menu, a preset run from the icon's menu, and the icon, version and
// desktop entry the program ships with, and minimise to the tray and back.
#include "FormFixture.h"
#include "RowLabel.h"
#include "app/Application.h"
#include "app/ApplicationEvents.h"
#include "app/DesktopSession.h"
#include "app/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;
using Reason = QSystemTrayIcon::ActivationReason;

// ---- telling double clicks from single ones (the clock is given) ----

struct Click {
    Reason reason;
    qint64 atMs;
    bool rightHeld = false;
};

struct ClickCase {
    const char* label;
    std::vector<Click> clicks;
    std::vector<TrayAction> actions; // one per click
};
std::ostream& operator<<(std::ostream& os, const ClickCase& c) {
    return os << c.label;
}

constexpr int kInterval = 400;

const ClickCase kClickCases[] = {
    {"left single click does nothing", {{Reason::Trigger, 0}}, {TrayAction::None}},
    {"left double click as Qt's X11 icon reports it: a trigger, then DoubleClick",
     {{Reason::Trigger, 0}, {Reason::DoubleClick, 120}},
     {TrayAction::None, TrayAction::DoubleClick}},
    {"two triggers, then Qt's own DoubleClick: one double click, not two",
     {{Reason::Trigger, 0}, {Reason::Trigger, 120}, {Reason::DoubleClick, 120}},
     {TrayAction::None, TrayAction::DoubleClick, TrayAction::None}},
    {"two activations of the D-Bus tray within the interval",
     {{Reason::Trigger, 0}, {Reason::Trigger, kInterval - 1}},
     {TrayAction::None, TrayAction::DoubleClick}},
    {"two activations further apart than the interval do nothing",
     {{Reason::Trigger, 0}, {Reason::Trigger, kInterval}},
     {TrayAction::None, TrayAction::None}},
    {"a third quick activation starts a new pair",
     {{Reason::Trigger, 0}, {Reason::Trigger, 100}, {Reason::Trigger, 200}},
     {TrayAction::None, TrayAction::DoubleClick, TrayAction::None}},
    {"a DoubleClick long after a pair is a double click of its own",
     {{Reason::Trigger, 0}, {Reason::Trigger, 100}, {Reason::DoubleClick, 100 + kInterval}},
     {TrayAction::None, TrayAction::DoubleClick, TrayAction::DoubleClick}},
    {"a trigger then a middle click is no double click",
     {{Reason::Trigger, 0}, {Reason::MiddleClick, 100}},
     {TrayAction::None, TrayAction::None}},
    {"right click reported on release opens the menu at once",
     {{Reason::Context, 0}},
     {TrayAction::OpenMenu}},
    {"right click reported on press waits for the release",
     {{Reason::Context, 0, true}},
     {TrayAction::AwaitRelease}},
    {"right double click",
     {{Reason::Context, 0, true}, {Reason::Context, 150, true}},
     {TrayAction::AwaitRelease, TrayAction::DoubleClick}},
    {"two right clicks further apart than the interval are two menus",
     {{Reason::Context, 0}, {Reason::Context, kInterval}},
     {TrayAction::OpenMenu, TrayAction::OpenMenu}},
    {"middle single click does nothing", {{Reason::MiddleClick, 0}}, {TrayAction::None}},
    {"middle double click",
     {{Reason::MiddleClick, 0}, {Reason::MiddleClick, 150}},
     {TrayAction::None, TrayAction::DoubleClick}},
    {"a third quick middle click starts a new pair",
     {{Reason::MiddleClick, 0}, {Reason::MiddleClick, 100}, {Reason::MiddleClick, 200}},
     {TrayAction::None, TrayAction::DoubleClick, TrayAction::None}},
    {"right then middle is no double click",
     {{Reason::Context, 0}, {Reason::MiddleClick, 100}},
     {TrayAction::OpenMenu, TrayAction::None}},
    {"middle then right is no double click",
     {{Reason::MiddleClick, 0}, {Reason::Context, 100}},
     {TrayAction::None, TrayAction::OpenMenu}},
    {"left click between two right clicks breaks the pair",
     {{Reason::Context, 0}, {Reason::Trigger, 50}, {Reason::Context, 100}},
     {TrayAction::OpenMenu, TrayAction::None, TrayAction::OpenMenu}},
    {"unknown activation does nothing", {{Reason::Unknown, 0}}, {TrayAction::None}},
    {"a time before the last one (a wrapped clock) is no double click",
     {{Reason::Trigger, 4'294'967'200}, {Reason::Trigger, 100}},
     {TrayAction::None, TrayAction::None}},
};

class TrayClickTiming : public ::testing::TestWithParam<ClickCase> {};

TEST_P(TrayClickTiming, ClassifiesEachActivation) {
    TrayClicks clicks(kInterval);
    std::vector<TrayAction> actions;
    for (const Click& c : GetParam().clicks)
        actions.push_back(clicks.classify(c.reason, c.atMs, c.rightHeld));
    EXPECT_EQ(actions, GetParam().actions);
}

INSTANTIATE_TEST_SUITE_P(Rows, TrayClickTiming, ::testing::ValuesIn(kClickCases));

// ---- activations on the live window, hidden in the tray ----

class TrayFixture : public FormFixture {
  protected:
    void SetUp() override {
        FormFixture::SetUp();
        tray = qobject_cast<TrayIcon*>(find<QSystemTrayIcon>(u"TrayIcon1"_s));
        ASSERT_NE(tray, nullptr);
        menu = find<QMenu>(u"PopupMenu1"_s);
        tray->setClock([this] { return nowMs; });
    }

    void TearDown() override {
        if (menu)
            menu->hide();
        FormFixture::TearDown();
    }

    void minimiseToTray() {
        form().showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form().isVisible(); }));
    }

    // The menu opens from a queued call; one pass of the event loop runs it.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    TrayIcon* tray = nullptr;
    QMenu* menu = nullptr;
    qint64 nowMs = 10'000;
};

struct ActivationCase {
    const char* label;
    std::vector<Reason> reasons; // 100 ms apart, no button held
    bool windowShown;
    bool menuOpen;
};
std::ostream& operator<<(std::ostream& os, const ActivationCase& c) {
    return os << c.label;
}

const ActivationCase kActivationCases[] = {
    {"single left click", {Reason::Trigger}, false, false},
    {"left double click", {Reason::Trigger, Reason::DoubleClick}, true, false},
    {"single middle click", {Reason::MiddleClick}, false, false},
    {"middle double click", {Reason::MiddleClick, Reason::MiddleClick}, true, false},
    {"right click", {Reason::Context}, false, true},
    {"right double click", {Reason::Context, Reason::Context}, true, false},
    {"unknown activation", {Reason::Unknown}, false, false},
    {"two activations (the D-Bus tray's left double click)", {Reason::Trigger, Reason::Trigger}, true, false},
    {"two activations, then Qt's DoubleClick",
     {Reason::Trigger, Reason::Trigger, Reason::DoubleClick},
     true,
     false},
    {"two secondary activations (the D-Bus tray's middle button)",
     {Reason::MiddleClick, Reason::MiddleClick},
     true,
     false},
};

class TrayActivation : public TrayFixture, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(TrayActivation, FromTheHiddenWindow) {
    const ActivationCase& c = GetParam();
    find<QLineEdit>(u"edtDatabaseFile"_s)->setText(u"/srv/data/Sales.mdf"_s);
    minimiseToTray();
    QCursor::setPos(300, 200);

    for (Reason reason : c.reasons) {
        emit tray->activated(reason);
        nowMs += 100;
    }
    settle();

    EXPECT_EQ(form().isVisible(), c.windowShown);
    EXPECT_EQ(bool(form().windowState() & Qt::WindowMinimized), !c.windowShown);
    EXPECT_EQ(menu->isVisible(), c.menuOpen);
    if (c.menuOpen) {
        EXPECT_EQ(menu->pos(), QPoint(300, 200)) << "the menu opens at the cursor";
    }
    EXPECT_EQ(find<QLineEdit>(u"edtDatabaseFile"_s)->text(), u"/srv/data/Sales.mdf"_s);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, TrayActivation, ::testing::ValuesIn(kActivationCases));

TEST_F(TrayFixture, RightClickReportedOnThePressOpensTheMenuOnTheRelease) {
    // Another window holds the pointer and is active, as the tray's own window would.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    QTest::mousePress(&other, Qt::RightButton, {}, {50, 50});
    ASSERT_TRUE(QGuiApplication::mouseButtons().testFlag(Qt::RightButton));
    emit tray->activated(Reason::Context);
    settle();
    EXPECT_FALSE(menu->isVisible()) << "opened on the press";

    QTest::mouseRelease(&other, Qt::RightButton, {}, {50, 50});
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    // Brought forward before the menu opened.
    EXPECT_EQ(QApplication::activeWindow(), &form());
    EXPECT_TRUE(form().isVisible());
}

TEST_F(TrayFixture, SecondPressOfARightDoubleClickClosesTheMenuAndRestores) {
    minimiseToTray();
    emit tray->activated(Reason::Context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    nowMs += 150;
    emit tray->activated(Reason::Context);
    settle();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
}

TEST_F(TrayFixture, PresetFromTheIconMenuRunsWithTheWindowHiddenAndReportsItsError) {
    // No connection yet: the preset's lookup fails and goes to the error report, while the
    // window stays in the tray.
    find<QLineEdit>(u"edtDatabaseName"_s)->setText(u"Sales"_s);
    minimiseToTray();
    emit tray->activated(Reason::Context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));

    QAction* n1 = find<QAction>(u"N1"_s);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(n1).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }));

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].title, u"Korvane"_s);
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(find<QLineEdit>(u"edtDatabaseName"_s)->text(), u"Sales"_s);
}

TEST_F(TrayFixture, TwoActivationsThenQtsDoubleClickRestoreOnce) {
    minimiseToTray();
    QSignalSpy restores(tray, &TrayIcon::dblClick);
    for (Reason reason : {Reason::Trigger, Reason::Trigger, Reason::DoubleClick}) {
        emit tray->activated(reason);
        nowMs += 50;
    }
    EXPECT_EQ(restores.count(), 1);
    EXPECT_TRUE(form().isVisible());
}

// The window manager reports the hidden (withdrawn) window as no longer minimised, as an X11
// window manager does once WM_STATE goes; hidden in the tray, the window stays minimised. The
// report is delivered the way the platform delivers it, after the window's state changed.
TEST_F(TrayFixture, TheWindowManagerSettingTheHiddenWindowNormalLeavesItHiddenAndMinimised) {
    minimiseToTray();
    QWindow* handle = form().windowHandle();
    ASSERT_NE(handle, nullptr);
    handle->setWindowStates(Qt::WindowNoState);
    QWindowStateChangeEvent reported(Qt::WindowMinimized);
    QCoreApplication::sendEvent(handle, &reported);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(form().windowState() & Qt::WindowMinimized);
    // And a restore from the icon still brings it back.
    emit tray->activated(Reason::DoubleClick);
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
}

// ---- with no tray, and with a tray that comes or goes ----

TEST_F(TrayFixture, WithNoTrayMinimisingNeverHidesTheWindow) {
    tray->overrideAvailability(false);
    QSignalSpy minimised(find<ApplicationEvents>(u"ApplicationEvents1"_s), &ApplicationEvents::minimize);
    form().showMinimized();
    ASSERT_TRUE(minimised.wait());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form().isVisible()) << "hidden with no tray to come back from";
    EXPECT_TRUE(form().windowState() & Qt::WindowMinimized);

    // A tray appears: from then on minimising hides into it.
    form().setWindowState(Qt::WindowNoState);
    tray->overrideAvailability(true);
    minimiseToTray();
    EXPECT_TRUE(form().windowState() & Qt::WindowMinimized);
}

TEST_F(TrayFixture, TheTrayGoingAwayWhileHiddenShowsTheWindow) {
    find<QLineEdit>(u"edtDatabaseFile"_s)->setText(u"/srv/data/Sales.mdf"_s);
    minimiseToTray();
    tray->overrideAvailability(false);
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
    EXPECT_EQ(find<QLineEdit>(u"edtDatabaseFile"_s)->text(), u"/srv/data/Sales.mdf"_s);
    // Going away while shown changes nothing.
    tray->overrideAvailability(true);
    tray->overrideAvailability(false);
    EXPECT_TRUE(form().isVisible());
}

// A window manager may iconify the window it maps for a restore (it read an Iconic initial
// state): before the window was ever exposed that is the map gone wrong, and the window is
// asked back rather than hidden into the tray; once on the screen, a minimise hides it.
TEST_F(TrayFixture, AnIconifyBeforeTheRestoredWindowIsExposedBringsItBack) {
    auto* events = find<ApplicationEvents>(u"ApplicationEvents1"_s);
    // The window manager's iconify as the platform reports it: the window's state changes,
    // nothing is asked of the platform.
    const auto iconifiedByTheWindowManager = [&] {
        form().overrideWindowState(form().windowState() | Qt::WindowMinimized);
    };
    minimiseToTray();
    QSignalSpy minimised(events, &ApplicationEvents::minimize);
    emit tray->activated(Reason::DoubleClick);
    ASSERT_TRUE(form().isVisible());
    ASSERT_FALSE(form().windowHandle()->isExposed());
    iconifiedByTheWindowManager();
    settle();
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
    EXPECT_EQ(minimised.count(), 0);

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form()));

    // Once on the screen, the user's minimise hides the window.
    iconifiedByTheWindowManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form().isVisible(); }));
    EXPECT_EQ(minimised.count(), 1);
}

TEST_F(TrayFixture, ARestoreFromTheIconPutsAnOpenBoxOnTop) {
    minimiseToTray();
    // A real modal box (not the recorder): open while the window is hidden.
    QMessageBox box(QMessageBox::Critical, u"Korvane"_s, u"left open"_s, QMessageBox::Ok);
    bool boxOnTopAfterRestore = false;
    QTimer::singleShot(0, &box, [&] {
        (void)QTest::qWaitForWindowExposed(&box);
        box.showMinimized();
        emit tray->activated(Reason::Trigger);
        nowMs += 50;
        emit tray->activated(Reason::Trigger);
        boxOnTopAfterRestore = form().isVisible() && box.isVisible() &&
                               !(box.windowState() & Qt::WindowMinimized) &&
                               QApplication::activeModalWidget() == &box;
        box.accept();
    });
    box.exec();
    EXPECT_TRUE(boxOnTopAfterRestore);
    EXPECT_TRUE(form().isVisible());
}

// ---- the platform on a Wayland session ----

struct PlatformCase {
    const char* label;
    const char* qpaPlatform;
    const char* waylandDisplay;
    const char* x11Display;
    std::optional<QString> expected;
};
std::ostream& operator<<(std::ostream& os, const PlatformCase& c) {
    return os << c.label;
}

class PlatformChoice : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformChoice, PrefersXWaylandUnlessTheUserChose) {
    const PlatformCase& c = GetParam();
    EXPECT_EQ(preferredPlatform(QString::fromUtf8(c.qpaPlatform), QString::fromUtf8(c.waylandDisplay),
                                QString::fromUtf8(c.x11Display)),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlatformChoice,
    ::testing::Values(PlatformCase{"wayland_with_xwayland", "", "wayland-0", ":0", u"xcb"_s},
                      PlatformCase{"wayland_only", "", "wayland-0", "", std::nullopt},
                      PlatformCase{"x11_only", "", "", ":0", std::nullopt},
                      PlatformCase{"user_chose_wayland", "wayland", "wayland-0", ":0", std::nullopt},
                      PlatformCase{"user_chose_xcb", "xcb", "wayland-0", ":0", std::nullopt},
                      PlatformCase{"nothing", "", "", "", std::nullopt}),
    test::RowLabel());

// ---- what the program ships with: icon images, version, desktop entry ----

TEST(TrayResources, IconFileHoldsTheFourImages) {
    QFile ico(u":/korvane/korvane.ico"_s);
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
    const QByteArray bytes = ico.readAll();
    // ICONDIR: reserved, type 1 (icon), count; then one 16-byte ICONDIRENTRY per image
    // (width, height, colours, reserved, planes, bits per pixel, size, offset).
    auto u16 = [&](int at) { return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8); };
    ASSERT_GE(bytes.size(), 6);
    EXPECT_EQ(u16(2), 1);
    const int count = u16(4);
    ASSERT_GE(bytes.size(), 6 + 16 * count);
    std::set<std::tuple<int, int, int>> images;
    for (int i = 0; i < count; ++i) {
        const int at = 6 + 16 * i;
        images.insert({quint8(bytes[at]), quint8(bytes[at + 1]), u16(at + 6)});
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(images,
              (std::set<std::tuple<int, int, int>>{{32, 32, 8}, {32, 32, 32}, {16, 16, 8}, {16, 16, 32}}));
    // The window and the tray use the same picture at both sizes.
    EXPECT_EQ(builtInApplicationIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
}

TEST(TrayResources, VersionIsOneZeroZeroZeroEverywhere) {
    EXPECT_EQ(QCoreApplication::applicationVersion(), u"1.0.0.0"_s);

    QFile desktop(QStringLiteral(KORVANE_RESOURCES_DIR "/korvane.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList versions;
    QString name, icon, exec;
    while (!desktop.atEnd()) {
        const QString line = QString::fromUtf8(desktop.readLine()).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key.contains(u"version"_s, Qt::CaseInsensitive))
            versions << value;
        if (key == u"Name"_s)
            name = value;
        if (key == u"Icon"_s)
            icon = value;
        if (key == u"Exec"_s)
            exec = value;
    }
    EXPECT_EQ(versions, QStringList{u"1.0.0.0"_s}) << "one version text, the program's";
    EXPECT_EQ(name, u"Korvane"_s);
    EXPECT_EQ(icon, u"korvane"_s);
    EXPECT_EQ(exec, u"korvane"_s);
}

// ---- minimise to the tray and back ----

TEST_F(FormFixture, MinimisingHidesTheWindowAndTheTrayDoubleClickBringsItBack) {
    find<QLineEdit>(u"edtDatabaseName"_s)->setText(u"Sales"_s);
    auto* events = find<ApplicationEvents>(u"ApplicationEvents1"_s);
    QSignalSpy minimised(events, &ApplicationEvents::minimize);

    form().showMinimized();
    ASSERT_TRUE(minimised.wait());
    EXPECT_EQ(minimised.count(), 1);
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(form().windowState() & Qt::WindowMinimized);

    auto* tray = find<QSystemTrayIcon>(u"TrayIcon1"_s);
    emit tray->activated(QSystemTrayIcon::Trigger); // a single click does nothing
    EXPECT_FALSE(form().isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form().isVisible());
    EXPECT_FALSE(form().windowState() & Qt::WindowMinimized);
    QTest::qWait(0);
    EXPECT_EQ(minimised.count(), 1); // restoring is no minimise
    EXPECT_EQ(find<QLineEdit>(u"edtDatabaseName"_s)->text(), u"Sales"_s);

    // Double-clicking while shown leaves it shown.
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form().isVisible());
    EXPECT_TRUE(boxes.empty());
}

} // namespace
} // namespace korvane
