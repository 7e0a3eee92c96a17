/*
 * Reports a batch of jobs on two streams: results go to stdout through out(), progress goes to
 * stderr, so a redirected stdout holds results alone. choose() settles which forms are wanted.
 * begin() then measures the terminal and starts the redraw timer, finished() reports one ended
 * job, and end() stops the timer and writes the summary. The live block is drawn afresh from the
 * batch's jobs each time, with m_drawn counting the rows that clearLive() has to take back.
 * describe() supplies the wording that the JSON lines and the table share.
 */
#include "Output.h"

#include "Columns.h"
#include "ShownText.h"

#include "UpdateProtocol.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMap>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr int kRedrawMs = 250;
// The table keeps to this width whatever the terminal's; it is also the width assumed when the
// terminal gives none.
constexpr int kTableColumns = 80;

// strerror() answers in the locale's encoding and may reuse its buffer, so the text is copied into
// a QString at once.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Six significant digits without trailing zeros: 10000 ms gives "10", 2500 ms gives "2.5".
QString secondsText(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

// Decimal megabytes over the time spent streaming: 25,000,000 bytes in 10 s give 2.5. A job that
// never streamed gives 0 instead of a division by zero, whose result JSON could not hold as a
// number.
double megabytesPerSecond(const Job& job)
{
    const double s = job.streamSeconds();
    return s > 0 ? double(job.bytesDelivered()) / 1e6 / s : 0.0;
}

// Figures for scripts, at the precision they mean (no 10.299000000000001).
double rounded(double v, int decimals)
{
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Asks about stderr, since the live block is drawn there and stdout may well be a file. A terminal
// that reports 0 columns counts as unknown.
int terminalColumns()
{
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return kTableColumns;
}

} // namespace

// JSON and the table exclude each other, and quiet drops the table but not JSON. Progress is
// decided apart from both: with json on a capable terminal, JSON goes to stdout while the live
// block runs on stderr.
OutputMode OutputMode::choose(bool json, bool quiet)
{
    OutputMode m;
    m.json = json;
    m.table = !json && !quiet;
    if (quiet || ::isatty(STDERR_FILENO) != 1)
        return m;
    const char* term = std::getenv("TERM");
    // Without cursor control the block could not be redrawn in place, so such a terminal gets one
    // plain line per ended job.
    const bool dumb = !term || !*term || std::strcmp(term, "dumb") == 0;
    m.live = !dumb;
    m.lines = dumb;
    return m;
}

// Turns a job's reason into one phrase for people, with the limits that applied taken from the
// plan. Reason::None leaves the text empty, and end() then prints no detail line. The switch has
// no default, so a new Reason needs its own case here or it goes unexplained.
QString describe(const Job& job, const JobPlan& plan)
{
    const QString of = QStringLiteral("%1 of %2 bytes").arg(job.bytesDelivered()).arg(plan.length);
    // Who holds the register, or whose upload left it as it is: the program,
    // and "pid N, account A" as far as known.
    const LockHolder& h = job.lockHolder();
    // Gives the program's name, or "another program" when it is empty, and the known facts joined
    // by commas. The facts can be empty, which is why RegisterBusy has a wording without brackets.
    const auto holderWords = [&h] {
        const HolderFacts w = holderFacts(h, QStringLiteral("pid %1"), QStringLiteral("account %1"));
        return std::pair{w.program.isEmpty() ? QStringLiteral("another program") : w.program, w.facts.join(", ")};
    };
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
    // Both texts go into one arg() call: chained calls would also replace a %1 or %2 that happened
    // to stand in the first text.
    case Reason::LostMidStream: text = QStringLiteral("lost after %1: %2").arg(of, systemError(job.error())); break;
    case Reason::Stalled:
        text = QStringLiteral("the file stood still for %1 s after %2").arg(secondsText(plan.stallTimeoutMs), of);
        break;
    case Reason::FileUnreadable:
        // An error number of 0 means that no read failed and the data simply ended too early.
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
    case Reason::RegisterBusy: {
        const auto [who, facts] = holderWords();
        text = facts.isEmpty() ? QStringLiteral("%1 is uploading to this register").arg(who)
                               : QStringLiteral("%1 (%2) is uploading to this register").arg(who, facts);
        break;
    }
    case Reason::LockUnavailable:
        text = QStringLiteral("its lock %1 cannot be taken: %2; nothing was sent")
                   .arg(RegisterLock::path(job.registerNumber()), systemError(job.error()));
        break;
    case Reason::SameFileRecorded: text = QStringLiteral("the record says it has this file"); break;
    case Reason::Cancelled: text = QStringLiteral("cancelled before it began"); break;
    case Reason::FirstNotOk: text = QStringLiteral("the first register did not answer OK"); break;
    case Reason::StoppedBeforeFile: text = QStringLiteral("stopped after %1").arg(of); break;
    case Reason::StoppedAfterFile:
        text = QStringLiteral("stopped after the whole file, before a verdict; it may be flashing");
        break;
    case Reason::RecordNotWritten:
        text = QStringLiteral("its start could not be written to the record: %1; nothing was sent").arg(systemError(job.error()));
        break;
    case Reason::MayBeFlashing:
        if (h.known()) {
            const auto [who, facts] = holderWords();
            text = QStringLiteral("its last upload, by %1 (%2), had the whole file but gave no verdict; it may be "
                                  "writing its flash (--include-unknown sends it)")
                       .arg(who, facts);
        } else {
            text = QStringLiteral("had the whole file last time but gave no verdict; it may be writing its flash "
                                  "(--include-unknown sends it)");
        }
        break;
    case Reason::NoVerdictInTime:
        text = QStringLiteral("no verdict within %1 s after the whole file").arg(secondsText(plan.verdictTimeoutMs));
        break;
    }
    // A single try goes without saying; the count appears from the second on.
    if (job.tries() > 1)
        text += QStringLiteral(" (%1 tries)").arg(job.tries());
    return text;
}

