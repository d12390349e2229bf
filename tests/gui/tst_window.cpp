// The main window as designed: every component's parent, place, size, caption, enabled
// state and focus order read from the live widgets, and the window's own settings.
#include "FormFixture.h"
#include "app/TrayIcon.h"
#include "connection/DataAccess.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

constexpr int Auto = -1; // a label sizes itself to its caption
constexpr int None = -1; // takes no part in the focus order

struct Design {
    const char* name;
    const char* parent;
    int left, top, width, height;
    const char* caption; // nullptr: none to check
    bool enabled;
    int tab;
};

std::ostream& operator<<(std::ostream& os, const Design& d) {
    return os << d.name;
}

// The design of the window, row for row; the Tab order is the reading order (app/Unit1.cpp
// says why it departs from the original design's).
const Design kDesign[] = {
    {"Panel1", "Form1", 0, 0, 785, 57, nullptr, true, 0},
    {"Label1", "Panel1", 16, 16, Auto, Auto, "Server Name:", true, None},
    {"edtServerName", "Panel1", 88, 16, 153, 21, ".", true, 0},
    {"Label2", "Panel1", 256, 16, Auto, Auto, "User Name:", true, None},
    {"edtUserName", "Panel1", 318, 16, 107, 21, "", true, 1},
    {"Label3", "Panel1", 440, 16, Auto, Auto, "Password:", true, None},
    {"edtPassword", "Panel1", 496, 16, 107, 21, "", true, 2},
    {"Button1", "Panel1", 609, 16, 75, 25, "Connect", true, 3},
    {"Button2", "Panel1", 690, 16, 75, 25, "Disconnect", false, 4},
    {"GroupBox1", "Form1", 8, 63, 769, 111, "Attach Database", true, 1},
    {"Label4", "GroupBox1", 16, 32, Auto, Auto, "Database File:", true, None},
    {"edtDatabaseFile", "GroupBox1", 91, 32, 339, 21, "", true, 0},
    {"SpeedButton1", "GroupBox1", 436, 31, 23, 22, "...", true, None},
    {"Label5", "GroupBox1", 477, 32, Auto, Auto, "Database Name:", true, None},
    {"edtDatabaseName", "GroupBox1", 563, 32, 194, 21, "", true, 1},
    {"Label6", "GroupBox1", 16, 72, Auto, Auto, "Log File:", true, None},
    {"edtLogFile", "GroupBox1", 91, 72, 339, 21, "", true, 2},
    {"SpeedButton2", "GroupBox1", 436, 71, 23, 22, "...", true, None},
    {"RzMenuButton1", "GroupBox1", 563, 72, 68, 25, "Select", true, 3},
    {"Button3", "GroupBox1", 682, 72, 75, 25, "Attach", false, 4},
    {"GroupBox2", "Form1", 8, 180, 769, 337, "Detach Database", true, 2},
    {"DBGrid1", "GroupBox2", 16, 24, 741, 265, nullptr, true, 0},
    {"Button4", "GroupBox2", 682, 295, 75, 25, "Detach", false, 2},
    {"Button5", "GroupBox2", 601, 295, 75, 25, "Refresh", false, 1},
    {"Label7", "GroupBox2", 16, 304, Auto, Auto, nullptr, true, None},
};

QString captionOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    return {};
}

class WindowDesign : public FormFixture, public ::testing::WithParamInterface<Design> {};

TEST_P(WindowDesign, ComponentIsWhereTheDesignPutsIt) {
    const Design& d = GetParam();
    auto* w = find<QWidget>(QString::fromLatin1(d.name));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->parentWidget(), nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(d.parent));
    EXPECT_EQ(w->pos(), QPoint(d.left, d.top));
    if (d.width != Auto) {
        EXPECT_EQ(w->size(), QSize(d.width, d.height));
    } else { // sized to the caption: the whole text fits
        EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(captionOf(w)));
    }
    if (d.caption) {
        EXPECT_EQ(captionOf(w), QString::fromLatin1(d.caption));
    }
    EXPECT_EQ(w->isEnabled(), d.enabled);
    EXPECT_TRUE(w->isVisible());
    if (d.tab == None && !qobject_cast<QLabel*>(w)) {
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    }
}

