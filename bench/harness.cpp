// korvane-bench: runs every figure side by side with its floor, prints the table and, with
// --results, writes it into bench/RESULTS.md. scripts/bench builds and runs it.
//
// Absolute times on shared machines drift, so each figure and its floor are measured in
// alternating turns within one run (round by round, the order swapped every round), and a
// figure's ratio is the median of the per-round ratios.
//
//   korvane-bench [--rounds N] [--sizes 4,1000,32767] [--work DIR] [--results FILE]
//                 [--label TEXT] [--no-xvfb] [--no-cold] [--no-far]
//                 [--only-far]
//
// --no-far leaves out the figures with a server far away (50 ms round trip, through the
// delaying relay of DelayRelay.h); --only-far runs those alone (a minute or so) and, as the
// table would lose every other figure, writes no results.
#include "DelayRelay.h"
#include "DevServerProcess.h"
#include "Figures.h"
#include "XvfbDisplay.h"
#include "connection/ConnectionString.h"
#include "connection/OdbcDriver.h"
#include "connection/OdbcTranslate.h"
#include "maintenance/DatabaseFiles.h"
#include "maintenance/SqlText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

// Runs Korvane and bare floor programs in turns as child processes and reduces the timings they
// print to tables. QProcess starts the children whose output or whole run matters; a posix_spawn
// path reads the clock just before the start, for the start-up figures. Lines such as "run <ns>"
// become milliseconds, are paired per round and end as table rows. The sections of main depend on
// their order: the memory rows use idle peaks gathered during start-up, and the far section
// attaches files created before the size loop. A failed check ends the process instead of leaving
// a gap in the table.
extern char** environ;

using namespace Qt::StringLiterals;
using namespace korvane;
using namespace korvane::bench;

namespace {

// ---- processes ----------------------------------------------------------------------------

[[noreturn]] void die(const QString& why) {
    // std::exit does not unwind the stack, so the locals of main and its callees are not destroyed
    // and the work folder stays on disk with what the failed step wrote.
    std::fprintf(stderr, "korvane-bench: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

// What a finished child leaves behind: its standard output only, and the wall time from just
// before its start until its end was seen. The time thus includes process creation, loading and
// exit, which is what the whole-process peer figures compare.
struct Output {
    QString out;
    double wallMs = 0;
};

// Runs a program to its end; any failure ends the bench with the program's own words.
Output run(const QString& program, const QStringList& args, const QByteArray& input = {},
           const QStringList& env = {}, int timeoutMs = 600000) {
    // QProcess gathers both output channels while waitForFinished runs, so a child that prints a
    // lot does not block on a full pipe. The call returns only for a normal exit with code 0,
    // hence callers parse the output without checking a status.
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first equals sign only, so a value may hold more of them: "A=b=c"
    // sets A to "b=c". An inserted name replaces the inherited one.
    for (const QString& kv : env)
        e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    p.setProcessEnvironment(e);
    const long long start = nowNanos();
    p.start(program, args);
    if (!p.waitForStarted())
        die(u"cannot start "_s + program);
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel gives the child end-of-file once the written input is through. A program
    // that reads standard input to its end would otherwise wait until the time-out; children given
    // no input get end-of-file at once.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs))
        die(program + u" did not finish"_s);
    Output o;
    // The clock is read before the output is converted and before the exit status is judged, so
    // neither adds to the time. Nanoseconds divided by 1e6 give milliseconds.
    o.wallMs = static_cast<double>(nowNanos() - start) / 1e6;
    o.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        die(program + u" "_s + args.join(u' ') + u" failed:\n"_s +
            QString::fromLocal8Bit(p.readAllStandardError()) + o.out.right(2000));
    return o;
}

// The numbers after `key` on the lines that start with it, converted by `scale`.
std::vector<double> values(const QString& out, const QString& key, double scale = 1e-6) {
    // The default scale turns nanoseconds into milliseconds: for key "run", the line "run 2500000
    // rows 4" yields 2.5, and a "span" line beside it is passed over. Callers pass 1 for figures
    // to be kept as printed, such as kilobytes, rates or absolute clock readings. No matching line
    // gives an empty vector, which a caller has to handle.
    std::vector<double> v;
    for (const QString& line : out.split(u'\n')) {
        const QStringList f = line.split(u' ');
        // The key must equal the whole first word, so "run" does not pick up a longer word that
        // begins with it. Text after the second word is ignored.
        if (f.size() >= 2 && f[0] == key)
            v.push_back(f[1].toDouble() * scale);
    }
    return v;
}

// A child started with posix_spawn (little overhead between the clock read and the exec).
struct Spawned {
    // The caller owns both the process and the read end of its output pipe: it must close the
    // descriptor (readAll does) and reap the pid, or the child stays a zombie.
    pid_t pid = -1;
    int stdoutFd = -1;
    long long startedNs = 0;
};

Spawned spawn(const QString& program, const QStringList& args, const QStringList& env) {
    // All strings, arrays and file actions are prepared before the clock is read, so their cost is
    // not charged to the child. posix_spawn does not search PATH, so the program has to be given
    // as a path.
    int fds[2];
    if (pipe(fds) != 0)
        die(u"pipe failed"_s);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe. The actions run in the order
    // they are added, so the duplicate must be made before the original descriptors are closed
    // further down.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The probes report on stdout; their warnings (no tray on this display and the like)
    // would only bury the table.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child keeps no spare pipe ends. An extra write end left open in it, or in a process it
    // starts, could hold back the end-of-file that readAll waits for.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);

    // The byte arrays own the text that argv points into, so they must outlive the posix_spawn
    // call. They are filled completely first, and only then are pointers taken from them. The
    // first one doubles as argv[0] and as the path to start.
    std::vector<QByteArray> argBytes{program.toLocal8Bit()};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    // posix_spawn finds the end of the argument array by a null pointer, as it does for the
    // environment below.
    argv.push_back(nullptr);

    std::vector<QByteArray> envBytes;
    for (const QString& kv : env)
        envBytes.push_back(kv.toLocal8Bit());
    // Inherited variables are copied unless the caller sets the same name, so the child sees one
    // value for it. Were both passed, which one counts would depend on how the child looks it up.
    for (char** e = environ; *e; ++e) {
        const QByteArray kv(*e);
        // The equals sign is part of the comparison, so an override of DISPLAY drops "DISPLAY=:0"
        // but keeps a variable whose name merely starts with DISPLAY.
        const bool overridden = std::any_of(env.begin(), env.end(), [&](const QString& o) {
            return kv.startsWith(QByteArray(o.section(u'=', 0, 0).toLocal8Bit()).append('='));
        });
        if (!overridden)
            envBytes.push_back(kv);
    }
    std::vector<char*> envp;
    for (QByteArray& kv : envBytes)
        envp.push_back(kv.data());
    envp.push_back(nullptr);

    Spawned s;
    // The last step before the start. Moving any preparation below this line would make each
    // start-up figure longer by that work.
    s.startedNs = nowNanos();
    if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        die(u"cannot start "_s + program);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copy of the write end. While it stayed open, read would never report
    // end-of-file and readAll would hang after the child's exit.
    close(fds[1]);
    s.stdoutFd = fds[0];
    return s;
}

// Reads until the last write end of the pipe is closed, normally when the child exits, then closes
// the descriptor. Call it before reap: a child with more output than the pipe holds would block in
// its write while the parent blocked waiting for it to end.
QString readAll(int fd) {
    QByteArray all;
    char buffer[4096];
    ssize_t got;
    // A signal can interrupt read with EINTR, which is not the end, so the loop goes on and the
    // inner test skips the negative count. Zero means end-of-file; any other error also ends the
    // loop, with what was read so far.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            all.append(buffer, got);
    close(fd);
    return QString::fromLocal8Bit(all);
}

// Returns the raw wait status, not the exit code. Callers take it apart with WIFEXITED and
// WEXITSTATUS, or ignore it when they ended the child themselves.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// ---- start-up ---------------------------------------------------------------------------

struct StartupSample {
    // Time from just before the spawn to the first paint in milliseconds, and the peak resident
    // memory the child reports in kilobytes.
    double ms;
    double hwmKb;
};

// Offscreen: the program reports its first paint on the shared monotonic clock.
StartupSample startOffscreen(const QString& program, const QStringList& args) {
    // The output is read to its end before the child is reaped, so the sample is taken only from a
    // child that has closed its output and exited. The offscreen platform needs no display, so the
    // figure leaves out any X server.
    Spawned s = spawn(program, args, {u"QT_QPA_PLATFORM=offscreen"_s});
    const QString out = readAll(s.stdoutFd);
    const int status = reap(s.pid);
    // "shown" is an absolute reading of the clock that spawn also used, so it is kept in
    // nanoseconds and the start is subtracted below. With a start at 5000000000 and a paint at
    // 5250000000, the sample is 250 ms.
    const std::vector<double> shown = values(out, u"shown"_s, 1);
    const std::vector<double> hwm = values(out, u"hwm_kb"_s, 1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || shown.empty() || hwm.empty())
        die(program + u" did not report its first paint"_s);
    return {(shown[0] - static_cast<double>(s.startedNs)) / 1e6, hwm[0]};
}

// ---- the cold start ---------------------------------------------------------------------

// The files a start-up reads beyond the kernel's: the programs, every library they link (the
// dynamic loader's answer), and Qt's plugins. Symbolic links resolved: the page cache holds
// the files they name.
QStringList startupFiles(const QStringList& programs) {
    QStringList files;
    // canonicalFilePath is empty for a path that does not exist, which drops it. Resolving links
    // first also lets the duplicate test work: two names of one library, or a library both
    // programs link, are listed once.
    auto add = [&](const QString& path) {
        const QString real = QFileInfo(path).canonicalFilePath();
        if (!real.isEmpty() && !files.contains(real))
            files << real;
    };
    // Takes the resolved path from an ldd line such as "libx.so => /lib/libx.so (0x7f...)". The
    // kernel's vdso has a load address but no slash, so it does not match, and neither does a
    // library reported as not found.
    static const QRegularExpression library(u"(/\\S+) \\(0x"_s);
    for (const QString& program : programs) {
        add(program);
        QProcess ldd;
        ldd.start(u"ldd"_s, {program});
        if (!ldd.waitForFinished(10000))
            die(u"ldd did not answer for "_s + program);
        for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(u'\n'))
            if (const auto m = library.match(line); m.hasMatch())
                add(m.captured(1));
    }
    // Plugins are loaded while the program runs, so ldd does not list them. The whole plugin tree
    // is taken, including plugins these programs may not load; evicting a file nobody reads costs
    // the start nothing.
    QDirIterator plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath), {u"*.so"_s}, QDir::Files,
                         QDirIterator::Subdirectories);
    while (plugins.hasNext())
        add(plugins.next());
    return files;
}