// The lambda captures this without a context object. That holds because m_timer is a member: the
// connection ends with it, so no timeout can reach a destroyed Output.
Output::Output(UploadKind command, const Batch& batch, OutputMode mode)
    : m_command(command), m_batch(batch), m_mode(mode)
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { redraw(); });
}

// The width has to be known before the first timeout, because redraw() cuts its lines to it. A
// scan starts no timer and so has no live block.
void Output::begin()
{
    m_columns = terminalColumns();
    if (m_mode.live && m_command != UploadKind::Scan)
        m_timer.start(kRedrawMs);
}

void Output::resized()
{
    m_columns = terminalColumns();
    // An inactive timer means that begin() has not run, end() has, or this is a scan; in none of
    // these should a block appear.
    if (m_mode.live && m_timer.isActive())
        redraw();
}

// Flushes each time, so a script reading the pipe gets a register's line when it ends and a full
// disk shows at once. A failure only sets m_outFailed, which stays set until end() reports it; the
// uploads go on.
void Output::out(const QByteArray& bytes)
{
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout) != std::size_t(bytes.size())
        || std::fflush(stdout) != 0)
        m_outFailed = true;
}

// Builds the JSON object for one register. Fields common to all commands come first; those that
// only an upload has are added after the scan's early return.
QJsonObject Output::registerLine(const Job& job) const
{
    // startedAt() is in seconds with a fraction, so it is scaled to milliseconds first: 1.5
    // becomes 1500.
    QJsonObject o{{"type", "register"},
                  {"register", job.registerNumber()},
                  {"address", job.address()},
                  {"result", resultName(job.result())},
                  {"detail", describe(job, m_batch.plan())},
                  {"reason", reasonCode(job.reason())},
                  {"started", QDateTime::fromMSecsSinceEpoch(qint64(job.startedAt() * 1000), Qt::UTC)
                                  .toString(Qt::ISODateWithMs)},
                  {"seconds", rounded(job.seconds(), 3)}};
    if (job.error() != 0)
        o["error"] = QString::fromLatin1(strerrorname_np(job.error()));
    // The holder is left out altogether when unknown; when it is known, each missing part is null,
    // so the three keys are there together.
    if (const LockHolder& h = job.lockHolder(); h.known())
        o["holder"] = QJsonObject{{"program", h.program.isEmpty() ? QJsonValue() : QJsonValue(shownText(h.program))},
                                  {"pid", h.pid > 0 ? QJsonValue(double(h.pid)) : QJsonValue()},
                                  {"account", h.account.isEmpty() ? QJsonValue() : QJsonValue(shownText(h.account))}};
    if (m_command == UploadKind::Scan)
        return o;
    o["kind"] = uploadKindName(m_command);
    // A negative verdict means none came and becomes null. Others are written as two hex digits, 6
    // as "0x06".
    o["verdict"] = job.verdict() < 0 ? QJsonValue() : QJsonValue(QString::asprintf("0x%02X", job.verdict()));
    // JSON numbers are doubles here, exact for byte counts up to 2^53.
    o["size"] = double(m_batch.plan().length);
    o["bytes"] = double(job.bytesDelivered());
    o["mb_s"] = rounded(megabytesPerSecond(job), 3);
    o["tries"] = job.tries();
    return o;
}

