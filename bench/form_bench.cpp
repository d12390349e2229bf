// korvane-bench-form: drives Korvane's own window in-process, as the user would, and times it.
// Boxes the window would show are recorded instead; any box fails the run (exit 1).
//
//   korvane-bench-form list SERVER USER ROWS RUNS
//       RUNS times (after one warm-up), each on a fresh window: Connect clicked -> the list's
//       ROWS rows in the grid's model (the grid is then painted, untimed: the floor paints
//       nothing). Prints "run <ns> rows <n>".
//   korvane-bench-form roundtrip SERVER USER DATAFILE LOGFILE NAME RUNS
//       connected once; RUNS times (after one warm-up): the fields filled, Attach clicked,
//       Detach clicked; the two clicks are timed, the painting after each is not.
//       Prints "run <ns> rows <n>".
//   korvane-bench-form preset SERVER USER NAME DATA_A LOG_A DATA_B LOG_B RUNS
//       with a presets file of two presets of NAME (A's files, then B's), connected once, NAME
//       attached from DATA_A; RUNS times (after one warm-up): preset B chosen from the
//       presets menu until NAME is listed from DATA_B, then preset A until it is listed from
//       DATA_A. The two swaps are timed. Prints "run <ns> rows <n>".
//   list, roundtrip and preset also print "span <start ns> <end ns>" per timed run, on the
//   steady clock, so that the harness can count the round trips each run made.
//   Every timed action lasts until what it does shows in the window (the rows listed), so the
//   times hold whether the window does the work inside the click or hands it to a thread.
//   korvane-bench-form memory SERVER USER ROWS
//       one connect and list, the grid painted; prints "hwm_kb <peak resident kB>".
//   korvane-bench-form scroll SERVER USER ROWS
//       after one connect and list, pages the grid from the first row to the last, each
//       step painted; prints "step <ns>" per page and "jump <ns>" for first -> last row.
#include "FirstShow.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "connection/DataAccess.h"
#include "maintenance/PresetFile.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

long long nanosSince(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - from).count();
}

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "korvane-bench-form: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