// Drops the files from the page cache (vmtouch -e), so the next start reads them from disk.
void evict(const QStringList& files) {
    QProcess vmtouch;
    vmtouch.start(u"vmtouch"_s, QStringList{u"-q"_s, u"-e"_s} + files);
    // A start after a failed eviction would read from memory and pass for a cold one, so a missing
    // tool, a time-out or a non-zero exit code ends the bench.
    if (!vmtouch.waitForFinished(30000) || vmtouch.exitCode() != 0)
        die(u"vmtouch -e failed (scripts/bootstrap installs vmtouch): "_s +
            QString::fromLocal8Bit(vmtouch.readAllStandardError()));
}

// A private X server (Xvfb, no window manager) and a connection that hears every map of a
// top-level window.
class VirtualDisplay {
  public:
    // The X server must be up before the connection is made. xcb_connect returns an object even
    // when it fails, so the error has to be asked for explicitly.
    VirtualDisplay() {
        if (!xvfb_.start("1280x1024x24"))
            die(QString::fromStdString(xvfb_.whyNot()));
        name_ = QString::fromStdString(xvfb_.display());
        connection_ = xcb_connect(name_.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection_))
            die(u"cannot connect to Xvfb at "_s + name_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // Substructure events on the root window report the mapping of its direct children. With
        // no window manager to put frames around them, a program's top-level windows are such
        // children.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        // XCB buffers requests, so without the flush the event selection might reach the server
        // only after the first program has mapped its window, and that event would be lost.
        xcb_flush(connection_);
    }
    // The body runs before the members are destroyed, so the connection is closed while the X
    // server is still there.
    ~VirtualDisplay() { xcb_disconnect(connection_); } // then Xvfb ends
    // The class owns a raw connection and a server process; a copy would disconnect the same
    // connection twice.
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Process start to its first top-level window mapped; the process is then ended.
    double timeToMap(const QString& program, const QStringList& args) {
        // Events left from the previous program, such as a second window mapped while it was being
        // ended, are thrown away first. Otherwise one could be taken for this program's window and
        // give a time far too short.
        drain();
        Spawned s = spawn(program, args, {u"QT_QPA_PLATFORM=xcb"_s, u"DISPLAY="_s + name_});
        // Nothing is read from this child. Its window is what is observed, and closing the
        // descriptor here keeps repeated starts from using up descriptors.
        close(s.stdoutFd);
        std::optional<long long> mapped;
        const long long deadline = s.startedNs + 30'000'000'000LL;
        while (!mapped && nowNanos() < deadline) {
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            // The wait ends as soon as the X server sends something, or after 100 ms so that the
            // 30 second deadline is looked at again. The polling step therefore does not round the
            // measured time up.
            poll(&p, 1, 100);
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // The top bit of the type marks events sent by another client and is masked off
                // before comparing. Only the first map counts; later events in the queue are still
                // taken out and freed, since each one is allocated by XCB.
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !mapped)
                    mapped = nowNanos();
                free(event);
            }
        }
        // The program would stay open with its window, so it is told to end and then waited for
        // before the next turn. This also happens when no window appeared, before that is
        // reported.
        kill(s.pid, SIGTERM);
        reap(s.pid);
        if (!mapped)
            die(program + u" mapped no window on "_s + name_);
        return static_cast<double>(*mapped - s.startedNs) / 1e6;
    }

  private:
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            free(event);
    }
    // Declared first, so it is destroyed last among the members: the display outlives everything
    // here that refers to it.
    test::XvfbDisplay xvfb_;
    QString name_;
    xcb_connection_t* connection_ = nullptr;
};

