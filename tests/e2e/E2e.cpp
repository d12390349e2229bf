// The end-to-end tests' view of the X screen through the standard X tools.
#include "E2e.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <iostream>

namespace korvane::e2e {

using namespace Qt::StringLiterals;

// Any failure gives the empty string: a program that does not start within 30 s, does not finish
// within a further 60 s, or exits with a code other than 0. The queries below therefore read
// "failed" and "nothing found" alike, as no match or an empty list.
QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30'000) || !p.waitForFinished(60'000) || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool xdotool(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(u"xdotool"_s, args);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return p.waitForStarted(30'000) && p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

QString hex(WId window) {
    return u"0x"_s + QString::number(window, 16);
}

namespace {
// Expects hexadecimal digits, which the patterns below capture without their 0x; text that is no
// number gives 0.
WId parseId(const QString& text) {
    return WId(text.toULongLong(nullptr, 16));
}
} // namespace

// Empty when xwininfo fails, as for a destroyed window, so such a window counts neither as
// viewable nor as unmapped.
QString mapState(WId window) {
    static const QRegularExpression re(u"Map State:\\s*(\\w+)"_s);
    const auto m = re.match(tool(u"xwininfo"_s, {u"-id"_s, hex(window)}));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Climbs one parent per xwininfo run. For a window 0x5 inside 0x3 inside the root 0x1 it adds 0x3,
// then sees that the next parent is the root and stops with {0x3}. A window directly under the
// root gives an empty list.
QList<WId> ancestors(WId window) {
    static const QRegularExpression root(u"Root window id:\\s*0x([0-9a-fA-F]+)"_s);
    static const QRegularExpression parent(u"Parent window id:\\s*0x([0-9a-fA-F]+)"_s);
    QList<WId> chain;
    // The limit of 32 bounds the number of xwininfo runs.
    for (WId w = window; chain.size() < 32;) {
        const QString out = tool(u"xwininfo"_s, {u"-children"_s, u"-id"_s, hex(w)});
        const auto r = root.match(out), p = parent.match(out);
        if (!r.hasMatch() || !p.hasMatch() || parseId(p.captured(1)) == parseId(r.captured(1)))
            break;
        w = parseId(p.captured(1));
        chain << w;
    }
    return chain;
}

bool isTrayHostWindow(WId window) {
    // The quotes are part of the search, so a class that merely contains the word does not match.
    return tool(u"xprop"_s, {u"-id"_s, hex(window), u"WM_CLASS"_s}).contains(u"\"trayer\""_s);
}

// Tests the ancestors only, so the tray host's own top-level window does not count as embedded.
bool embeddedInTrayHost(WId window) {
    for (WId a : ancestors(window))
        if (isTrayHostWindow(a))
            return true;
    return false;
}

bool windowManagerRunning() {
    return tool(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s}).contains(u"window id"_s);
}

QList<WId> managedWindows() {
    // xprop prints "... window id # 0x1a, 0x2b"; the part after the first # yields {0x1a, 0x2b}.
    // Without a # the section is empty, and so is the list.
    const QString out = tool(u"xprop"_s, {u"-root"_s, u"_NET_CLIENT_LIST"_s});
    QList<WId> ids;
    static const QRegularExpression id(u"0x([0-9a-fA-F]+)"_s);
    for (auto it = id.globalMatch(out.section(u'#', 1)); it.hasNext();)
        ids << parseId(it.next().captured(1));
    return ids;
}

WId activeWindow() {
    static const QRegularExpression id(u"window id # 0x([0-9a-fA-F]+)"_s);
    const auto m = id.match(tool(u"xprop"_s, {u"-root"_s, u"_NET_ACTIVE_WINDOW"_s}));
    return m.hasMatch() ? parseId(m.captured(1)) : 0;
}

QList<WId> stackingOrder() {
    const QString out = tool(u"xprop"_s, {u"-root"_s, u"_NET_CLIENT_LIST_STACKING"_s});
    QList<WId> ids;
    static const QRegularExpression id(u"0x([0-9a-fA-F]+)"_s);
    for (auto it = id.globalMatch(out.section(u'#', 1)); it.hasNext();)
        ids << parseId(it.next().captured(1));
    return ids;
}

QList<WId> trayIconWindowsOf(qint64 pid) {
    QList<WId> icons;
    const QString out = tool(u"xdotool"_s, {u"search"_s, u"--pid"_s, QString::number(pid)});
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        // xdotool prints decimal ids, unlike xwininfo and xprop, so parseId does not fit here.
        const WId w = WId(line.trimmed().toULongLong());
        if (w && embeddedInTrayHost(w))
            icons << w;
    }
    return icons;
}

QString screenshot(const QString& name) {
    const QString dir = QStringLiteral(KORVANE_ARTIFACTS_DIR);
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + u".png"_s;
    // Naming the root window makes import take the picture at once; otherwise it would wait for
    // the user to pick a window.
    QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, path});
    std::cout << "artifact: " << path.toStdString() << std::endl;
    return path;
}

// The deadline is checked between calls of the condition, so a condition that runs a slow tool can
// outlast timeoutMs.
bool eventually(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace korvane::e2e
