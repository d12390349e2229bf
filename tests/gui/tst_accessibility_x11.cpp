// The real program on a private X display (Xvfb, 1280 x 800). As a screen reader on Linux
// reads it: with its own session bus and accessibility bus, read through AT-SPI by pyatspi,
// the library screen readers are built on; the tree at start, the focus Tab and Shift+Tab
// move through it, the presets menu opened through the "Select" button's Press action, and
// the error report a preset chosen with Enter raises while disconnected. And as a window
// manager frames it: at scale 1 the design's size, at 1.5 (853 x 533 logical pixels) and 2
// (640 x 400) frame and all inside the screen.
#include "FormFixture.h"
#include "RowLabel.h"
#include "TierSkip.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>
#include <iostream>
#include <map>

namespace korvane {
namespace {

using namespace Qt::StringLiterals;

// The interpreter is named by its full path, so the check for pyatspi and the driver itself run in
// the same Python whatever PATH holds.
const QString kPython = u"/usr/bin/python3"_s;

// A path compiled in through KORVANE_EXECUTABLE wins. Otherwise the path is worked out from the
// test binary's own folder, so it doesn't depend on the directory the tests are started from.
QString programPath() {
#ifdef KORVANE_EXECUTABLE
    return QStringLiteral(KORVANE_EXECUTABLE);
#else
    // The GUI tests are built in <build>/tests/gui, the program in <build>/app.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(u"../../app/korvane"_s);
#endif
}

// Starts the program, waits for it on the accessibility bus, and prints one JSON line per
// phase: the whole tree of the application (role, name, enabled, depth).
const char* const kDriver = R"PY(
import json, os, subprocess, sys, time
import pyatspi

def find_app(name, timeout):
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None

def walk(node, depth, out):
    if node is None or depth > 14:
        return
    states = node.getState()
    text = ""
    try:
        t = node.queryText()
        text = t.getText(0, t.characterCount)
    except NotImplementedError:
        pass
    out.append({"role": node.getRoleName(), "name": node.name, "depth": depth, "text": text,
                "enabled": states.contains(pyatspi.STATE_ENABLED)})
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)

def dump(app, phase):
    tree = []
    walk(app, 0, tree)
    print(json.dumps({"phase": phase, "tree": tree}), flush=True)

def find(node, role, name):
    if node is None:
        return None
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), role, name)
        if found is not None:
            return found
    return None

def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press"))

def focused(node, depth=0):
    """The innermost control that has the keyboard focus, or None."""
    if node is None or depth > 14:
        return None
    for i in range(node.childCount):
        inner = focused(node.getChildAtIndex(i), depth + 1)
        if inner is not None:
            return inner
    return node if node.getState().contains(pyatspi.STATE_FOCUSED) else None

def focus_of(app):
    node = focused(app)
    return None if node is None else (node.getRoleName(), node.name)

def walk_keys(app, phase, key, count):
    """Presses the key count times; the phase lists where the focus was after each press."""
    steps = []
    for _ in range(count):
        before = focus_of(app)
        subprocess.run(["xdotool", "key", key], check=True)
        until(lambda: focus_of(app) != before, 5)
        now = focus_of(app) or ("(none)", "")
        steps.append({"role": now[0], "name": now[1], "depth": 0, "text": "", "enabled": True})
    print(json.dumps({"phase": phase, "tree": steps}), flush=True)