// Used for a descriptive line of the report, so it is lenient where run is strict: a program that
// cannot start or takes over ten seconds gives an empty string, and the exit code is ignored.
// Standard error follows standard output, so it supplies the line only when the latter is empty.
QString firstLineOf(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())
        .section(u'\n', 0, 0)
        .trimmed();
}

// ---- a server far away -----------------------------------------------------------------------

// The round trips of a program's timed runs, as the relay saw them begin within each run's
// span ("span <start ns> <end ns>" lines), and their requests by kind over all runs.
struct RoundTrips {
    // One entry per timed run, while kinds adds up over all of those runs. The two grow together
    // in add, which is what lets kindsText divide one by the size of the other.
    std::vector<double> perRun;
    std::map<uint8_t, int> kinds;

    void add(const QString& out, const DelayRelay& relay) {
        for (const QString& line : out.split(u'\n')) {
            const QStringList f = line.split(u' ');
            if (f.size() != 3 || f[0] != u"span"_s)
                continue;
            // The child prints its spans on the same steady clock the relay stamps requests with,
            // so its numbers can be looked up here directly. Requests of the warm-up, which prints
            // no span, stay out of the count.
            const std::vector<uint8_t> types =
                relay.requestTypesBetween(f[1].toLongLong(), f[2].toLongLong());
            perRun.push_back(static_cast<double>(types.size()));
            for (uint8_t t : types)
                ++kinds[t];
        }
    }

    // "pre-login 1, login 1, batch 2" per run.
    QString kindsText() const {
        QStringList parts;
        // The totals are divided by the number of runs: 30 batches over 15 runs print as "batch
        // 2", and 40 as "batch 2.67". With no runs recorded there are no kinds either, so the loop
        // does not start and nothing is divided by zero.
        for (const auto& [type, count] : kinds) {
            const QString kind = type == 0x01   ? u"batch"_s
                                 : type == 0x03 ? u"procedure call"_s
                                 : type == 0x06 ? u"attention"_s
                                 : type == 0x0E ? u"transaction request"_s
                                 : type == 0x10 ? u"login"_s
                                 : type == 0x12 ? u"pre-login"_s
                                                : u"packet type 0x%1"_s.arg(int{type}, 2, 16, QChar(u'0'));
            parts << kind + u" "_s +
                         QString::number(static_cast<double>(count) / static_cast<double>(perRun.size()), 'g',
                                         3);
        }
        return parts.join(u", "_s);
    }
};

// "5", or "5-6" when the runs differ.
QString tripsText(const std::vector<double>& trips) {
    if (trips.empty())
        return u"?"_s;
    // Runs of 5, 6 and 5 round trips give "5-6", which shows a varying count that a median would
    // hide. An empty list has no minimum to point at, hence the return above.
    const auto [low, high] = std::minmax_element(trips.begin(), trips.end());
    return *low == *high ? QString::number(*low) : QString::number(*low) + u"-"_s + QString::number(*high);
}