void Output::finished(const Job& job)
{
    if (m_mode.json)
        out(QJsonDocument(registerLine(job)).toJson(QJsonDocument::Compact) + '\n');
    if ((m_mode.live || m_mode.lines) && m_command != UploadKind::Scan) {
        // The block has to go first: the job's lasting line takes its place, and redraw() puts the
        // block back beneath it. In lines mode nothing was drawn, so this does nothing.
        clearLive();
        QString line = QStringLiteral("#%1 %2  %3 (%4 s)")
                           .arg(job.registerNumber(), -2)
                           .arg(job.address(), -13)
                           .arg(resultName(job.result()))
                           .arg(job.seconds(), 0, 'f', 1);
        // Only the live display is held to one row; a plain line keeps its full text.
        if (m_mode.live)
            line.truncate(m_columns - 1);
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
        if (m_mode.live)
            redraw();
    }
}

// One row for a job under way. Queued and Done fall to the default, but redraw() filters both out
// before calling.
QString Output::liveLine(const Job& job) const
{
    const QString head = QStringLiteral("#%1 %2  ").arg(job.registerNumber(), -2).arg(job.address(), -13);
    switch (job.phase()) {
    case Job::Phase::Connecting: return head + "connecting";
    // tries() counts the tries already made, so after the first this shows 2.
    case Job::Phase::RetryPause: return head + QStringLiteral("trying again (%1)").arg(job.tries() + 1);
    case Job::Phase::AwaitAsk: return head + "waiting for the register to ask";
    case Job::Phase::Pause: return head + "pause before the file";
    case Job::Phase::Streaming:
    case Job::Phase::Draining: {
        const double done = double(job.bytesDelivered());
        const double all = double(m_batch.plan().length);
        // The percentage is cut, not rounded: 999 of 1000 bytes show 99, and 100 waits for the
        // last byte. An empty file shows 100 and avoids dividing by zero. Sizes are in units of
        // 1048576 bytes, the speed in units of 1,000,000.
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

// Moves up m_drawn rows and erases from there down, which works only while each drawn line took
// exactly one row. Zero must be skipped, as terminals read a count of 0 as 1 and would erase the
// line above. Callers flush afterwards.
void Output::clearLive()
{
    if (m_drawn > 0)
        std::fprintf(stderr, "\x1b[%dF\x1b[J", m_drawn);   // to the first live line, clear below
    m_drawn = 0;
}

void Output::redraw()
{
    clearLive();
    int waiting = 0;
    QByteArray block;
    // Every line is cut to the terminal's width: a line that wrapped would
    // take two rows, and the cursor would not find the first one again.
    auto add = [&](QString line) {
        line.truncate(std::max(m_columns - 1, 1));
        block += line.toUtf8() + '\n';
        ++m_drawn;
    };
    // Jobs under way get a row each, queued ones share one and done ones get none: 8 running, 20
    // queued and 4 done make nine rows.
    for (const auto& job : m_batch.jobs()) {
        if (job->phase() == Job::Phase::Queued) {
            ++waiting;
            continue;
        }
        if (job->phase() == Job::Phase::Done)
            continue;
        add(liveLine(*job));
    }
    if (waiting > 0)
        add(QStringLiteral("%1 more waiting for their turn").arg(waiting));
    std::fwrite(block.constData(), 1, std::size_t(block.size()), stderr);
    std::fflush(stderr);
}

// Returns whether everything meant for stdout was written, from the first register's line to the
// summary. The exit code is only passed on into the JSON summary.
bool Output::end(double seconds, int exitCode)
{
    // Stopped before clearing, so that no later timeout draws the block again below the results.
    m_timer.stop();
    if (m_mode.live)
        clearLive();
    std::fflush(stderr);
    const auto& jobs = m_batch.jobs();
    // QMap keeps its keys sorted, so the results come in the same order in every run, whichever
    // register ended first.
    QMap<QString, int> counts;
    for (const auto& job : jobs)
        counts[resultName(job->result())] += 1;

    if (m_mode.json) {
        QJsonObject results;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            results[it.key()] = it.value();
        QJsonObject summary{{"type", "summary"},     {"command", uploadKindName(m_command)},
                            {"registers", int(jobs.size())}, {"results", results},
                            {"seconds", rounded(seconds, 3)}, {"exit", exitCode},
                            {"version", QALDREN_VERSION}};
        if (m_command != UploadKind::Scan)
            summary["sha256"] = QString::fromLatin1(m_batch.sha256Hex());
        out(QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n');
        return !m_outFailed;
    }
    if (!m_mode.table)
        return !m_outFailed;

    // Reads at 80 columns: the detail of a register that is not OK goes on
    // lines of its own under its row.
    QByteArray table;
    const bool scan = m_command == UploadKind::Scan;
    // Heading and rows use the same widths and must change together. For an upload that is 3, 13,
    // 15, 10, 7 and 6 plus five gaps of two: 64 of the 80 columns.
    if (scan)
        table += QStringLiteral("REG  %1  %2\n").arg("ADDRESS", -13).arg("RESULT").toUtf8();
    else
        table += QStringLiteral("REG  %1  %2  %3  %4  %5\n")
                     .arg("ADDRESS", -13).arg("RESULT", -15).arg("BYTES", 10).arg("SECONDS", 7).arg("MB/S", 6)
                     .toUtf8();
    for (const auto& job : jobs) {
        QString row;
        if (scan)
            row = QStringLiteral("%1  %2  %3").arg(job->registerNumber(), 3).arg(job->address(), -13)
                      .arg(resultName(job->result()));
        else
            row = QStringLiteral("%1  %2  %3  %4  %5  %6").arg(job->registerNumber(), 3).arg(job->address(), -13)
                      .arg(resultName(job->result()), -15).arg(job->bytesDelivered(), 10)
                      .arg(job->seconds(), 7, 'f', 1).arg(megabytesPerSecond(*job), 6, 'f', 2);
        while (row.endsWith(' '))
            row.chop(1);
        table += row.toUtf8() + '\n';
        // AlreadyCurrent is named separately so that its reason is printed even where isSuccess()
        // accepts it. Other successes need no more than their row.
        if (!isSuccess(job->result()) || job->result() == Result::AlreadyCurrent) {
            const QString detail = describe(*job, m_batch.plan());
            // The 5 equals the register column and its gap, three characters and two spaces.
            if (!detail.isEmpty())
                table += wrapped(detail, kTableColumns, 5).toUtf8();
        }
    }
    QStringList parts;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    QString summary = QStringLiteral("%1 register%2 in %3 s")
                          .arg(jobs.size()).arg(jobs.size() == 1 ? "" : "s").arg(seconds, 0, 'f', 1);
    // A batch without jobs has no counts, so its summary ends after the time, without a colon.
    if (!parts.isEmpty())
        summary += ": " + parts.join(", ");
    table += summary.toUtf8() + '\n';
    out(table);
    return !m_outFailed;
}