long long sinceEpoch(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void printRun(Clock::time_point start, long long ns, int rows) {
    std::printf("run %lld rows %d\nspan %lld %lld\n", ns, rows, sinceEpoch(start), sinceEpoch(Clock::now()));
}

// Runs the event loop until `done` holds (at once when it already does: nothing is
// processed then). A minute without it fails the run.
template <typename Done> void waitUntil(Done done, const char* what) {
    if (done())
        return;
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    QTimer tick; // wakes the loop to look at the clock when nothing else happens
    tick.start(100);
    QEventLoop loop;
    while (!done()) {
        if (Clock::now() > deadline)
            fail(QStringLiteral("the window did not get there in a minute: %1").arg(QLatin1String(what)));
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Lets the window settle: pending layouts, then the grid painted now rather than later.
void settle(TForm1& form) {
    QCoreApplication::processEvents();
    form.DBGrid1->viewport()->repaint();
}

std::unique_ptr<TForm1> newWindow(const QString& server, const QString& user) {
    auto form = std::make_unique<TForm1>();
    form->show();
    QCoreApplication::processEvents();
    form->edtServerName->setText(server);
    form->edtUserName->setText(user);
    return form;
}

int rowsShown(TForm1& form) {
    return form.DBGrid1->model()->rowCount();
}

// Whether the window takes the next action: Refresh offered, as it is while connected (a
// window that works on another thread may also withdraw it while it does).
bool ready(const TForm1& form) {
    return form.Button5->isEnabled();
}

// Returns the time from the click to the model filled and the window ready again.
long long connect(TForm1& form, int rows) {
    const auto start = Clock::now();
    form.Button1->click();
    waitUntil([&] { return rowsShown(form) >= rows && ready(form); }, "the list after Connect");
    const long long ns = nanosSince(start);
    settle(form);
    if (rowsShown(form) != rows)
        fail(QStringLiteral("the grid shows %1 rows, not %2").arg(rowsShown(form)).arg(rows));
    return ns;
}

// Whether the list shows `name` attached from `dataFile`.
bool listedFrom(const TForm1& form, const QString& name, const QString& dataFile) {
    const AdoQuery& list = *form.ADOQuery1;
    const qsizetype file = list.columnNames().indexOf(QStringLiteral("FileName"), 0);
    if (file < 0)
        return false;
    for (int row = 0; row < list.recordCount(); ++row)
        if (list.value(row, 0).value_or(QString()).compare(name, Qt::CaseInsensitive) == 0)
            return list.value(row, static_cast<int>(file)) == dataFile;
    return false;
}

// The presets file the window reads at start, in a configuration folder of the run's own.
void writePresets(const QTemporaryDir& config, const QList<PresetEntry>& presets) {
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QDir(config.path()).mkpath(QStringLiteral("korvane"));
    QFile file(presetFilePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(presetsJson(presets)) < 0)
        fail(QStringLiteral("cannot write ") + file.fileName());
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    setUpApplication();
    setBoxRecorder([](BoxKind, const QString&, const QString& text) { fail(u"the window showed: " + text); });

    const QByteArray mode = argc > 1 ? argv[1] : "";
    const QStringList args = [&] {
        QStringList list;
        for (int i = 2; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();

    if (mode == "list" && args.size() == 4) {
        const int rows = args[2].toInt();
        const int runs = args[3].toInt();
        for (int i = 0; i <= runs; ++i) {
            auto form = newWindow(args[0], args[1]);
            const auto start = Clock::now();
            const long long ns = connect(*form, rows);
            if (i > 0)
                printRun(start, ns, rows);
        }
        return 0;
    }
    if (mode == "roundtrip" && args.size() == 6) {
        const int runs = args[5].toInt();
        auto form = newWindow(args[0], args[1]);
        form->Button1->click();
        waitUntil([&] { return rowsShown(*form) > 0 && ready(*form); }, "the list after Connect");
        settle(*form);
        const int rows = rowsShown(*form);
        for (int i = 0; i <= runs; ++i) {
            form->edtDatabaseFile->setText(args[2]);
            form->edtLogFile->setText(args[3]);
            form->edtDatabaseName->setText(args[4]);
            const auto first = Clock::now();
            auto start = first;
            form->Button3->click();
            waitUntil([&] { return rowsShown(*form) == rows + 1 && ready(*form); }, "the list after Attach");
            long long ns = nanosSince(start);
            settle(*form);
            if (rowsShown(*form) != rows + 1 || form->ADOQuery1->fieldAsString(0) != args[4])
                fail(QStringLiteral("the attach did not add and select %1").arg(args[4]));
            start = Clock::now();
            form->Button4->click();
            waitUntil([&] { return rowsShown(*form) == rows && ready(*form); }, "the list after Detach");
            ns += nanosSince(start);
            settle(*form);
            if (rowsShown(*form) != rows)
                fail(QStringLiteral("the detach left %1 rows, not %2").arg(rowsShown(*form)).arg(rows));
            if (i > 0)
                printRun(first, ns, rows);
        }
        return 0;
    }
    if (mode == "preset" && args.size() == 8) {
        const QString& name = args[2];
        const QList<PresetEntry> presets = {{QStringLiteral("A"), name, args[3], args[4]},
                                            {QStringLiteral("B"), name, args[5], args[6]}};
        QTemporaryDir config;
        writePresets(config, presets);
        const int runs = args[7].toInt();
        auto form = newWindow(args[0], args[1]);
        form->Button1->click();
        waitUntil([&] { return rowsShown(*form) > 0 && ready(*form); }, "the list after Connect");
        settle(*form);
        if (!listedFrom(*form, name, presets[0].dataFile))
            fail(QStringLiteral("%1 is not attached from %2").arg(name, presets[0].dataFile));
        const int rows = rowsShown(*form);
        auto choose = [&](int index) {
            auto* item = form->findChild<QAction*>(QStringLiteral("PresetItem%1").arg(index + 1));
            if (!item)
                fail(QStringLiteral("the presets menu has no item %1").arg(index + 1));
            item->trigger();
            waitUntil([&] { return listedFrom(*form, name, presets[index].dataFile) && ready(*form); },
                      "the preset's files listed");
        };
        for (int i = 0; i <= runs; ++i) {
            const auto first = Clock::now();
            auto start = first;
            choose(1);
            long long ns = nanosSince(start);
            settle(*form);
            start = Clock::now();
            choose(0);
            ns += nanosSince(start);
            settle(*form);
            if (rowsShown(*form) != rows)
                fail(QStringLiteral("the swaps left %1 rows, not %2").arg(rowsShown(*form)).arg(rows));
            if (i > 0)
                printRun(first, ns, rows);
        }
        return 0;
    }
    if ((mode == "memory" || mode == "scroll") && args.size() == 3) {
        auto form = newWindow(args[0], args[1]);
        connect(*form, args[2].toInt());
        if (mode == "memory") {
            std::printf("hwm_kb %ld\n", bench::peakResidentKb());
            return 0;
        }
        QScrollBar* bar = form->DBGrid1->verticalScrollBar();
        bar->setValue(bar->minimum());
        settle(*form);
        while (bar->value() < bar->maximum()) {
            const auto start = Clock::now();
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            form->DBGrid1->viewport()->repaint();
            std::printf("step %lld\n", nanosSince(start));
        }
        bar->setValue(bar->minimum());
        settle(*form);
        const auto start = Clock::now();
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        form->DBGrid1->viewport()->repaint();
        std::printf("jump %lld\n", nanosSince(start));
        return 0;
    }
    std::fprintf(stderr, "usage: see the comment at the top of bench/form_bench.cpp\n");
    return 2;
}