def until(condition, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False

# The accessibility bus and its registry up before the program starts, so that it finds
# them at once.
pyatspi.Registry.getDesktop(0)
env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
child = subprocess.Popen(sys.argv[2:], env=env)
try:
    app = find_app(sys.argv[1], 60)
    if app is None:
        print(json.dumps({"error": "the program did not appear on the accessibility bus"}), flush=True)
        sys.exit(2)
    until(lambda: find(app, "push button", "Select") is not None)
    dump(app, "start")
    # The keyboard: the window given the X input focus, then Tab and Shift+Tab pressed as keys,
    # the focused control read after each press as a screen reader follows it.
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Korvane$"],
                            capture_output=True, text=True).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)
    until(lambda: focused(app) is not None)
    walk_keys(app, "tab", "Tab", 9)
    walk_keys(app, "backtab", "shift+Tab", 9)
    press(find(app, "push button", "Select"))
    until(lambda: find(app, "popup menu", "") is not None)
    dump(app, "menu")
    # The first item is current (the menu was opened as from the keyboard); Enter chooses it.
    # (Not the item's own Press action: Qt answers it only after the handler's modal box
    # closes, so the caller's request times out.)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    until(lambda: any(app.getChildAtIndex(i) is not None and app.getChildAtIndex(i).getRoleName() == "alert"
                      for i in range(app.childCount)))
    dump(app, "report")
finally:
    child.terminate()
    child.wait(10)
)PY";

// One accessible object as the driver printed it. A tree arrives as a flat list with parents
// before their children, and depth (0 for the application) is what is left of the nesting. In the
// "tab" and "backtab" phases a node is one key press instead: role and name tell where the focus
// was, while the driver fills the other fields with constants.
struct Node {
    QString role, name, text;
    bool enabled;
    int depth;
};

// The tree as indented text for logs and failure messages, two spaces for each level: a disabled
// "Attach" button at depth 2 reads as four spaces, then push button 'Attach' (disabled). The
// node's text is not shown.
QString describe(const QList<Node>& tree) {
    QString out;
    for (const Node& n : tree)
        out += QString(n.depth * 2, u' ') + n.role + u" '"_s + n.name + u"'"_s +
               (n.enabled ? u""_s : u" (disabled)"_s) + u'\n';
    return out;
}