INSTANTIATE_TEST_SUITE_P(Form1, WindowDesign, ::testing::ValuesIn(kDesign),
                         [](const auto& p) { return std::string(p.param.name); });

// Tab walks each parent's controls in their Tab order, the parents in theirs.
TEST_F(FormFixture, TabOrderIsTheReadingOrderWithinEachParent) {
    std::vector<const Design*> parents;
    for (const Design& d : kDesign)
        if (QByteArray(d.parent) == "Form1")
            parents.push_back(&d);
    std::sort(parents.begin(), parents.end(), [](auto* a, auto* b) { return a->tab < b->tab; });
    QStringList expected;
    for (const Design* p : parents) {
        std::vector<const Design*> children;
        for (const Design& d : kDesign)
            if (QByteArray(d.parent) == p->name && d.tab != None)
                children.push_back(&d);
        std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->tab < b->tab; });
        for (const Design* c : children)
            expected << QString::fromLatin1(c->name);
    }

    // The focus chain, keeping what Tab can reach (a disabled button still holds its place).
    QStringList chain;
    QWidget* w = form().nextInFocusChain();
    while (w != &form()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible())
            chain << w->objectName();
        w = w->nextInFocusChain();
    }
    // Widgets inside composite controls (the grid's viewport) are not in the design.
    chain.removeIf([&](const QString& n) { return !expected.contains(n); });
    EXPECT_EQ(chain, expected);
}

TEST_F(FormFixture, TabMovesFocusThroughTheEnabledControlsFromConnect) {
    form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(QStringLiteral("Button1")));
    QStringList visited;
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
        if (visited.back() == QStringLiteral("DBGrid1"))
            break;
    }
    // Disconnect and Attach are disabled and skipped.
    EXPECT_EQ(visited, (QStringList{QStringLiteral("edtDatabaseFile"), QStringLiteral("edtDatabaseName"),
                                    QStringLiteral("edtLogFile"), QStringLiteral("RzMenuButton1"),
                                    QStringLiteral("DBGrid1")}));
}

// ---- boxes and the window ----

// One box at a time: a preset chosen from the tray's menu while a real box is still open is
// held back (not run, no second box) and the open box comes to the front; once the box is
// answered, the same choice runs.
TEST_F(FormFixture, AnActionChosenWhileABoxIsOpenIsHeldBackAndTheBoxComesForward) {
    QMessageBox open(QMessageBox::Critical, u"Korvane"_s, u"an older box"_s, QMessageBox::Ok);
    bool stillTheOnlyBox = false;
    QTimer::singleShot(0, &open, [&] {
        (void)QTest::qWaitForWindowExposed(&open);
        open.showMinimized();
        form().N1->trigger(); // as the tray's menu does it: the preset runs from the event loop
        QCoreApplication::sendPostedEvents(&form(), QEvent::MetaCall);
        stillTheOnlyBox = boxes.empty() && QApplication::activeModalWidget() == &open && open.isVisible() &&
                          !(open.windowState() & Qt::WindowMinimized);
        open.accept();
    });
    open.exec();
    EXPECT_TRUE(stillTheOnlyBox) << boxes.size() << " boxes";
    EXPECT_TRUE(boxes.empty());

    // Answered: now the preset runs (disconnected, its list lookup fails and says so).
    form().N1->trigger();
    QCoreApplication::sendPostedEvents(&form(), QEvent::MetaCall);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().kind, BoxKind::Error);
}

// Closing the window while an action's error box is open ends the program: the box closes
// with the window, and the application's event loop returns. Run as a child process, the
// program's own way: real boxes, the window, the application's loop.
class ClosingChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet("KORVANE_CLOSING_CHILD"))
            GTEST_SKIP() << "runs only as the child of ClosingTheWindow";
    }
};

