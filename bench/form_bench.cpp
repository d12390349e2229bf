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

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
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

// Returns the time from the click to the model filled (the click returns once it is).
long long connect(TForm1& form, int rows) {
    const auto start = Clock::now();
    form.Button1->click();
    const long long ns = nanosSince(start);
    settle(form);
    if (rowsShown(form) != rows)
        fail(QStringLiteral("the grid shows %1 rows, not %2").arg(rowsShown(form)).arg(rows));
    return ns;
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
            const long long ns = connect(*form, rows);
            if (i > 0)
                std::printf("run %lld rows %d\n", ns, rows);
        }
        return 0;
    }
    if (mode == "roundtrip" && args.size() == 6) {
        const int runs = args[5].toInt();
        auto form = newWindow(args[0], args[1]);
        form->Button1->click();
        settle(*form);
        const int rows = rowsShown(*form);
        for (int i = 0; i <= runs; ++i) {
            form->edtDatabaseFile->setText(args[2]);
            form->edtLogFile->setText(args[3]);
            form->edtDatabaseName->setText(args[4]);
            auto start = Clock::now();
            form->Button3->click();
            long long ns = nanosSince(start);
            settle(*form);
            if (rowsShown(*form) != rows + 1 || form->ADOQuery1->fieldAsString(0) != args[4])
                fail(QStringLiteral("the attach did not add and select %1").arg(args[4]));
            start = Clock::now();
            form->Button4->click();
            ns += nanosSince(start);
            settle(*form);
            if (rowsShown(*form) != rows)
                fail(QStringLiteral("the detach left %1 rows, not %2").arg(rowsShown(*form)).arg(rows));
            if (i > 0)
                std::printf("run %lld rows %d\n", ns, rows);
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
