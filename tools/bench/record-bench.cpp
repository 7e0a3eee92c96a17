// qaldren-record-bench: makes records of a given length for tools/bench/record-run.
//
//   qaldren-record-bench grow PATH LINES   appended line by line through the
//                                          record's own code, as years of
//                                          32-register runs would (moved
//                                          aside whenever it grows large)
//   qaldren-record-bench old PATH LINES    the same lines in one file, as an
//                                          older version left it
//   qaldren-record-bench read PATH         what a run reads before it sends:
//                                          each register's last entry, the
//                                          median of 7 readings
//
// Prints one line of JSON: the lines written and the seconds it took, or
// the reading's milliseconds and the peak memory it added.
#include "RecordLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

namespace {

// One run's lines: its run line, then a start and a result line per
// register, with the SHA-256 of a release that changes every 10 runs.
QList<QJsonObject> runLines(qint64 run)
{
    RecordUpload u{UploadKind::App, "/srv/release/qaldren", "qaldren", 16 << 20,
                   QString::fromLatin1(QByteArray::number(run / 10).rightJustified(64, '0'))};
    std::vector<int> all;
    for (int r = 1; r <= 32; ++r)
        all.push_back(r);
    QList<QJsonObject> out{RecordLog::runLine(u, all)};
    for (int r = 1; r <= 32; ++r) {
        const QString address = QStringLiteral("192.168.0.%1").arg(r + 10);
        out << RecordLog::registerLine(true, r, address, u);
        QJsonObject result = RecordLog::registerLine(false, r, address, u);
        result["result"] = r == 7 && run % 3 == 0 ? "FAIL" : "OK";
        result["reason"] = "verdict";
        result["verdict"] = r == 7 && run % 3 == 0 ? "0x16" : "0x15";
        result["bytes"] = double(u.size);
        result["tries"] = 1;
        result["duration_s"] = 9.5;
        out << result;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        std::vector<double> ms;
        qsizetype registers = 0;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer clock;
            clock.start();
            RecordProblem problem;
            const auto reading = RecordLog::lastEntries(QString::fromLocal8Bit(argv[2]), UploadKind::App, &problem);
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (!reading)
                return 1;
            registers = qsizetype(reading->last.size());
        }
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        std::sort(ms.begin(), ms.end());
        std::printf("{\"mode\":\"read\",\"registers\":%lld,\"ms\":%.2f,\"added_peak_kib\":%ld}\n",
                    static_cast<long long>(registers), ms[3], after.ru_maxrss - before.ru_maxrss);
        return 0;
    }
    if (argc != 4 || (std::strcmp(argv[1], "grow") != 0 && std::strcmp(argv[1], "old") != 0)) {
        std::fprintf(stderr, "usage: qaldren-record-bench grow|old PATH LINES\n");
        return 2;
    }
    const bool grow = std::strcmp(argv[1], "grow") == 0;
    const QString path = QString::fromLocal8Bit(argv[2]);
    const qint64 lines = QByteArray(argv[3]).toLongLong();
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    RecordProblem problem;
    if (grow) {
        for (qint64 run = 0; written < lines; ++run) {
            // Each run opens the record, as each front end does: that is where it is moved aside.
            RecordLog record;
            if (!record.open(path, &problem))
                return 1;
            for (const QJsonObject& l : runLines(run)) {
                if (written == lines)
                    break;
                if (!record.append(l, false, &problem))
                    return 1;
                ++written;
            }
        }
    } else {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        for (qint64 run = 0; written < lines; ++run)
            for (QJsonObject l : runLines(run)) {
                if (written == lines)
                    break;
                l["time"] = "2026-12-14T20:00:00.000Z";
                l["user"] = "root";
                l["program"] = "qaldren-push";
                l["pid"] = 4242;
                l["host"] = "shop-pc";
                f.write(QJsonDocument(l).toJson(QJsonDocument::Compact) + '\n');
                ++written;
            }
    }
    std::printf("{\"mode\":\"%s\",\"lines\":%lld,\"seconds\":%.2f}\n", argv[1], static_cast<long long>(written),
                double(clock.elapsed()) / 1000.0);
    return 0;
}