TEST_F(ClosingChild, WithABoxOpen) {
    setBoxRecorder({});
    TForm1 window;
    endApplicationWithWindow(window);
    window.show();
    // A stand-in for the tray icon's own window (an X11 tray icon is a small window of its
    // own, docked in the panel): with it still shown, Qt's "last window closed" never comes.
    QWidget trayIconWindow;
    trayIconWindow.resize(22, 22);
    trayIconWindow.show();
    bool boxWasOpen = false;
    QTimer::singleShot(0, &window, [&] {
        // An action ends in an error box; while it is open the window is closed.
        QTimer::singleShot(200, &window, [&] {
            boxWasOpen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
            window.close();
        });
        runGuarded([] { throw std::runtime_error("The action failed"); });
        std::cout << "box closed" << std::endl;
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(boxWasOpen);
    std::cout << "application ended" << std::endl;
}

TEST(ClosingTheWindow, WithAnErrorBoxOpenEndsTheProgram) {
    if (qEnvironmentVariableIsSet("KORVANE_CLOSING_CHILD"))
        GTEST_SKIP() << "already the child";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"KORVANE_CLOSING_CHILD"_s, u"1"_s);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=ClosingChild.*"_s});
    // Generous for a loaded machine: the child ends in well under a second.
    const bool ended = child.waitForFinished(30'000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_TRUE(ended) << "still running with its window closed:\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"box closed"_s)) << output.toStdString();
    EXPECT_TRUE(output.contains(u"application ended"_s)) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_s)) << output.toStdString();
}

TEST_F(FormFixture, WindowIsFixedSizeWithoutMaximiseAndCentred) {
    EXPECT_EQ(form().windowTitle(), QStringLiteral("Korvane"));
    EXPECT_EQ(form().size(), QSize(785, 525));
    EXPECT_EQ(form().minimumSize(), QSize(785, 525));
    EXPECT_EQ(form().maximumSize(), QSize(785, 525));
    const Qt::WindowFlags flags = form().windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
    // Centred within what the window frame adds.
    const QRect screen = form().screen()->availableGeometry();
    const QRect frame = form().frameGeometry();
    const int slack = std::max(frame.width() - form().width(), frame.height() - form().height()) + 1;
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), slack);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), slack);
    EXPECT_EQ(form().windowState(), Qt::WindowNoState);
}

