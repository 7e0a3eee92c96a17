#include "Output.h"

#include "UpdateProtocol.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMap>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kRedrawMs = 250;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

double megabytesPerSecond(const Job& job)
{
    const double s = job.streamSeconds();
    return s > 0 ? double(job.bytesDelivered()) / 1e6 / s : 0.0;
}

void writeLine(std::FILE* to, const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

const char* kindName(Command c)
{
    switch (c) {
    case Command::App: return "app";
    case Command::Picture: return "picture";
    case Command::Scan: return "scan";
    }
    return "";
}

} // namespace

QString describe(const Job& job, const JobPlan& plan)
{
    const QString of = QStringLiteral("%1 of %2 bytes").arg(job.bytesDelivered()).arg(plan.length);
    QString text;
    switch (job.reason()) {
    case Reason::None: break;
    case Reason::Verdict: text = QString::fromLatin1(verdictText(std::uint8_t(job.verdict()))); break;
    case Reason::OtherKindVerdict:
        text = QStringLiteral("the verdict of the other kind of upload: %1")
                   .arg(QString::fromLatin1(verdictText(std::uint8_t(job.verdict()))));
        break;
    case Reason::ConnectFailed: text = systemError(job.error()); break;
    case Reason::ConnectTimedOut:
        text = QStringLiteral("no connection within %1 s").arg(secondsText(plan.connectTimeoutMs));
        break;
    case Reason::ClosedBeforeAsk: text = QStringLiteral("closed before asking for the file"); break;
    case Reason::LostBeforeAsk:
        text = QStringLiteral("lost before asking for the file: %1").arg(systemError(job.error()));
        break;
    case Reason::NoAsk:
        text = QStringLiteral("no answer to the request within %1 s").arg(secondsText(plan.verdictTimeoutMs));
        break;
    case Reason::ClosedMidStream: text = QStringLiteral("closed after %1").arg(of); break;
    case Reason::LostMidStream: text = QStringLiteral("lost after %1: %2").arg(of, systemError(job.error())); break;
    case Reason::Stalled:
        text = QStringLiteral("the file stood still for %1 s after %2").arg(secondsText(plan.stallTimeoutMs), of);
        break;
    case Reason::FileUnreadable:
        text = job.error() ? QStringLiteral("the file could not be read: %1").arg(systemError(job.error()))
                           : QStringLiteral("the file became shorter while it was sent");
        break;
    case Reason::ClosedAfterFile: text = QStringLiteral("closed after the whole file without a verdict"); break;
    case Reason::LostAfterFile:
        text = QStringLiteral("lost after the whole file: %1").arg(systemError(job.error()));
        break;
    case Reason::AskedAgain:
        text = QStringLiteral("asked for the file again after the whole file; it is never sent twice");
        break;
    case Reason::OkBeforeFile:
        text = QStringLiteral("%1 after only %2").arg(QString::fromLatin1(verdictText(std::uint8_t(job.verdict()))), of);
        break;
    case Reason::RegisterBusy: text = QStringLiteral("another program is uploading to this register"); break;
    case Reason::SameFileRecorded: text = QStringLiteral("the record says it has this file"); break;
    case Reason::Cancelled: text = QStringLiteral("cancelled before it began"); break;
    case Reason::FirstNotOk: text = QStringLiteral("the first register did not answer OK"); break;
    case Reason::StoppedBeforeFile: text = QStringLiteral("stopped after %1").arg(of); break;
    case Reason::StoppedAfterFile:
        text = QStringLiteral("stopped after the whole file, before a verdict; it may be flashing");
        break;
    case Reason::NoVerdictInTime:
        text = QStringLiteral("no verdict within %1 s after the whole file").arg(secondsText(plan.verdictTimeoutMs));
        break;
    }
    if (job.tries() > 1)
        text += QStringLiteral(" (%1 tries)").arg(job.tries());
    return text;
}

Output::Output(Command command, const JobPlan& plan, bool json, bool live)
    : m_command(command), m_plan(plan), m_json(json), m_live(live)
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { redraw(); });
}

void Output::begin(const std::vector<std::unique_ptr<Job>>& jobs)
{
    m_jobs = &jobs;
    if (m_live && m_command != Command::Scan)
        m_timer.start(kRedrawMs);
}

QJsonObject Output::registerLine(const Job& job) const
{
    QJsonObject o{{"type", "register"},
                  {"register", job.registerNumber()},
                  {"address", job.address()},
                  {"result", resultName(job.result())},
                  {"detail", describe(job, m_plan)},
                  {"started", QDateTime::fromMSecsSinceEpoch(qint64(job.startedAt() * 1000), Qt::UTC)
                                  .toString(Qt::ISODateWithMs)},
                  {"seconds", job.seconds()}};
    if (m_command == Command::Scan)
        return o;
    o["kind"] = kindName(m_command);
    o["verdict"] = job.verdict() < 0 ? QJsonValue() : QJsonValue(QString::asprintf("0x%02X", job.verdict()));
    o["size"] = double(m_plan.length);
    o["bytes"] = double(job.bytesDelivered());
    o["mb_s"] = megabytesPerSecond(job);
    o["tries"] = job.tries();
    return o;
}

