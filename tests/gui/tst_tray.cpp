// The tray icon offscreen: how clicks are told apart, what each activation does to the hidden
// window and the presets menu, a preset run from the icon's menu, and the icon, version and
// desktop entry the program ships with.
#include "Application.h"
#include "FormFixture.h"
#include "TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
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
    {"left double click as Qt reports it: two triggers, then DoubleClick",
     {{Reason::Trigger, 0}, {Reason::Trigger, 120}, {Reason::DoubleClick, 120}},
     {TrayAction::None, TrayAction::None, TrayAction::DoubleClick}},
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
    EXPECT_EQ(applicationIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));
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
    EXPECT_EQ(name, applicationTitle());
    EXPECT_EQ(icon, u"korvane"_s);
    EXPECT_EQ(exec, u"korvane"_s);
}

} // namespace
} // namespace korvane