TEST_F(FormFixture, ColoursAndFontAreTheDesigns) {
    EXPECT_EQ(form().backgroundRole(), QPalette::Base);
    EXPECT_TRUE(form().autoFillBackground());
    auto* panel = find<QFrame>(QStringLiteral("Panel1"));
    EXPECT_EQ(panel->backgroundRole(), QPalette::Button);
    EXPECT_TRUE(panel->autoFillBackground());
    EXPECT_EQ(panel->frameShape(), QFrame::Panel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    EXPECT_EQ(panel->lineWidth(), 1);

    EXPECT_EQ(form().font().pixelSize(), 11);
    EXPECT_EQ(find<QWidget>(QStringLiteral("edtServerName"))->font().pixelSize(), 11);
    auto* contact = find<QLabel>(QStringLiteral("Label7"));
    EXPECT_TRUE(contact->text().startsWith(QStringLiteral("Connect Us: ")));
    EXPECT_TRUE(contact->text().contains(u'@'));
    EXPECT_EQ(contact->palette().color(contact->foregroundRole()), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(contact->font().pixelSize(), 11);

    // Tahoma where installed; else the first installed of the near sans faces.
    const QStringList nearFaces = {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                                   QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                   QStringLiteral("DejaVu Sans")};
    const QStringList installed = QFontDatabase::families();
    const auto expected = std::find_if(nearFaces.begin(), nearFaces.end(), [&](const QString& f) {
        return installed.contains(f, Qt::CaseInsensitive);
    });
    if (expected != nearFaces.end()) {
        const QString drawn = QFontInfo(form().font()).family();
        EXPECT_EQ(drawn.compare(*expected, Qt::CaseInsensitive), 0) << drawn.toStdString();
    }
}

TEST_F(FormFixture, PasswordFieldNeverShowsWhatIsTyped) {
    auto* password = find<QLineEdit>(QStringLiteral("edtPassword"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password, QStringLiteral("s3cret"));
    EXPECT_EQ(password->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(password->displayText().size(), 6);
    EXPECT_FALSE(password->displayText().contains(QStringLiteral("s3cret")));
}

TEST_F(FormFixture, NonVisualComponentsExistWithTheirSettings) {
    EXPECT_EQ(form().ADOConnection1->connectionTimeout(), 3);
    EXPECT_FALSE(form().ADOConnection1->connected());
    EXPECT_NE(find<QObject>(QStringLiteral("DataSource1")), nullptr);
    EXPECT_NE(find<QObject>(QStringLiteral("OpenDialog1")), nullptr);
    EXPECT_NE(find<QObject>(QStringLiteral("ApplicationEvents1")), nullptr);

    auto* menu = find<QMenu>(QStringLiteral("PopupMenu1"));
    ASSERT_NE(menu, nullptr);
    // The two presets (no presets file here), a separator, then the presets editor.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->objectName(), QStringLiteral("N1"));
    EXPECT_EQ(menu->actions()[1]->objectName(), QStringLiteral("N2"));
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    EXPECT_EQ(menu->actions()[3]->objectName(), QStringLiteral("EditPresetsItem"));
    // Exact code points, and no accelerator letter.
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("\u0641\u0639\u0644\u064A"));
    EXPECT_EQ(menu->actions()[1]->text(),
              QStringLiteral("\u0686\u0643\u0020\u0648\u0020\u0628\u0627\u0646\u0643"));

    auto* tray = find<QSystemTrayIcon>(QStringLiteral("TrayIcon1"));
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Korvane"));
    // The presets menu, opened by the icon itself on the right button's release.
    ASSERT_NE(qobject_cast<TrayIcon*>(tray), nullptr);
    EXPECT_EQ(qobject_cast<TrayIcon*>(tray)->popupMenu(), menu);
    EXPECT_FALSE(tray->icon().isNull());
    EXPECT_FALSE(form().windowIcon().isNull());
    const QList<QSize> sizes = tray->icon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

TEST_F(FormFixture, GridIsTheDatabaseListWithItsTwoColumns) {
    auto* grid = find<QTableView>(QStringLiteral("DBGrid1"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->model(), find<QObject>(QStringLiteral("DataSource1")));
    ASSERT_EQ(grid->model()->columnCount(), 2);
    EXPECT_EQ(grid->columnWidth(0), 300);
    EXPECT_EQ(grid->columnWidth(1), 400);
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("File Name"));
    EXPECT_TRUE(grid->horizontalHeader()->isVisible()); // title row
    EXPECT_TRUE(grid->verticalHeader()->isVisible());   // row indicator
    EXPECT_TRUE(grid->showGrid());
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(grid->tabKeyNavigation()); // Tab leaves the list; arrows move within it
}

TEST_F(FormFixture, ClosingWhileDisconnectedClosesAtOnceWithoutABox) {
    EXPECT_TRUE(form().close());
    EXPECT_FALSE(form().isVisible());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(buttonStates(), disconnectedState());
}

// An installed program's icon comes from the icon theme, but reading the theme's index costs
// more than building the window: the window and the tray start with the built-in icon (16 and
// 32 pixels) and take the theme's right after the first paint.
TEST(ApplicationIcon, TheThemesIconReplacesTheBuiltInOneAfterTheFirstPaint) {
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    const QString theme = themes.filePath(u"korvane-test"_s);
    ASSERT_TRUE(QDir().mkpath(theme + u"/128x128/apps"_s));
    QFile index(theme + u"/index.theme"_s);
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=korvane-test\nDirectories=128x128/apps\n\n"
                "[128x128/apps]\nSize=128\nType=Fixed\n");
    index.close();
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(theme + u"/128x128/apps/korvane.png"_s));

    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    const QIcon applicationIcon = QApplication::windowIcon();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(u"korvane-test"_s);
    {
        TForm1 form;
        auto* tray = form.findChild<QSystemTrayIcon*>(u"TrayIcon1"_s);
        ASSERT_NE(tray, nullptr);
        const QList<QSize> builtIn{QSize(16, 16), QSize(32, 32)};
        EXPECT_EQ(form.windowIcon().availableSizes(), builtIn);
        EXPECT_EQ(tray->icon().availableSizes(), builtIn);

        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return form.windowIcon().availableSizes().contains(QSize(128, 128)); }));
        EXPECT_TRUE(tray->icon().availableSizes().contains(QSize(128, 128)));
        EXPECT_TRUE(QApplication::windowIcon().availableSizes().contains(QSize(128, 128)));
    }
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
    QApplication::setWindowIcon(applicationIcon);
}

} // namespace
} // namespace korvane