// Gives each test its own X display and temporary directory, plus the environment that ties child
// processes to them. Derived fixtures name the programs they need in tools().
class OnX : public ::testing::Test {
  protected:
    // What the machine lacks is checked before anything is started, and leads to a skip. A display
    // that will not start is a failure. tools() is virtual and called here rather than in a
    // constructor, so the derived fixture's list is the one checked.
    void SetUp() override {
        for (const QString& tool : tools())
            if (QStandardPaths::findExecutable(tool).isEmpty())
                KORVANE_SKIP_TIER() << tool.toStdString() << " is not installed";
        if (!QFileInfo(programPath()).isExecutable())
            KORVANE_SKIP_TIER() << "the program is not built at " << programPath().toStdString();
        ASSERT_TRUE(dir_.isValid());

        // A display of its own.
        ASSERT_TRUE(xvfb_.start("1280x800x24", dir_.filePath(u"xvfb.log"_s).toStdString())) << xvfb_.whyNot();
        display_ = QString::fromStdString(xvfb_.display());
    }
    // GoogleTest calls this after a failed or skipped SetUp too, so it has to cope with processes
    // that never ran. The program goes first, then the window manager, and the display last
    // because both are its clients.
    void TearDown() override {
        for (QProcess* p : {&program_, &wm_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                // Each process gets 5 seconds to end by itself before it is killed. The wait after
                // that lets QProcess collect a killed process before its object is destroyed.
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
        xvfb_.stop();
    }

    // Programs looked up on PATH before the test starts; one that isn't found skips the test. An
    // override replaces the list, so it must name Xvfb again.
    virtual QStringList tools() const { return {u"Xvfb"_s}; }

    // The environment for every process a test starts on its display. It is valid only once SetUp
    // has filled display_; before that DISPLAY would be empty.
    QProcessEnvironment displayEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DISPLAY"_s, display_);
        // Inherited bus addresses would lead the children to the buses of the desktop the tests
        // are run from, where other applications are listed. Without them, dbus-run-session
        // supplies a fresh session bus to the driver and the program it starts.
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        env.remove(u"AT_SPI_BUS_ADDRESS"_s);
        // Sockets and other runtime files land in the test's temporary directory, apart from those
        // of the user's session, and are removed with it.
        env.insert(u"XDG_RUNTIME_DIR"_s, dir_.path());
        return env;
    }

    // An X tool run to its end on the test's display; its standard output.
    QString x(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(displayEnvironment());
        p.start(program, args);
        // A tool that cannot start or runs past 20 seconds gives an empty string, the same as one
        // that printed nothing. The exit code is not looked at, so callers judge by the text and
        // poll until it holds what they need.
        if (!p.waitForFinished(20'000))
            return {};
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The phases the driver printed, by name.
    std::map<QString, QList<Node>> run() {
        const QString script = dir_.filePath(u"driver.py"_s);
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kDriver);
        // Closing writes out what is still buffered; the interpreter started below reads the
        // script from disk.
        file.close();

        QProcess driver;
        driver.setProcessEnvironment(displayEnvironment());
        // Everything after "--" is the command run inside the new session bus. The script sees
        // "korvane" as sys.argv[1], the application name it looks for on the accessibility bus,
        // and the program's path as sys.argv[2:], the command it starts.
        driver.start(u"dbus-run-session"_s, {u"--"_s, kPython, script, u"korvane"_s, programPath()});
        // EXPECT rather than ASSERT: GoogleTest's fatal assertions need a function returning void.
        // After a timeout the phases printed so far are still parsed and returned.
        EXPECT_TRUE(driver.waitForFinished(120'000)) << "the driver did not finish";
        const QByteArray err = driver.readAllStandardError();
        std::map<QString, QList<Node>> phases;
        for (const QByteArray& line : driver.readAllStandardOutput().split('\n')) {
            // A line that is not a JSON object, such as the empty piece after the last newline,
            // parses to an empty object. It then has neither an "error" nor a "phase" key and adds
            // nothing.
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.contains(u"error"_s))
                ADD_FAILURE() << o.value(u"error"_s).toString().toStdString() << '\n' << err.toStdString();
            QList<Node> tree;
            for (const QJsonValue& v : o.value(u"tree"_s).toArray()) {
                const QJsonObject n = v.toObject();
                tree << Node{n.value(u"role"_s).toString(), n.value(u"name"_s).toString(),
                             n.value(u"text"_s).toString(), n.value(u"enabled"_s).toBool(),
                             n.value(u"depth"_s).toInt()};
            }
            if (o.contains(u"phase"_s))
                phases[o.value(u"phase"_s).toString()] = tree;
        }
        if (phases.size() < 3)
            std::cout << err.toStdString();
        return phases;
    }

    // The first node in document order whose role and name both match exactly, or null. The
    // pointer is into the caller's list, so the list must outlive it and stay unchanged.
    static const Node* find(const QList<Node>& tree, const QString& role, const QString& name) {
        for (const Node& n : tree)
            if (n.role == role && n.name == name)
                return &n;
        return nullptr;
    }

    // Holds the display's log, the driver script and the runtime directory. Members are destroyed
    // in reverse order, so being declared first keeps the directory until the processes and the
    // display object are gone.
    QTemporaryDir dir_;
    test::XvfbDisplay xvfb_;
    // These two are members rather than locals so that TearDown can end them when a failed
    // assertion leaves the test early. The AT-SPI tests leave both unstarted, since there the
    // driver launches the program.
    QProcess wm_;
    QProcess program_;
    QString display_;
};

class AtSpi : public OnX {
  protected:
    QStringList tools() const override { return {u"Xvfb"_s, u"dbus-run-session"_s, u"xdotool"_s}; }
    // Python exits with a nonzero code when the import fails, and execute() returns a negative
    // number when the interpreter cannot be started, so either case leads to the skip. This comes
    // first to avoid starting a display for nothing.
    void SetUp() override {
        if (QProcess::execute(kPython, {u"-c"_s, u"import pyatspi"_s}) != 0)
            KORVANE_SKIP_TIER() << "python3-pyatspi is not installed";
        OnX::SetUp();
    }
};

TEST_F(AtSpi, AScreenReaderNamesEveryControlSeesTheMenuAndReadsTheReport) {
    auto phases = run();
    ASSERT_EQ(phases.count(u"start"_s), 1u);
    // The count is asserted first because operator[] would insert an empty list for a missing
    // phase, and the failure would then look like an empty tree. References into a std::map stay
    // valid while other phases are looked up.
    const QList<Node>& start = phases[u"start"_s];
    std::cout << describe(start).toStdString();

    struct Row {
        const char* role;
        const char* name;
        bool enabled;
    };
    // At start, disconnected.
    const Row rows[] = {
        {"frame", "Korvane", true},
        {"panel", "", true},
        {"text", "Server Name", true},
        {"text", "User Name", true},
        {"password text", "Password", true},
        {"push button", "Connect", true},
        {"push button", "Disconnect", false},
        {"panel", "Attach Database", true},
        {"text", "Database File", true},
        {"push button", "Choose database file", true},
        {"text", "Database Name", true},
        {"text", "Log File", true},
        {"push button", "Choose log file", true},
        {"push button", "Select", true},
        {"push button", "Attach", false},
        {"panel", "Detach Database", true},
        {"table", "Databases", true},
        {"table column header", "Name", true},
        {"table column header", "File Name", true},
        {"push button", "Refresh", false},
        {"push button", "Detach", false},
        {"label", "Server Name:", true},
    };
    for (const Row& row : rows) {
        const Node* n = find(start, QString::fromLatin1(row.role), QString::fromLatin1(row.name));
        // A missing control ends the test here because n is read on the next line. A wrong enabled
        // state only records a failure, and the remaining rows are still checked.
        ASSERT_NE(n, nullptr) << "no " << row.role << " named '" << row.name << "'";
        EXPECT_EQ(n->enabled, row.enabled) << row.name;
    }
    // Nothing reads as another window inside the window.
    int frames = 0;
    for (const Node& n : start)
        frames += n.role == u"frame"_s;
    EXPECT_EQ(frames, 1);
    // No popup before the button is pressed, so the one found in the "menu" phase must have been
    // opened by the Press action.
    EXPECT_EQ(find(start, u"popup menu"_s, u""_s), nullptr);

    ASSERT_EQ(phases.count(u"menu"_s), 1u);
    const QList<Node>& menu = phases[u"menu"_s];
    const Node* popup = find(menu, u"popup menu"_s, u""_s);
    ASSERT_NE(popup, nullptr) << describe(menu).toStdString();
    EXPECT_EQ(popup->depth, 1); // a child of the application
    EXPECT_NE(find(menu, u"menu item"_s, u"\u0641\u0639\u0644\u064A"_s), nullptr);
    EXPECT_NE(find(menu, u"menu item"_s, u"\u0686\u0643\u0020\u0648\u0020\u0628\u0627\u0646\u0643"_s),
              nullptr);

    // The preset, disconnected, says no server is connected: the error report is an alert
    // whose text is read out.
    ASSERT_EQ(phases.count(u"report"_s), 1u);
    const QList<Node>& report = phases[u"report"_s];
    const Node* alert = nullptr;
    for (const Node& n : report)
        if (n.role == u"alert"_s)
            alert = &n;
    ASSERT_NE(alert, nullptr) << describe(report).toStdString();
    EXPECT_EQ(alert->name, u"Korvane"_s);
    bool textRead = false;
    // Name and text are searched together because the driver fills in text only for nodes that
    // offer the text interface; for others it is empty and the name carries the message.
    for (const Node& n : report)
        textRead = textRead || (n.role == u"label"_s && n.depth > alert->depth &&
                                QString(n.name + n.text).contains(u"No server is connected"_s));
    EXPECT_TRUE(textRead) << describe(report).toStdString();
}

// The focus order a screen reader follows, from the keyboard: Tab from Connect (the focus at
// start) through the reading order and round, Shift+Tab back the same way. Disconnected, the
// disabled buttons are skipped; the password field is reached only from User Name.
TEST_F(AtSpi, TabAndShiftTabFollowTheReadingOrder) {
    auto phases = run();
    ASSERT_EQ(phases.count(u"tab"_s), 1u);
    ASSERT_EQ(phases.count(u"backtab"_s), 1u);
    const auto steps = [](const QList<Node>& walked) {
        QStringList out;
        for (const Node& n : walked)
            out << n.role + u" '"_s + n.name + u"'"_s;
        return out;
    };
    // Nine stops for the nine Tab presses the driver sends, ending on Connect where the focus
    // began. A control added to or taken from the tab order changes both this list and the count
    // in the driver.
    const QStringList forward = {
        u"text 'Database File'"_s, u"text 'Database Name'"_s,     u"text 'Log File'"_s,
        u"push button 'Select'"_s, u"table 'Databases'"_s,        u"text 'Server Name'"_s,
        u"text 'User Name'"_s,     u"password text 'Password'"_s, u"push button 'Connect'"_s};
    EXPECT_EQ(steps(phases[u"tab"_s]), forward);
    // Going back from Connect, the first stop is Password. So the reversed list drops its leading
    // Connect and gets it again at the end: Password, User Name, and so on to Database File, then
    // Connect, nine in all.
    QStringList backward(forward.rbegin() + 1, forward.rend());
    backward << u"push button 'Connect'"_s;
    EXPECT_EQ(steps(phases[u"backtab"_s]), backward);
}

// ---- framed by a window manager on a 1280 x 800 screen ----

struct FrameCase {
    const char* label;
    // Goes to the program as QT_SCALE_FACTOR, and also turns the design's logical size into the
    // device pixels the X server reports.
    double scale;
    bool designSize; // whether the design's size fits this screen at this scale
};
// GoogleTest prints a parameter with this operator; without it a failure would show the struct's
// raw bytes.
std::ostream& operator<<(std::ostream& os, const FrameCase& c) {
    return os << c.label;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from OnX.
class FramedWindow : public OnX, public ::testing::WithParamInterface<FrameCase> {
  protected:
    QStringList tools() const override {
        return {u"Xvfb"_s, u"openbox"_s, u"xdotool"_s, u"xprop"_s, u"xwininfo"_s};
    }

    // Tries the condition at once, then after each 100 ms pause, 200 times by default. Only the
    // pauses count towards the timeout, so a condition that runs tools or sleeps makes the real
    // limit longer.
    template <typename F> static bool poll(F condition, int timeoutMs = 20'000) {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            if (condition())
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // The window's client area in device pixels, as the X server has it.
    QRect clientArea(const QString& id) const {
        const QString info = x(u"xwininfo"_s, {u"-id"_s, id});
        auto field = [&](const QString& label) {
            const qsizetype at = info.indexOf(label);
            // Takes the rest of the line after the label, so "Width: 785" gives 785. A label that
            // isn't there gives -1, and a window that cannot be read therefore has a negative
            // width.
            return at < 0 ? -1 : info.mid(at + label.size()).section(u'\n', 0, 0).trimmed().toInt();
        };
        return {field(u"Absolute upper-left X:"_s), field(u"Absolute upper-left Y:"_s), field(u"Width:"_s),
                field(u"Height:"_s)};
    }
};

TEST_P(FramedWindow, FrameAndAllLieInsideTheScreen) {
    const FrameCase& c = GetParam();
    wm_.setProcessEnvironment(displayEnvironment());
    wm_.start(u"openbox"_s, {u"--sm-disable"_s});
    // The window manager sets this property on the root window once it is running. Waiting for it
    // before the program starts means there is a manager to frame the window as soon as it
    // appears.
    ASSERT_TRUE(poll([&] {
        return x(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).contains(u"window id"_s);
    })) << "the window manager did not start";

    QProcessEnvironment env = displayEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_SCALE_FACTOR"_s, QString::number(c.scale));
    program_.setProcessEnvironment(env);
    program_.start(programPath(), {});
    QString id;
    // Only the first match is kept, without its newline, as the ids are printed one to a line.
    // While no visible window has exactly this title the output is empty and the poll goes on.
    ASSERT_TRUE(poll([&] {
        id = x(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Korvane$"_s})
                 .section(u'\n', 0, 0);
        return !id.isEmpty();
    })) << "the window did not appear";
    // The frame the window manager drew: left, right, top, bottom.
    QList<int> extents;
    ASSERT_TRUE(poll([&] {
        const QString text = x(u"xprop"_s, {u"-id"_s, id, u"_NET_FRAME_EXTENTS"_s});
        // The lambda runs again on each try, so values from an earlier try have to go. Until the
        // property is set the output has no "=", the list stays empty and the poll continues.
        extents.clear();
        for (const QString& part : text.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
            extents << part.trimmed().toInt();
        return extents.size() == 4;
    })) << "no frame extents";
    // Once shown the program may fit itself again; wait until the geometry holds still.
    QRect client;
    ASSERT_TRUE(poll([&] {
        const QRect before = clientArea(id);
        QThread::msleep(300);
        client = clientArea(id);
        // Two readings 300 ms apart must agree. The width test is needed as well, because two
        // failed readings would also be equal, both made of -1.
        return client == before && client.width() > 0;
    }));
    // The extents come as left, right, top, bottom but adjusted() takes left, top, right, bottom,
    // hence the indexes 0, 2, 1, 3. With extents 1, 1, 20, 4, a 785 x 525 client at (100, 60)
    // gives a 787 x 549 frame at (99, 40).
    const QRect frame = client.adjusted(-extents[0], -extents[2], extents[1], extents[3]);
    std::cout << c.label << ": client " << client.width() << 'x' << client.height() << " at " << client.x()
              << ',' << client.y() << ", frame " << frame.width() << 'x' << frame.height() << " at "
              << frame.x() << ',' << frame.y() << std::endl;

    const QRect screen(0, 0, 1280, 800);
    EXPECT_TRUE(screen.contains(frame));
    // The design's size in device pixels. At 1.5 it is 1177.5 x 787.5, rounded to 1178 x 788,
    // which leaves only 12 of the screen's 800 rows for the frame's top and bottom. At 2 it is
    // 1570 x 1050, larger than the screen both ways.
    const QSize design(int(std::lround(785 * c.scale)), int(std::lround(525 * c.scale)));
    // Where the design does not fit, only the height is compared: at 1.5 the width of 1178 still
    // has room on a 1280-pixel screen and need not shrink.
    if (c.designSize)
        EXPECT_EQ(client.size(), design);
    else
        EXPECT_LT(client.height(), design.height());

    // The screenshot is an extra for people to look at: without the tool it is left out, and its
    // result is not checked. It captures the root window, so the window manager's frame is in the
    // picture.
    if (!QStandardPaths::findExecutable(u"import"_s).isEmpty()) {
        QDir().mkpath(artifactsDir());
        const QString path =
            artifactsDir() + u"/screen-1280x800-"_s + QString::fromLatin1(c.label) + u".png"_s;
        x(u"import"_s, {u"-window"_s, u"root"_s, path});
        std::cout << "artifact: " << path.toStdString() << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, FramedWindow,
                         ::testing::Values(FrameCase{"scale_1", 1.0, true},
                                           FrameCase{"scale_1_5", 1.5, false},
                                           FrameCase{"scale_2", 2.0, false}),
                         test::RowLabel());

} // namespace
} // namespace korvane