QString machine() {
    QString cpu;
    QFile info(u"/proc/cpuinfo"_s);
    if (info.open(QIODevice::ReadOnly)) {
        // The file is read whole instead of line by line until its end, as files under /proc
        // report a size of zero. The first processor's name stands for the machine; if no line
        // carries one, the name stays empty.
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("model name")) {
                cpu = QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
    }
    QString memory;
    QFile mem(u"/proc/meminfo"_s);
    if (mem.open(QIODevice::ReadOnly)) {
        // The first line of meminfo is the total in kB, padded with spaces that simplified reduces
        // to one. "MemTotal: 16384000 kB" gives 16384000 as the second field, printed as 15.6 GiB.
        const QList<QByteArray> f = mem.readLine().simplified().split(' ');
        if (f.size() >= 2)
            memory = QString::number(f[1].toDouble() / 1024 / 1024, 'f', 1) + u" GiB"_s;
    }
    return cpu + u", "_s + QString::number(QThread::idealThreadCount()) + u" CPUs, "_s + memory +
           u" RAM; "_s + QSysInfo::prettyProductName() + u", kernel "_s + QSysInfo::kernelVersion();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    int rounds = 5;
    QList<int> sizes = {4, 1000, 32767};
    // Shared memory is preferred because it keeps the databases' files off the disk, whose speed
    // would otherwise enter the figures. The process id in the name keeps two benches on one
    // machine apart.
    QString work = QDir(u"/dev/shm"_s).exists() ? u"/dev/shm"_s : QDir::tempPath();
    work += u"/korvane-bench-"_s + QString::number(QCoreApplication::applicationPid());
    QString results, label;
    bool xvfb = true;
    bool cold = true;
    bool far = true;
    bool onlyFar = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString a = arguments[i];
        // An option given last without its value gets an empty string. Options that take a value
        // advance the index once more, so that the value is not read as an option itself.
        const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        // Text that is not a number converts to 0 and is raised to 1, so there is at least one
        // round and the medians have something to work on.
        if (a == u"--rounds"_s)
            rounds = std::max(1, next.toInt()), ++i;
        else if (a == u"--sizes"_s) {
            sizes.clear();
            for (const QString& s : next.split(u','))
                sizes.append(s.toInt());
            ++i;
        } else if (a == u"--work"_s)
            work = next, ++i;
        else if (a == u"--results"_s)
            results = next, ++i;
        else if (a == u"--label"_s)
            label = next, ++i;
        else if (a == u"--no-xvfb"_s)
            xvfb = false;
        else if (a == u"--no-cold"_s)
            cold = false;
        else if (a == u"--no-far"_s)
            far = false;
        else if (a == u"--only-far"_s)
            onlyFar = true;
        else
            die(u"unknown argument "_s + a + u" (see the comment at the top of bench/harness.cpp)"_s);
    }
    // Checked after all arguments are read, so the order of the options does not matter. Clearing
    // the sizes is what skips the whole size loop below, and clearing the results path keeps the
    // file untouched even if --results was given.
    if (onlyFar) {
        if (!far)
            die(u"--only-far and --no-far leave nothing to run"_s);
        sizes.clear();
        xvfb = cold = false;
        results.clear();
    }
    // The folder is emptied before use, so nothing from an earlier run is attached or measured.
    // This holds for a folder named with --work too: it is deleted with its contents here and
    // again at the end.
    QDir(work).removeRecursively();
    if (!QDir().mkpath(work))
        die(u"cannot create "_s + work);
    // Qt programs want a private runtime directory; a bench run has its own.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = work + u"/runtime"_s;
        QDir().mkpath(runtime);
        // Only the owner may enter it. Qt checks the owner and the permissions of the runtime
        // directory and warns when others have access.
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    }
    // Line buffering makes each progress line appear when it is printed, even when the output goes
    // to a pipe or a file, where it would otherwise be held back in blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto say = [](const QString& s) { std::printf("%s\n", s.toLocal8Bit().constData()); };

    // The build passes the paths of the programs as string literals. Two stand for Korvane's
    // window at start-up: benchWindow reports its own first paint and is used offscreen, while
    // korvane is started under Xvfb, where the X server shows when the window appears.
    const QString floorWindow = QStringLiteral(KORVANE_BENCH_FLOOR_WINDOW);
    const QString benchWindow = QStringLiteral(KORVANE_BENCH_WINDOW);
    const QString korvane = QStringLiteral(KORVANE_BENCH_KORVANE);
    const QString form = QStringLiteral(KORVANE_BENCH_FORM);
    const QString odbc = QStringLiteral(KORVANE_BENCH_ODBC);
    const QString seed = QStringLiteral(KORVANE_BENCH_SEED);
    const QString devserver = QStringLiteral(KORVANE_BENCH_DEVSERVER);
    const QStringList offscreen = {u"QT_QPA_PLATFORM=offscreen"_s};
    const QStringList header = {u"Figure"_s, u"Korvane"_s, u"Floor"_s, u"Ratio"_s, u"Target"_s, u"Result"_s};

    std::vector<Row> rows;
    std::vector<Row> peers;  // tsql against the floor program as whole processes
    std::vector<Row> server; // the devserver's own speed
    // Start-ups are short and vary, so each round counts three times: 5 rounds make 15 starts of
    // each program. Zero for --only-far makes the start-up loops below do nothing.
    const int startupRuns = onlyFar ? 0 : rounds * 3;

    // 1. Start-up: Korvane against the same window built in plain Qt (the floor), and,
    // for reference, against one empty window. Turns rotate through the three programs, the
    // order reversed every other round.
    const QStringList floorArgs = {u"--quit-on-show"_s};
    const QStringList emptyArgs = {u"--empty"_s, u"--quit-on-show"_s};
    if (!onlyFar)
        say(u"start-up, offscreen: %1 runs each"_s.arg(startupRuns));
    Paired startup, startupEmpty;
    Paired memoryIdle;
    // Each turn starts three new processes and each pairing is a round of one sample a side.
    // Korvane's one sample serves both comparisons, so its two rows rest on the same starts.
    for (int r = 0; r < startupRuns; ++r) {
        StartupSample ours, floor, empty;
        if (r % 2) {
            empty = startOffscreen(floorWindow, emptyArgs);
            floor = startOffscreen(floorWindow, floorArgs);
            ours = startOffscreen(benchWindow, {});
        } else {
            ours = startOffscreen(benchWindow, {});
            floor = startOffscreen(floorWindow, floorArgs);
            empty = startOffscreen(floorWindow, emptyArgs);
        }
        startup.addRound({ours.ms}, {floor.ms});
        startupEmpty.addRound({ours.ms}, {empty.ms});
        // The peaks come from the same starts as the times. They are used twice later: as the
        // floor of the memory rows at each size, and in the row for memory at first paint.
        memoryIdle.addRound({ours.hwmKb}, {floor.hwmKb});
    }
    rows.push_back(ratioRow(u"Start-up to first paint, offscreen (ms)"_s, startup, 1.1));
    // The limit of 0 is passed for figures shown for reference; those held to a target pass the
    // ratio allowed, such as 1.1.
    rows.push_back(
        ratioRow(u"Start-up to first paint, offscreen, against an empty window (ms)"_s, startupEmpty, 0));

    // The cold start: before every start, the programs, their libraries and Qt's plugins
    // evicted from the page cache, the same files for both.
    if (cold) {
        // The list is made once for both programs together. Making it reads the files' names and
        // links each time, and both sides have to start from the same evicted set.
        const QStringList files = startupFiles({benchWindow, floorWindow});
        say(u"cold start, offscreen: %1 runs each (%2 files evicted before each)"_s.arg(startupRuns)
                .arg(files.size()));
        Paired coldStart;
        for (int r = 0; r < startupRuns; ++r) {
            StartupSample ours, floor;
            // Evicted before each start, not once a round: the two programs share libraries, so
            // the first would load them for the second and only one of them would start cold.
            if (r % 2) {
                evict(files);
                floor = startOffscreen(floorWindow, floorArgs);
                evict(files);
                ours = startOffscreen(benchWindow, {});
            } else {
                evict(files);
                ours = startOffscreen(benchWindow, {});
                evict(files);
                floor = startOffscreen(floorWindow, floorArgs);
            }
            coldStart.addRound({ours.ms}, {floor.ms});
        }
        rows.push_back(
            ratioRow(u"Cold start to first paint, offscreen, page cache evicted (ms)"_s, coldStart, 1.1));
    }

    if (xvfb) {
        say(u"start-up, Xvfb: %1 runs each"_s.arg(startupRuns));
        // One display serves all the starts, so the X server's own start is in none of the
        // figures. It ends with this block, before the database sections begin.
        VirtualDisplay display;
        Paired mapped, mappedEmpty;
        for (int r = 0; r < startupRuns; ++r) {
            double ours, floor, empty;
            if (r % 2) {
                empty = display.timeToMap(floorWindow, {u"--empty"_s});
                floor = display.timeToMap(floorWindow, {});
                ours = display.timeToMap(korvane, {});
            } else {
                ours = display.timeToMap(korvane, {});
                floor = display.timeToMap(floorWindow, {});
                empty = display.timeToMap(floorWindow, {u"--empty"_s});
            }
            mapped.addRound({ours}, {floor});
            mappedEmpty.addRound({ours}, {empty});
        }
        rows.push_back(ratioRow(u"Start-up to window mapped, Xvfb (ms)"_s, mapped, 1.1));
        rows.push_back(
            ratioRow(u"Start-up to window mapped, Xvfb, against an empty window (ms)"_s, mappedEmpty, 0));
    }

    // 2-5 against the devserver at each size.
    const std::optional<OdbcDriverInfo> driver = findOdbcDriver();
    if (!driver)
        die(u"no ODBC driver for SQL Server is registered (scripts/bootstrap registers FreeTDS)"_s);
    const QString query = databaseListQuery();
    const QString attachName = u"bench_roundtrip"_s;
    const QString pairDir = work + u"/roundtrip"_s;
    // One pair of files serves every size and the far section as well. That works because each
    // round trip ends with the detach, which leaves the files free for the next program or server
    // to attach.
    run(devserver, {u"create-files"_s, attachName, pairDir});
    // These names have to match what create-files writes: the database's name with .mdf, and with
    // _log.ldf for the log.
    const QString dataFile = pairDir + u"/"_s + attachName + u".mdf"_s;
    const QString logFile = pairDir + u"/"_s + attachName + u"_log.ldf"_s;
    const QString attach = attachBatch(attachName, dataFile, logFile);
    const QString detach = detachCommand(attachName);
    // tsql collects lines until "go" sends them, and "exit" then ends it, so one input makes it
    // connect, list and leave.
    const QByteArray tsqlInput = (query + u"\ngo\nexit\n"_s).toUtf8();
    // With 5 rounds each side gets 15 timed runs. The same number goes to both programs, so that
    // both give a round the same weight.
    const int inner = 3; // timed runs per process per round

    for (const int size : sizes) {
        const QString dir = work + u"/size-"_s + QString::number(size);
        say(u"%1 databases: seeding"_s.arg(size));
        // A fresh server already has four databases, so only the rest is seeded: 996 for a size of
        // 1000, none for 4.
        run(seed, {QString::number(size - 4), dir + u"/data"_s, dir + u"/files"_s});
        test::DevServerOptions serverOptions;
        serverOptions.logins = {{u"bench"_s, std::nullopt}};
        serverOptions.dataDir = dir + u"/data"_s;
        // Each size has a server of its own, destroyed at the end of the iteration, so a size is
        // never measured beside the server of the previous one.
        test::DevServerProcess server_(serverOptions);
        try {
            server_.start();
        } catch (const std::exception& e) {
            die(u"the devserver did not start: "_s + QString::fromLocal8Bit(e.what()));
        }
        // The floor connects with the string Korvane's own code composes and translates, through
        // the same driver. A difference in connection options would otherwise show up as a
        // difference between the programs.
        const OdbcTranslation odbcString =
            translateToOdbc(composeConnectionString(server_.dataSource(), u"bench"_s, QString()), *driver);
        if (!odbcString.ok())
            die(odbcString.error);
        const QString n = QLocale(QLocale::English).toString(size);
        const QStringList tsqlArgs = {u"-H"_s, u"127.0.0.1"_s, u"-p"_s, QString::number(server_.port()),
                                      u"-U"_s, u"bench"_s,     u"-P"_s, QString()};

        say(u"%1 databases: connect and list, attach and detach, %2 rounds"_s.arg(size).arg(rounds));
        Paired list, roundtrip, process, listTimeOut, roundtripTimeOut;
        for (int r = 0; r < rounds; ++r) {
            // Calling one of these functions is one turn: a new process that warms up once and
            // prints its timed runs. Creating them starts nothing, so the code below decides the
            // order. They capture by reference and are used only within the round.
            std::function<std::vector<double>()> ours = [&] {
                return values(run(form,
                                  {u"list"_s, server_.dataSource(), u"bench"_s, QString::number(size),
                                   QString::number(inner)},
                                  {}, offscreen)
                                  .out,
                              u"run"_s);
            };
            std::function<std::vector<double>()> floor = [&] {
                return values(
                    run(odbc, {u"list"_s, odbcString.connectionString, query, QString::number(inner)}).out,
                    u"run"_s);
            };
            // The same floor with the query time-out Korvane sets on every statement (30 s, so
            // that a server that stops answering never blocks the window for good): with a
            // time-out the driver waits for the answer in another way.
            const QStringList withTimeOut = {u"KORVANE_BENCH_QUERY_TIMEOUT=30"_s};
            std::function<std::vector<double>()> floorTimeOut = [&] {
                return values(run(odbc,
                                  {u"list"_s, odbcString.connectionString, query, QString::number(inner)}, {},
                                  withTimeOut)
                                  .out,
                              u"run"_s);
            };
            std::function<std::vector<double>()> oursTrip = [&] {
                return values(run(form,
                                  {u"roundtrip"_s, server_.dataSource(), u"bench"_s, dataFile, logFile,
                                   attachName, QString::number(inner)},
                                  {}, offscreen)
                                  .out,
                              u"run"_s);
            };
            std::function<std::vector<double>()> floorTrip = [&] {
                return values(run(odbc, {u"roundtrip"_s, odbcString.connectionString, query, attach, detach,
                                         QString::number(inner)})
                                  .out,
                              u"run"_s);
            };
            std::function<std::vector<double>()> floorTripTimeOut = [&] {
                return values(run(odbc,
                                  {u"roundtrip"_s, odbcString.connectionString, query, attach, detach,
                                   QString::number(inner)},
                                  {}, withTimeOut)
                                  .out,
                              u"run"_s);
            };
            // The peer: tsql as a whole process, against the floor as a whole process.
            std::function<std::vector<double>()> peer = [&] {
                // The row count in tsql's output is checked, since it could exit normally after
                // listing nothing, and a failed login or query would then look like a very fast
                // peer.
                const Output o = run(u"tsql"_s, tsqlArgs, tsqlInput, {u"TDSVER=7.4"_s});
                if (!o.out.contains(u"(%1 rows affected)"_s.arg(size)))
                    die(u"tsql did not list %1 rows:\n"_s.arg(size) + o.out.right(500));
                return std::vector<double>{o.wallMs};
            };
            std::function<std::vector<double>()> floorProcess = [&] {
                // No timed runs are asked for, because here the time of the whole process is the
                // figure, start and exit included, as it is for tsql.
                return std::vector<double>{
                    run(odbc, {u"list"_s, odbcString.connectionString, query, u"0"_s}).wallMs};
            };
            const bool small = size < 100; // the time-out's cost shows only where little else does
            if (r % 2) {
                // The order of the names is the order of the turns: the parts of one declaration
                // are initialised from left to right, so the floors run first here and Korvane
                // last. Sorting the names would change what is measured.
                const auto fq = small ? floorTimeOut() : std::vector<double>{}, f = floor(), o = ours();
                // A round takes Korvane's samples first and the floor's second whatever order they
                // ran in. Swapped arguments would turn the ratio upside down.
                list.addRound(o, f);
                if (small)
                    listTimeOut.addRound(o, fq);
                const auto ftq = small ? floorTripTimeOut() : std::vector<double>{}, ft = floorTrip(),
                           ot = oursTrip();
                roundtrip.addRound(ot, ft);
                if (small)
                    roundtripTimeOut.addRound(ot, ftq);
                const auto fp = floorProcess(), p = peer();
                process.addRound(p, fp);
            } else {
                // The mirror image of the other branch, pair by pair. Drift within a round then
                // favours each side in turn instead of the same one throughout.
                const auto o = ours(), f = floor(), fq = small ? floorTimeOut() : std::vector<double>{};
                list.addRound(o, f);
                if (small)
                    listTimeOut.addRound(o, fq);
                const auto ot = oursTrip(), ft = floorTrip(),
                           ftq = small ? floorTripTimeOut() : std::vector<double>{};
                roundtrip.addRound(ot, ft);
                if (small)
                    roundtripTimeOut.addRound(ot, ftq);
                const auto p = peer(), fp = floorProcess();
                process.addRound(p, fp);
            }
        }
        rows.push_back(ratioRow(u"Connect and list, %1 databases (ms)"_s.arg(n), list, 1.15));
        if (size < 100)
            rows.push_back(ratioRow(
                u"Connect and list, %1 databases, against the raw ODBC floor with the same query time-out (ms)"_s
                    .arg(n),
                listTimeOut, 0));
        rows.push_back(ratioRow(u"Attach + detach round trip, %1 databases (ms)"_s.arg(n), roundtrip, 1.15));
        if (size < 100)
            rows.push_back(ratioRow(
                u"Attach + detach round trip, %1 databases, against the raw ODBC floor with the same query "
                u"time-out (ms)"_s.arg(n),
                roundtripTimeOut, 0));
        Row p = ratioRow(u"tsql connect and list, %1 databases, whole process (ms)"_s.arg(n), process, 0);
        // tsql is a comparison, not something Korvane has to meet, so the target and verdict
        // ratioRow filled in are replaced.
        p.target = u"-"_s;
        p.verdict = u"-"_s;
        peers.push_back(p);

        // 4. Memory: peak resident after connect and list, against the floor window.
        say(u"%1 databases: memory"_s.arg(size));
        // A peak only ever rises within a process, so each sample needs a process of its own.
        // Three are enough for a median, and no floor turn alternates with them because the
        // floor's peaks were taken at start-up.
        std::vector<double> peak;
        for (int r = 0; r < 3; ++r)
            peak.push_back(
                values(run(form, {u"memory"_s, server_.dataSource(), u"bench"_s, QString::number(size)}, {},
                           offscreen)
                           .out,
                       u"hwm_kb"_s, 1)
                    .at(0));
        // Kilobytes to megabytes: a median peak of 71680 kB over a floor of 51200 kB is 20 MB
        // above. The floor window never connected, so the difference includes what the driver and
        // the connection take as well as the rows.
        const double above = (median(peak) - median(memoryIdle.floor)) / 1024;
        // The target is the same in each of these rows, but a verdict is given only at 32767
        // databases; smaller sizes show a dash.
        rows.push_back({u"Peak memory after connect and list, %1 databases (MB)"_s.arg(n),
                        ms(median(peak) / 1024), ms(median(memoryIdle.floor) / 1024),
                        u"+"_s + ms(above) + u" MB"_s, u"<= +25 MB"_s,
                        size == 32767 ? (above <= 25 ? u"met"_s : u"MISSED"_s) : u"-"_s});

        // 5. Scrolling the full grid, page by page, each step painted.
        if (size == sizes.last() && size > 100) {
            say(u"%1 databases: scrolling"_s.arg(size));
            const QString out =
                run(form, {u"scroll"_s, server_.dataSource(), u"bench"_s, QString::number(size)}, {},
                    offscreen)
                    .out;
            const std::vector<double> steps = values(out, u"step"_s);
            if (steps.empty())
                die(u"the grid did not scroll"_s);
            // The verdict rests on the 99th percentile, so a rare slow step does not decide it;
            // the maximum is printed beside it to keep such a step visible.
            const double p99 = percentile(steps, 0.99);
            rows.push_back(
                {u"Scroll one page, %1 rows: median / p99 / max (ms, %2 steps)"_s.arg(n).arg(steps.size()),
                 ms(median(steps)) + u" / "_s + ms(p99) + u" / "_s +
                     ms(*std::max_element(steps.begin(), steps.end())),
                 u"-"_s, u"-"_s, u"p99 <= 16.7 ms"_s, p99 <= 16.7 ? u"met"_s : u"MISSED"_s});
            const double jump = values(out, u"jump"_s).at(0);
            rows.push_back({u"Jump first row -> last row, %1 rows (ms)"_s.arg(n), ms(jump), u"-"_s, u"-"_s,
                            u"<= 16.7 ms"_s, jump <= 16.7 ? u"met"_s : u"MISSED"_s});
        }

        // The devserver's own speed, reported apart.
        say(u"%1 databases: devserver speed"_s.arg(size));
        const double sessions =
            values(run(odbc, {u"sessions"_s, odbcString.connectionString, u"2"_s}).out, u"rate"_s, 1).at(0);
        const double queries =
            values(run(odbc, {u"queries"_s, odbcString.connectionString, query, u"2"_s}).out, u"rate"_s, 1)
                .at(0);
        // The row type is borrowed for a table of three columns: sessions per second stand in the
        // field for Korvane and list queries per second in the one for the floor. The printing
        // code further down reads them back that way, so the fields must not be exchanged.
        server.push_back({u"%1 databases"_s.arg(n),
                          QString::number(sessions, 'f', 0),
                          QString::number(queries, 'f', 1),
                          {},
                          {},
                          {}});
    }
    // 6. A server far away: 5 databases behind a relay holding every chunk 25 ms each way.
    // Korvane's window and the raw ODBC floor send their own statements; the round trips are
    // counted as the relay sees them, so the figures follow what the code does.
    std::vector<Row> farRows;
    QString farKinds; // each figure's round trips by request, per run
    double farSeconds = 0;
    // The hold in one direction. A round trip passes the relay twice, so it takes at least 50 ms,
    // and the titles and checks below use twice this value.
    constexpr int oneWayMs = 25;
    if (far) {
        const long long farStart = nowNanos();
        const QString dir = work + u"/far"_s;
        // Nothing is seeded, so the server starts with its own four databases; the preset's makes
        // five.
        run(seed, {u"0"_s, dir + u"/data"_s, dir + u"/files"_s});
        test::DevServerOptions serverOptions;
        serverOptions.logins = {{u"bench"_s, std::nullopt}};
        serverOptions.dataDir = dir + u"/data"_s;
        serverOptions.logBatches = true; // the round trips' count checked against the server's log
        test::DevServerProcess server_(serverOptions);
        try {
            server_.start();
        } catch (const std::exception& e) {
            die(u"the devserver did not start: "_s + QString::fromLocal8Bit(e.what()));
        }
        // The relay sits in front of the server, and both programs are given its port instead of
        // the server's, so they meet the same delay. It also records the requests with their
        // times, which the round-trip counts are made from.
        DelayRelay relay(static_cast<uint16_t>(server_.port()), oneWayMs);
        const QString farSource = u"127.0.0.1,"_s + QString::number(relay.port());
        const OdbcTranslation farString =
            translateToOdbc(composeConnectionString(farSource, u"bench"_s, QString()), *driver);
        if (!farString.ok())
            die(farString.error);
        const int farDatabases = 5; // a fresh server's four and the preset's

        // The preset's database and its two copies; attached from the first to begin with.
        const QString presetName = u"bench_preset"_s;
        // Two sets of files for one database name, in two folders. The name can be attached from
        // only one of them at a time, so a swap has to detach before it attaches.
        run(devserver, {u"create-files"_s, presetName, dir + u"/copy-a"_s});
        run(devserver, {u"create-files"_s, presetName, dir + u"/copy-b"_s});
        const auto copy = [&](const QString& which, const QString& suffix) -> QString {
            return dir + u"/copy-"_s + which + u"/"_s + presetName + suffix;
        };
        const QString dataA = copy(u"a"_s, u".mdf"_s), logA = copy(u"a"_s, u"_log.ldf"_s);
        const QString dataB = copy(u"b"_s, u".mdf"_s), logB = copy(u"b"_s, u"_log.ldf"_s);
        const QString attachA = attachBatch(presetName, dataA, logA);
        const QString attachB = attachBatch(presetName, dataB, logB);
        const QString detachPreset = detachCommand(presetName);
        const QString presetFiles = databaseFilesQuery(presetName);
        // The window's preset run refuses to start unless the database is attached from the first
        // copy. Both sides' swaps end with that copy attached again, so the state holds from turn
        // to turn.
        run(odbc, {u"batches"_s, farString.connectionString, u"0"_s, attachA});
        // Read after the setup, so that the attach above is not counted as part of the first turn.
        qsizetype batchesSeen = server_.batches().size();
        // A swap as the window's preset makes it: the files of the database it detaches (to
        // attach it again should the server refuse the preset's), the detach, the list, the
        // attach, the list.
        const QStringList swaps = {presetFiles, detachPreset, query, attachB, query,
                                   presetFiles, detachPreset, query, attachA, query};

        // The arguments of one figure for the two programs: ours goes to the window's bench, floor
        // to the ODBC one. Both carry the same number of timed runs.
        struct Figure {
            QString name;
            QStringList ours, floor;
        };
        const QString innerRuns = QString::number(inner);
        const std::vector<Figure> figures = {
            {u"Connect and list, %1 databases"_s.arg(farDatabases),
             {u"list"_s, farSource, u"bench"_s, QString::number(farDatabases), innerRuns},
             {u"list"_s, farString.connectionString, query, innerRuns}},
            {u"Attach + detach, %1 databases"_s.arg(farDatabases),
             {u"roundtrip"_s, farSource, u"bench"_s, dataFile, logFile, attachName, innerRuns},
             {u"roundtrip"_s, farString.connectionString, query, attach, detach, innerRuns}},
            // For reference: the fewest round trips the same two clicks could take, each action
            // sending the list in the batch that changes it.
            {u"Attach + detach, %1 databases, against a floor sending each action and its list in one batch"_s
                 .arg(farDatabases),
             {u"roundtrip"_s, farSource, u"bench"_s, dataFile, logFile, attachName, innerRuns},
             {u"batches"_s, farString.connectionString, innerRuns, attach + u"\n"_s + query,
              detach + u"\n"_s + query}},
            {u"Preset swap there and back (two presets), %1 databases"_s.arg(farDatabases),
             {u"preset"_s, farSource, u"bench"_s, presetName, dataA, logA, dataB, logB, innerRuns},
             QStringList{u"batches"_s, farString.connectionString, innerRuns} + swaps},
        };
        say(u"a server %1 ms away: %2 rounds"_s.arg(2 * oneWayMs).arg(rounds));
        for (const Figure& figure : figures) {
            Paired time;
            RoundTrips oursTrips, floorTrips;
            // One process from start to end, checked and counted. It must not overlap another
            // turn: the relay's requests are picked by time and the server's log by position, so
            // the traffic of a second program would be mixed in.
            const auto turn = [&](const QString& program, const QStringList& args, const QStringList& env,
                                  RoundTrips& trips) {
                const long long before = nowNanos();
                const QString out = run(program, args, {}, env).out;
                // This takes in the whole life of the process, with its login and warm-up, because
                // the server's log covers those too. The counts for the table are narrower and
                // come from the printed spans.
                const std::vector<uint8_t> sent = relay.requestTypesBetween(before, nowNanos());
                // The count's own check: every batch the devserver logged in the program's
                // life began a round trip of its own at the relay (a procedure call may be
                // logged as a batch or not).
                const qsizetype logged = server_.batches().size() - batchesSeen;
                // Moved on right away, so that the next turn counts only its own batches.
                batchesSeen += logged;
                const auto batches = std::count(sent.begin(), sent.end(), uint8_t{0x01});
                const auto calls = std::count(sent.begin(), sent.end(), uint8_t{0x03});
                // With 12 batches and 3 procedure calls at the relay, the log may hold 12 to 15
                // entries. Fewer or more would mean that one of the two missed or doubled a
                // request, and the round trips in the table could not be relied on.
                if (logged < batches || logged > batches + calls)
                    die(figure.name +
                        u": the devserver logged %1 batches where the relay saw %2 batch and %3 "
                        u"procedure-call round trips"_s.arg(logged)
                            .arg(batches)
                            .arg(calls));
                trips.add(out, relay);
                return values(out, u"run"_s);
            };
            for (int r = 0; r < rounds; ++r) {
                std::vector<double> o, f;
                if (r % 2) {
                    f = turn(odbc, figure.floor, {}, floorTrips);
                    o = turn(form, figure.ours, offscreen, oursTrips);
                } else {
                    o = turn(form, figure.ours, offscreen, oursTrips);
                    f = turn(odbc, figure.floor, {}, floorTrips);
                }
                // As at the sizes above, Korvane's samples go first whichever program ran first.
                time.addRound(o, f);
            }
            // The relay's own check, on the floor, whose spans are exactly its timed runs (the
            // window's also hold the painting after each action): each round trip held at
            // least the two holds.
            if (median(time.floor) < median(floorTrips.perRun) * 2 * oneWayMs)
                die(figure.name +
                    u": the floor took %1 ms for %2 round trips, less than the relay holds them"_s
                        .arg(median(time.floor))
                        .arg(median(floorTrips.perRun)));
            // There is no target for these rows, so the two free columns are reused: the target
            // holds Korvane's round trips and the verdict the floor's. farHeader names them
            // accordingly.
            Row row = ratioRow(figure.name + u" (ms)"_s, time, 0);
            row.target = tripsText(oursTrips.perRun);
            row.verdict = tripsText(floorTrips.perRun);
            farRows.push_back(row);
            farKinds += u"  "_s + figure.name + u": Korvane "_s + oursTrips.kindsText() + u"; floor "_s +
                        floorTrips.kindsText() + u"\n"_s;
        }
        farSeconds = static_cast<double>(nowNanos() - farStart) / 1e9;
    }

    // With --only-far the start-up loops ran no turns, yet their rows were added. They are
    // dropped, and the memory row is not built, since its medians would have no samples.
    if (onlyFar)
        rows.clear(); // the start-up rows above, of no runs
    else
        rows.push_back({u"Peak memory at first paint, no connection (MB)"_s,
                        ms(median(memoryIdle.ours) / 1024), ms(median(memoryIdle.floor) / 1024),
                        u"+"_s + ms((median(memoryIdle.ours) - median(memoryIdle.floor)) / 1024) + u" MB"_s,
                        u"-"_s, u"-"_s});

    // The report.
    const QString when = QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-dd HH:mm 'UTC'"_s);
    // The version is cut out of tsql's own report, which takes a shell for the pipe. If that
    // yields nothing, the text simply has a gap there.
    const QString versions = u"Qt "_s + QString::fromLatin1(qVersion()) + u"; FreeTDS "_s +
                             firstLineOf(u"sh"_s, {u"-c"_s, u"tsql -C | sed -n 's/.*Version: *//p'"_s}) +
                             u" through unixODBC (driver \""_s + driver->name + u"\")"_s;
    QString text;
    QTextStream t(&text);
    t << "Machine: " << machine() << "\n";
    t << "Date: " << when << (label.isEmpty() ? QString() : u"; build: "_s + label) << "\n";
    t << "Software: " << versions.trimmed() << "\n";
    t << "Method: " << rounds << " rounds of alternating turns (order swapped every round); each turn "
      << inner << " timed runs after one warm-up; start-up " << startupRuns
      << " alternating process starts each. Figures are medians; a ratio is the median of the per-round "
         "ratios.\n\n";
    // The same header text is printed here and turned into a list for the results file below, so
    // the two reports agree.
    say(u"\n"_s + text + (onlyFar ? QString() : plainTable(rows, header)));
    const QStringList peerHeader = {u"Peer"_s, u"tsql"_s, u"Floor"_s, u"Ratio"_s, u"Target"_s, u"Result"_s};
    if (!onlyFar)
        say(plainTable(peers, peerHeader));
    const QStringList serverHeader = {u"devserver"_s, u"Sessions/s"_s, u"List queries/s"_s};
    QString serverPlain;
    for (const Row& r : server)
        serverPlain +=
            r.figure.leftJustified(18) + r.ours.rightJustified(12) + r.floor.rightJustified(16) + u"\n"_s;
    if (!onlyFar)
        say(serverHeader.join(u"  "_s) + u"\n"_s + serverPlain);
    // The far figures' rows carry the round trips where the others carry target and result.
    const QStringList farHeader = {u"%1 ms round trip"_s.arg(2 * oneWayMs),
                                   u"Korvane"_s,
                                   u"Floor"_s,
                                   u"Ratio"_s,
                                   u"Korvane round trips"_s,
                                   u"Floor round trips"_s};
    const QString farNote =
        u"A server %1 ms away: every chunk held %2 ms each way by a relay in the harness (the kernel "
        u"here has no netem), %3 rounds as above; round trips are per run, as the relay counted them "
        u"(login steps included); this section took %4 s.\n"_s.arg(2 * oneWayMs)
            .arg(oneWayMs)
            .arg(rounds)
            .arg(QString::number(farSeconds, 'f', 0));
    if (far)
        say(farNote + plainTable(farRows, farHeader) + u"Round trips by request, per run:\n"_s + farKinds);

    if (!results.isEmpty()) {
        QString md = u"<!-- bench:begin (written by scripts/bench; edit outside these markers) -->\n"_s;
        md += u"## Latest run\n\n"_s;
        // Each line of the header text becomes one list item. It is trimmed first, as the empty
        // line at its end would otherwise make empty items.
        for (const QString& line : text.trimmed().split(u'\n'))
            md += u"- "_s + line + u"\n"_s;
        md += u"\n"_s + markdownTable(rows, header) + u"\n"_s;
        md += u"Peer (whole processes: start, connect, list, fetch every row, exit):\n\n"_s +
              markdownTable(peers, peerHeader) + u"\n"_s;
        md +=
            u"The devserver's own speed (raw ODBC client, 2 s each):\n\n| devserver | Sessions/s | List queries/s |\n|---|---:|---:|\n"_s;
        for (const Row& r : server)
            md += u"| "_s + r.figure + u" | "_s + r.ours + u" | "_s + r.floor + u" |\n"_s;
        if (far)
            md += u"\n"_s + farNote + u"\n"_s + markdownTable(farRows, farHeader);
        md += u"<!-- bench:end -->\n"_s;
        QString whole;
        QFile in(results);
        // A results file that does not exist yet is no error: the text stays empty and the branch
        // for missing markers below creates the document.
        if (in.open(QIODevice::ReadOnly))
            whole = QString::fromUtf8(in.readAll());
        in.close();
        const qsizetype begin = whole.indexOf(u"<!-- bench:begin"_s);
        const qsizetype end = whole.indexOf(u"<!-- bench:end -->"_s);
        // Only the part between the markers is replaced, so text written around it survives.
        // sizeof counts the terminating null as well, one more than the marker's length, which
        // takes in the newline after it; the new block brings its own, so blank lines do not pile
        // up. Without both markers in order, a heading and the block go in front of the old text.
        if (begin >= 0 && end > begin)
            whole.replace(begin, end + qsizetype(sizeof("<!-- bench:end -->")) - begin, md);
        else
            whole = u"# Benchmark results\n\n"_s + md + whole;
        QFile out(results);
        // Opening truncates the file, so this must come after the old text has been read and the
        // new one is complete.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            die(u"cannot write "_s + results);
        out.write(whole.toUtf8());
        say(u"written to "_s + results);
    }
    // Reached only when the bench ran to its end. The servers and relays were locals of the blocks
    // above and are gone by now, so nothing still uses the files.
    QDir(work).removeRecursively();
    return 0;
}
