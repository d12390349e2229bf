// The program itself with a D-Bus tray (a stand-in watcher and host on a private bus): the
// item and its menu, restore, presets while hidden, a box answered while hidden, the host
// going away. Each test starts the real executable on the session's X display, with its own
// runtime folder.
#include "Desktop.h"
#include "DevServerProcess.h"
#include "E2e.h"
#include "StatusNotifierHost.h"
#include "TierSkip.h"

#include <QDBusObjectPath>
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

namespace korvane::e2e {
namespace {

using namespace Qt::StringLiterals;

const QString kN1 = u"\u0641\u0639\u0644\u064A"_s;
const QString kN2 = u"\u0686\u0643\u0020\u0648\u0020\u0628\u0627\u0646\u0643"_s;

// One run of the executable.
// ---- the D-Bus tray ----

class DBusTray : public Desktop {
  protected:
    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!onPath("dbus-daemon"))
            KORVANE_SKIP_TIER() << "no dbus-daemon (Debian package dbus-daemon)";
        ASSERT_TRUE(host.start()) << host.whyNot().toStdString();
    }

    // Starts the program and waits for its window and its item.
    void startProgram(const QString& workDir = {}) {
        program = std::make_unique<Program>(runtime.path(), host.address(), workDir);
        ASSERT_TRUE(program->start());
        window = program->mainWindow();
        ASSERT_NE(window, 0u) << "the window did not appear";
        ASSERT_TRUE(eventually([&] { return shown(window); }));
        ASSERT_TRUE(eventually([&] { return !(item = host.itemOf(program->pid())).isEmpty(); }))
            << "no item registered; registered: " << host.items().join(u", "_s).toStdString();
    }

    [[nodiscard]] bool minimise() {
        return xdotool({u"windowminimize"_s, QString::number(window)}) &&
               eventually([&] { return hiddenFromTheWindowManager(window); });
    }

    StatusNotifierHost host;
    std::unique_ptr<Program> program;
    WId window = 0;
    QString item;
};

TEST_F(DBusTray, TheItemRegistersWithTheTitleAndItsMenu) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    EXPECT_EQ(host.items().size(), 1);
    EXPECT_EQ(host.property(item, u"Status"_s).toString(), u"Active"_s);
    EXPECT_EQ(host.property(item, u"Menu"_s).value<QDBusObjectPath>().path(), u"/MenuBar"_s);
    // No icon docked in the X11 tray host meanwhile: one icon, on the D-Bus tray.
    EXPECT_TRUE(trayIconWindowsOf(program->pid()).isEmpty());

    const auto layout = host.menuLayout(item);
    ASSERT_TRUE(layout.has_value()) << "the host finds no menu to draw";
    QStringList labels;
    for (const DBusMenuItem& entry : *layout)
        labels << entry.label;
    // Both captions, by their exact code points, in design order; then the separator (no
    // label) and the presets editor.
    EXPECT_EQ(labels, (QStringList{kN1, kN2, QString(), u"Edit Presets..."_s}));
}

TEST_F(DBusTray, TwoActivationsRestoreTheHiddenWindowAndOneDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(minimise()) << mapState(window).toStdString();

    // One activation (one left click on the host's icon), twice, further apart than the
    // double-click interval: each is answered, and the window stays hidden. A later call is
    // answered only after the activation was handled, so it did arrive; the window manager is
    // then given the interval (and a margin) to show a window that should not come.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (int single = 0; single < 2; ++single) {
        ASSERT_TRUE(host.call(item, u"Activate"_s, 10, 10));
        ASSERT_TRUE(host.property(item, u"Status"_s).isValid());
        EXPECT_FALSE(eventually([&] { return !hiddenFromTheWindowManager(window); }, interval + 200))
            << "one activation showed the window: " << mapState(window).toStdString();
    }

    // Two in a row: the double click.
    ASSERT_TRUE(host.call(item, u"Activate"_s, 10, 10));
    ASSERT_TRUE(host.call(item, u"Activate"_s, 10, 10));
    EXPECT_TRUE(eventually([&] { return shown(window); })) << mapState(window).toStdString();
    screenshot(u"dbus-restored"_s);

    // Two secondary activations (the middle button) are a double click as well.
    ASSERT_TRUE(minimise());
    ASSERT_TRUE(host.call(item, u"SecondaryActivate"_s, 10, 10));
    ASSERT_TRUE(host.call(item, u"SecondaryActivate"_s, 10, 10));
    EXPECT_TRUE(eventually([&] { return shown(window); })) << mapState(window).toStdString();
}

TEST_F(DBusTray, ContextMenuOpensThePresetsMenu) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(minimise());
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"400"_s, u"300"_s}));
    ASSERT_TRUE(host.call(item, u"ContextMenu"_s, 400, 300));
    // The menu: a pop-up window of the program (one the window manager does not manage), at
    // that point.
    WId menu = 0;
    ASSERT_TRUE(eventually([&] {
        const QString out = tool(
            u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(program->pid())});
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const WId w = WId(line.trimmed().toULongLong());
            if (w && w != window && mapState(w) == u"IsViewable"_s &&
                tool(u"xwininfo"_s, {u"-id"_s, hex(w)}).contains(u"Override Redirect State: yes"_s))
                menu = w;
        }
        return menu != 0;
    })) << "no menu opened";
    const QString geometry = tool(u"xdotool"_s, {u"getwindowgeometry"_s, QString::number(menu)});
    EXPECT_TRUE(geometry.contains(u"Position: 400,300 "_s)) << geometry.toStdString();
    EXPECT_TRUE(hiddenFromTheWindowManager(window));
    screenshot(u"dbus-context-menu"_s);
    ASSERT_TRUE(xdotool({u"key"_s, u"Escape"_s}));
}

