// Drives the several-registers window through one run, as an operator would
// (Select All or the first N registers, Force, Start), and measures it:
//   qaldren-several-bench run FILE N      one JSON line: seconds, the GUI
//       thread's longest stall, row repaints a second, CPU of this process
//   qaldren-several-bench shot FILE PNG   saves the window once some rows
//       have their result and others are still under way
#include "RegisterTable.h"
#include "SeveralRegistersDlg.h"
#include "QaldrenUpdate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

QAbstractButton* button(QWidget* w, const char* text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == QLatin1String(text))
            return b;
    std::fprintf(stderr, "no button %s\n", text);
    std::exit(2);
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QaldrenUpdateApp resources;   // the program's strings and images
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != "run" && args[1] != "shot")) {
        std::fprintf(stderr, "usage: qaldren-several-bench run FILE N | shot FILE PNG\n");
        return 2;
    }
    const bool shot = args[1] == "shot";
    auto* w = new SeveralRegistersDlg;
    w->show();
    if (!w->chooseFile(args[2]))
        return 2;
    RegisterTable* table = w->table();
    if (!shot) {
        button(w, "Forc&e")->click();
        const int n = args[3].toInt();
        table->checkAll(false);
        for (int r = 1; r <= n; ++r)
            table->setChecked(r, true);
    }

    // The GUI thread's stalls: a 10 ms timer that notes how late it comes.
    constexpr int kTickMs = 10;
    QElapsedTimer clock, sinceTick;
    qint64 worstStallMs = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        worstStallMs = std::max(worstStallMs, sinceTick.elapsed() - kTickMs);
        sinceTick.restart();
    });
    int repaints = 0;
    qint64 startStallMs = 0;
    QObject::connect(table, &QAbstractItemModel::dataChanged, [&] { ++repaints; });

    QObject::connect(w, &SeveralRegistersDlg::runFinished, [&] {
        const double seconds = double(clock.elapsed()) / 1000.0;
        const double cpu = cpuSeconds();
        int ok = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            ok += table->data(table->index(row, RegisterTable::ColState), Qt::DisplayRole).toString() == "OK";
        if (!shot)
            std::printf("{\"seconds\":%.3f,\"ok\":%d,\"start_stall_ms\":%lld,\"worst_stall_ms\":%lld,"
                        "\"repaints_per_s\":%.1f,\"cpu_s\":%.3f}\n",
                        seconds, ok, startStallMs, qint64(worstStallMs), repaints / seconds, cpu);
        app.exit(0);
    });
    if (shot) {
        // Once a few rows have their result and others are still sending.
        auto* look = new QTimer(w);
        QObject::connect(look, &QTimer::timeout, [&, look] {
            int done = 0, sending = 0;
            for (int row = 0; row < table->rowCount(); ++row) {
                const QString s = table->data(table->index(row, RegisterTable::ColState), Qt::DisplayRole).toString();
                done += s == "OK" || s == "FAIL" || s == "no connection" || s == "link lost";
                sending += s.startsWith("sending");
            }
            if (done >= 6 && sending >= 6) {
                look->stop();
                w->grab().save(args[3]);
                button(w, "&Cancel")->click();
            }
        });
        look->start(50);
    }
    clock.start();
    sinceTick.start();
    watch.start(kTickMs);
    // Start takes the file's snapshot and its SHA-256 before anything is
    // sent: that one pause is reported apart from the stalls of the run.
    QElapsedTimer startClock;
    startClock.start();
    button(w, "&Start")->click();
    startStallMs = startClock.elapsed();
    sinceTick.restart();
    worstStallMs = 0;
    return app.exec();
}