void Output::finished(const Job& job)
{
    if (m_json)
        writeLine(stdout, QJsonDocument(registerLine(job)).toJson(QJsonDocument::Compact));
    if (m_live && m_command != Command::Scan) {
        clearLive();
        const QString line = QStringLiteral("#%1 %2  %3 (%4 s)")
                                 .arg(job.registerNumber(), -2)
                                 .arg(job.address(), -13)
                                 .arg(resultName(job.result()))
                                 .arg(job.seconds(), 0, 'f', 1);
        writeLine(stderr, line.toUtf8());
        redraw();
    }
}

QString Output::liveLine(const Job& job) const
{
    const QString head = QStringLiteral("#%1 %2  ").arg(job.registerNumber(), -2).arg(job.address(), -13);
    switch (job.phase()) {
    case Job::Phase::Connecting: return head + "connecting";
    case Job::Phase::RetryPause: return head + QStringLiteral("trying again (%1)").arg(job.tries() + 1);
    case Job::Phase::AwaitAsk: return head + "waiting for the register to ask";
    case Job::Phase::Pause: return head + "pause before the file";
    case Job::Phase::Streaming:
    case Job::Phase::Draining: {
        const double done = double(job.bytesDelivered());
        const double all = double(m_plan.length);
        return head + QStringLiteral("%1 %  %2 / %3 MiB  %4 MB/s")
                          .arg(all > 0 ? int(100 * done / all) : 100, 3)
                          .arg(done / 1048576, 0, 'f', 1)
                          .arg(all / 1048576, 0, 'f', 1)
                          .arg(megabytesPerSecond(job), 0, 'f', 2);
    }
    case Job::Phase::AwaitVerdict: return head + "100 %  waiting for the verdict";
    default: return {};
    }
}

void Output::clearLive()
{
    if (m_drawn > 0)
        std::fprintf(stderr, "\x1b[%dF\x1b[J", m_drawn);   // to the first live line, clear below
    m_drawn = 0;
}

void Output::redraw()
{
    if (!m_jobs)
        return;
    clearLive();
    int waiting = 0;
    QByteArray block;
    for (const auto& job : *m_jobs) {
        if (job->phase() == Job::Phase::Queued) {
            ++waiting;
            continue;
        }
        if (job->phase() == Job::Phase::Done)
            continue;
        block += liveLine(*job).toUtf8() + '\n';
        ++m_drawn;
    }
    if (waiting > 0) {
        block += QStringLiteral("%1 more waiting for their turn\n").arg(waiting).toUtf8();
        ++m_drawn;
    }
    std::fwrite(block.constData(), 1, std::size_t(block.size()), stderr);
    std::fflush(stderr);
}

void Output::end(const std::vector<std::unique_ptr<Job>>& jobs, double seconds, int exitCode)
{
    m_timer.stop();
    if (m_live)
        clearLive();
    std::fflush(stderr);
    QMap<QString, int> counts;
    for (const auto& job : jobs)
        counts[resultName(job->result())] += 1;

    if (m_json) {
        QJsonObject results;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            results[it.key()] = it.value();
        const QJsonObject summary{{"type", "summary"},     {"command", kindName(m_command)},
                                  {"registers", int(jobs.size())}, {"results", results},
                                  {"seconds", seconds},     {"exit", exitCode}};
        writeLine(stdout, QJsonDocument(summary).toJson(QJsonDocument::Compact));
        return;
    }

    QByteArray table;
    const bool scan = m_command == Command::Scan;
    if (scan)
        table += QStringLiteral("%1  %2  %3  %4\n").arg("REGISTER").arg("ADDRESS", -13).arg("RESULT", -13).arg("DETAIL").toUtf8();
    else
        table += QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                     .arg("REGISTER").arg("ADDRESS", -13).arg("RESULT", -21).arg("BYTES", 10)
                     .arg("SECONDS", 8).arg("MB/S", 7).arg("DETAIL").toUtf8();
    for (const auto& job : jobs) {
        const bool ok = job->result() == Result::Ok || job->result() == Result::Accepts;
        const QString detail = ok ? QString() : describe(*job, m_plan);
        QString row;
        if (scan)
            row = QStringLiteral("%1  %2  %3  %4").arg(job->registerNumber(), 8).arg(job->address(), -13)
                      .arg(resultName(job->result()), -13).arg(detail);
        else
            row = QStringLiteral("%1  %2  %3  %4  %5  %6  %7").arg(job->registerNumber(), 8).arg(job->address(), -13)
                      .arg(resultName(job->result()), -21).arg(job->bytesDelivered(), 10)
                      .arg(job->seconds(), 8, 'f', 1).arg(megabytesPerSecond(*job), 7, 'f', 2).arg(detail);
        while (row.endsWith(' '))
            row.chop(1);
        table += row.toUtf8() + '\n';
    }
    QStringList parts;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    table += QStringLiteral("%1 register%2 in %3 s: %4\n")
                 .arg(jobs.size()).arg(jobs.size() == 1 ? "" : "s").arg(seconds, 0, 'f', 1).arg(parts.join(", "))
                 .toUtf8();
    std::fwrite(table.constData(), 1, std::size_t(table.size()), stdout);
    std::fflush(stdout);
}
