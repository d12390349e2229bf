// The program itself on a desktop with no D-Bus tray: no tray at all, a second start in the
// same session, a start after a crash, closing ends it, the X tray icon's double click while
// shown; input made while a slow call blocked the window. Each test starts the real executable on the
// session's X display, with its own runtime folder.
#include "Desktop.h"
#include "DevServerProcess.h"
#include "E2e.h"
#include "GoldenTexts.h"
#include "TierSkip.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace korvane::e2e {
namespace {

using namespace Qt::StringLiterals;

TEST_F(Desktop, WithNoTrayMinimisingKeepsTheWindowWithTheWindowManager) {
    session().stopTrayHost();
    Program program(runtime.path(), {});
    ASSERT_TRUE(program.start());
    const WId window = program.mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return shown(window); }));

    ASSERT_TRUE(xdotool({u"windowminimize"_s, QString::number(window)}));
    // Minimised as any window is: unmapped (iconic) but still listed, so a taskbar shows it.
    ASSERT_TRUE(eventually([&] {
        return mapState(window) == u"IsUnMapped"_s &&
               tool(u"xprop"_s, {u"-id"_s, hex(window), u"WM_STATE"_s}).contains(u"Iconic"_s);
    })) << mapState(window).toStdString();
    EXPECT_TRUE(listed(window));
    screenshot(u"no-tray-minimised"_s);

    // A tray appears later: from then on minimising hides into it.
    ASSERT_TRUE(session().startTrayHost());
    ASSERT_TRUE(eventually([&] { return !trayIconWindowsOf(program.pid()).isEmpty(); }))
        << "the icon did not dock in the tray that appeared";
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(window)}));
    ASSERT_TRUE(eventually([&] { return shown(window); }));
    ASSERT_TRUE(xdotool({u"windowminimize"_s, QString::number(window)}));
    EXPECT_TRUE(eventually([&] { return hiddenFromTheWindowManager(window); }))
        << mapState(window).toStdString();

    // And when that tray goes away while the window is hidden, the window comes back.
    session().stopTrayHost();
    EXPECT_TRUE(eventually([&] { return shown(window); })) << mapState(window).toStdString();
}

// ---- one instance per session, and the life cycle ----

TEST_F(Desktop, ASecondStartBringsTheFirstWindowForwardAndEnds) {
    if (!session().hasTrayHost())
        KORVANE_SKIP_TIER() << "no system tray host can run here (Debian package trayer)";
    Program first(runtime.path(), {});
    ASSERT_TRUE(first.start());
    const WId window = first.mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return shown(window) && !trayIconWindowsOf(first.pid()).isEmpty(); }));
    ASSERT_TRUE(xdotool({u"windowminimize"_s, QString::number(window)}));
    ASSERT_TRUE(eventually([&] { return hiddenFromTheWindowManager(window); }));

    Program second(runtime.path(), {});
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.process.waitForFinished(30'000)) << "the second start kept running";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return shown(window); })) << mapState(window).toStdString();
    EXPECT_TRUE(first.running());
    // One window and one icon, both the first program's.
    EXPECT_TRUE(trayIconWindowsOf(second.pid()).isEmpty());
    EXPECT_EQ(trayIconWindowsOf(first.pid()).size(), 1);
    screenshot(u"second-start"_s);
}

TEST_F(Desktop, AStartAfterACrashIsNotStoppedByWhatTheCrashLeft) {
    {
        Program crashed(runtime.path(), {});
        ASSERT_TRUE(crashed.start());
        ASSERT_NE(crashed.mainWindow(), 0u);
        crashed.process.kill(); // SIGKILL: the lock and the socket stay behind
        ASSERT_TRUE(crashed.process.waitForFinished(10'000));
    }
    EXPECT_FALSE(QDir(runtime.path()).entryList(QDir::Files | QDir::System).isEmpty())
        << "the crash left nothing to test against";
    Program next(runtime.path(), {});
    ASSERT_TRUE(next.start());
    EXPECT_NE(next.mainWindow(), 0u) << "the start after the crash showed no window";
    EXPECT_TRUE(next.running());
}

TEST_F(Desktop, ClosingTheWindowEndsTheProgram) {
    Program program(runtime.path(), {});
    ASSERT_TRUE(program.start());
    const WId window = program.mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return shown(window); }));
    // As the title bar's close button does: the window manager's close request (openbox
    // closes the active window on Alt+F4).
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(window)}));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"alt+F4"_s}));
    ASSERT_TRUE(program.process.waitForFinished(30'000)) << "still running after its window closed";
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process.exitCode(), 0);
}

TEST_F(Desktop, ADoubleClickOnTheIconWhileShownBringsTheWindowToTheFront) {
    if (!session().hasTrayHost())
        KORVANE_SKIP_TIER() << "no system tray host can run here (Debian package trayer)";
    Program program(runtime.path(), {});
    ASSERT_TRUE(program.start());
    const WId window = program.mainWindow();
    ASSERT_NE(window, 0u);
    WId icon = 0;
    ASSERT_TRUE(eventually([&] {
        const QList<WId> icons = trayIconWindowsOf(program.pid());
        icon = icons.isEmpty() ? 0 : icons.first();
        return icon != 0 && shown(window);
    }));
    // Another window over it, and active.
    QWidget other;
    other.setWindowTitle(u"other"_s);
    other.setGeometry(QRect(QPoint(0, 0), QSize(1280, 760)));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 10'000));
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(other.winId())}));
    ASSERT_TRUE(eventually([&] { return activeWindow() == other.winId(); }));
    ASSERT_TRUE(eventually([&] {
        const QList<WId> stack = stackingOrder();
        return stack.indexOf(other.winId()) > stack.indexOf(window);
    }));

    ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, QString::number(icon), u"8"_s, u"8"_s, u"click"_s,
                         u"--repeat"_s, u"2"_s, u"--delay"_s, u"120"_s, u"1"_s}));
    EXPECT_TRUE(eventually([&] {
        const QList<WId> stack = stackingOrder();
        return activeWindow() == window && stack.indexOf(window) > stack.indexOf(other.winId());
    })) << "active "
        << hex(activeWindow()).toStdString() << ", window " << hex(window).toStdString();
    screenshot(u"double-click-to-front"_s);
}