TEST_F(DBusTray, BothPresetsRunFromTheExportedMenuWhileHidden) {
    if (!test::DevServerProcess::available())
        KORVANE_SKIP_TIER() << "korvane-devserver was not built";
    // The presets' files, each pair under exactly its preset's path, in a folder shared by the
    // program and the server (relative paths name the same files for both).
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QStringList prefixes = {
        u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Backup\\Source (1392-03-19) - 3.4.0 Before Cheque\\Database\\Work DB\\"_s,
        u"D:\\Morvik\\Vorden\\Works\\Lentaro\\Source\\Database\\Work DB\\"_s};
    for (int i = 0; i < prefixes.size(); ++i) {
        const QString dir = work.filePath(u"made%1"_s.arg(i));
        ASSERT_TRUE(QDir().mkpath(dir));
        ASSERT_EQ(
            QProcess::execute(test::DevServerProcess::executablePath(), {u"create-files"_s, u"Tarvo"_s, dir}),
            0);
        ASSERT_TRUE(QFile::rename(dir + u"/Tarvo.mdf"_s, work.filePath(prefixes[i] + u"Tarvo_Data.MDF"_s)));
        ASSERT_TRUE(
            QFile::rename(dir + u"/Tarvo_log.ldf"_s, work.filePath(prefixes[i] + u"Tarvo_Log.LDF"_s)));
    }
    test::DevServerOptions options;
    options.logins = {test::DevServerLogin{u"demo"_s, std::nullopt}};
    options.logBatches = true;
    options.workingDirectory = work.path();
    options.outputFile = work.filePath(u"devserver.out"_s);
    test::DevServerProcess server(options);
    server.start();

    ASSERT_NO_FATAL_FAILURE(startProgram(work.path()));
    // The user connects: server name and user name typed, Connect pressed.
    ASSERT_TRUE(typeInto(window, {88 + 60, 16 + 10}, server.dataSource()));
    ASSERT_TRUE(typeInto(window, {318 + 50, 16 + 10}, u"demo"_s));
    ASSERT_TRUE(clickAt(window, {609 + 37, 16 + 12}));
    ASSERT_TRUE(eventually([&] {
        for (const test::LoggedBatch& b : server.batches())
            if (b.text.contains(u"sysdatabases"_s))
                return true;
        return false;
    })) << "the program never listed the databases";
    ASSERT_TRUE(minimise());

    const auto layout = host.menuLayout(item);
    ASSERT_TRUE(layout.has_value() && layout->size() == 4); // the two presets, separator, editor
    for (int i = 0; i < 2; ++i) {
        const qsizetype before = server.batches().size();
        ASSERT_TRUE(host.clickMenuItem(item, layout->at(i).id));
        // The witness: the guarded attach batch of this preset's files, sent while hidden.
        const QString dataFile = prefixes[i] + u"Tarvo_Data.MDF"_s;
        EXPECT_TRUE(eventually([&] {
            const QList<test::LoggedBatch> all = server.batches();
            for (qsizetype b = before; b < all.size(); ++b)
                if (all[b].text.contains(u"sp_attach_db"_s) && all[b].text.contains(dataFile))
                    return true;
            return false;
        })) << "preset "
            << i + 1 << " sent no attach of its files";
        EXPECT_TRUE(hiddenFromTheWindowManager(window));
        EXPECT_TRUE(program->otherWindows(window).isEmpty()) << "a box appeared: the preset failed";
    }
}

TEST_F(DBusTray, AnErrorBoxAnsweredWhileHiddenLeavesTheProgramRunning) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(minimise());
    const auto layout = host.menuLayout(item);
    ASSERT_TRUE(layout.has_value() && !layout->isEmpty());
    // No connection: the preset fails and its error box appears, a window of its own.
    ASSERT_TRUE(host.clickMenuItem(item, layout->first().id));
    WId box = 0;
    ASSERT_TRUE(eventually([&] {
        const QList<WId> others = program->otherWindows(window);
        box = others.isEmpty() ? 0 : others.first();
        return box != 0 && mapState(box) == u"IsViewable"_s;
    })) << "no error box";
    EXPECT_TRUE(hiddenFromTheWindowManager(window));
    screenshot(u"dbus-preset-error"_s);

    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, QString::number(box)}));
    // The box is active: Return presses its OK button.
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    ASSERT_TRUE(eventually([&] { return program->otherWindows(window).isEmpty(); })) << "the box stayed";
    // Still running: the item answers after the box went, and the window comes back.
    ASSERT_TRUE(host.call(item, u"Activate"_s));
    ASSERT_TRUE(host.call(item, u"Activate"_s));
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(eventually([&] { return shown(window); }));
}

TEST_F(DBusTray, TheHostGoingAwayWhileHiddenShowsTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(minimise());
    host.stopWatcher();
    EXPECT_TRUE(eventually([&] { return shown(window); })) << mapState(window).toStdString();
    // The host comes back: the item registers again, and minimising hides once more.
    const qsizetype before = host.items().size();
    ASSERT_TRUE(host.restartWatcher());
    ASSERT_TRUE(eventually([&] { return host.items().size() > before; }))
        << "the item did not register again";
    EXPECT_TRUE(minimise());
}

// ---- no tray at all ----

} // namespace
} // namespace korvane::e2e