// ---- only the action the user chose ----

// While a slow Detach blocks the window, the user clicks Detach again and presses Space on
// it. Real input: the X server queues it for the blocked window, and the window reads it
// only when the call returns. By then the re-read made another row current, and replayed
// input would detach that row too; it must be dropped.
TEST_F(Desktop, ClicksAndKeysMadeWhileADetachBlockedTheWindowAreDiscarded) {
    if (!test::DevServerProcess::available())
        KORVANE_SKIP_TIER() << "korvane-devserver was not built";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const QString& name : {u"Alpha"_s, u"Bravo"_s}) {
        ASSERT_TRUE(QDir(work.path()).mkdir(name));
        ASSERT_EQ(QProcess::execute(test::DevServerProcess::executablePath(),
                                    {u"create-files"_s, name, work.filePath(name)}),
                  0);
    }
    // Every batch answered only after this delay: the window waits in each call, long enough
    // for the input below to be made while it waits, on a loaded machine too.
    constexpr int kDelayMs = 1500;
    test::DevServerOptions options;
    options.logins = {test::DevServerLogin{u"demo"_s, std::nullopt}};
    options.logBatches = true;
    options.workingDirectory = work.path();
    options.outputFile = work.filePath(u"devserver.out"_s);
    options.extraArgs = {u"--delay-ms"_s, QString::number(kDelayMs)};
    test::DevServerProcess server(options);
    server.start();
    auto logged = [&](const QString& text) {
        for (const test::LoggedBatch& b : server.batches())
            if (b.text == text)
                return true;
        return false;
    };
    auto listQueries = [&] {
        int n = 0;
        for (const test::LoggedBatch& b : server.batches())
            n += b.text == golden::listQuery ? 1 : 0;
        return n;
    };
    // The window's action ended: the server received its re-read of the list; then its answer
    // and a second's margin (what the user does before the window is free again is dropped,
    // as this test holds, so the next step waits).
    auto reread = [&](int lists) {
        const bool sent = eventually([&] { return listQueries() == lists; }, 30'000);
        QTest::qWait(kDelayMs + 1000);
        return sent;
    };

    Program program(runtime.path(), {}, work.path());
    ASSERT_TRUE(program.start());
    const WId window = program.mainWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return shown(window); }));
    // Connect, then attach Alpha and Bravo through the window's fields (design places).
    const QPoint connect(609 + 37, 16 + 12), dataFile(8 + 91 + 100, 63 + 32 + 10),
        databaseName(8 + 563 + 60, 63 + 32 + 10), attach(8 + 682 + 37, 63 + 72 + 12),
        detach(8 + 682 + 37, 180 + 295 + 12);
    ASSERT_TRUE(typeInto(window, {88 + 60, 16 + 10}, server.dataSource()));
    ASSERT_TRUE(typeInto(window, {318 + 50, 16 + 10}, u"demo"_s));
    ASSERT_TRUE(clickAt(window, connect));
    ASSERT_TRUE(reread(1)) << "no list after the connect";
    for (const QString& name : {u"Alpha"_s, u"Bravo"_s}) {
        const int lists = listQueries();
        ASSERT_TRUE(typeInto(window, dataFile, name + u'/' + name + u".mdf"_s));
        ASSERT_TRUE(typeInto(window, databaseName, name));
        ASSERT_TRUE(clickAt(window, attach));
        ASSERT_TRUE(reread(lists + 1)) << "no attach of " << name.toStdString();
    }
    // The list: Alpha, Bravo, master, model, msdb, tempdb; Bravo, just attached, is current.
    ASSERT_TRUE(program.otherWindows(window).isEmpty()) << "a box appeared before the detach";

    const int lists = listQueries();
    ASSERT_TRUE(clickAt(window, detach));
    ASSERT_TRUE(eventually([&] { return logged(u"EXEC sp_detach_db 'Bravo'"_s); }, 30'000)) << "no detach";
    // The window now waits for the server's answer: the user clicks Detach again and presses
    // Space on the button (which has the focus since the first click).
    ASSERT_TRUE(clickAt(window, detach));
    ASSERT_TRUE(xdotool({u"key"_s, u"space"_s}));
    // The detach's answer, then the re-read's, which makes Alpha current; anything replayed
    // would reach the server right after, within the margin of a further delay.
    ASSERT_TRUE(reread(lists + 1)) << "no re-read after the detach";
    QTest::qWait(kDelayMs);

    std::vector<std::string> detaches;
    for (const test::LoggedBatch& b : server.batches())
        if (b.text.contains(u"sp_detach_db"_s))
            detaches.push_back(b.text.toStdString());
    EXPECT_EQ(detaches, std::vector<std::string>{"EXEC sp_detach_db 'Bravo'"});
    EXPECT_TRUE(program.otherWindows(window).isEmpty()) << "a box appeared";
    screenshot(u"input-while-blocked-discarded"_s);
}

} // namespace
} // namespace korvane::e2e
