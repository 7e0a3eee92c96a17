// qaldren-push: uploads an application or a picture to many QALDREN
// registers at once, or scans which of them accept a connection. See --help.
#include "Batch.h"
#include "CommandLine.h"
#include "HistoryImportMain.h"
#include "Output.h"
#include "RecordStatus.h"
#include "Shop.h"
#include "ShownText.h"
#include "StatusOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Also returned by cannot(): the run ended before any upload began. A run stopped by a signal
// returns 128 plus the signal number instead.
constexpr int kExitUsage = 2;

int usage(const QString& why)
{
    std::fprintf(stderr, "qaldren-push: %s\n(see qaldren-push --help)\n", why.toLocal8Bit().constData());
    return kExitUsage;
}

// The shop file's problem in words.
QString shopProblemText(const ShopProblem& p)
{
    // The line goes to a terminal: its control characters must not drive it.
    QString text = p.text;
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u'?';
    switch (p.code) {
    case ShopProblem::Code::None: break;
    case ShopProblem::Code::CannotRead:
        return QStringLiteral("cannot read the shop file %1: %2").arg(p.path, QString::fromLocal8Bit(std::strerror(p.error)));
    case ShopProblem::Code::NotARegister:
        return QStringLiteral("%1, line %2 (\"%3\"): a register number from 1 to 32 first, then a label if you like")
            .arg(p.path).arg(p.line).arg(text);
    case ShopProblem::Code::NoRegister:
        return QStringLiteral("the shop file %1 names no register: one register a line, its number from 1 to 32 "
                              "first").arg(p.path);
    case ShopProblem::Code::ListedTwice:
        return QStringLiteral("%1, line %2 (\"%3\"): register %4 is listed twice").arg(p.path).arg(p.line).arg(text).arg(p.number);
    }
    return {};
}

// Not a mistake in the command line: no pointer to --help.
int cannot(const QString& why)
{
    std::fprintf(stderr, "qaldren-push: %s\n", why.toLocal8Bit().constData());
    return kExitUsage;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString recordProblemText(const RecordProblem& p)
{
    if (p.operation == RecordProblem::Operation::NotMember)
        return QStringLiteral("only root and the members of the group %1 may update registers on this computer, and "
                              "account %2 is not one; an administrator adds it with \"adduser %2 %1\", then it logs in "
                              "again. Nothing was sent")
            .arg(shownText(p.group), shownText(p.account));
    const QByteArray op = p.operation == RecordProblem::Operation::Write ? "write" : "read";
    if (p.error == 0)
        return QStringLiteral("%1, line %2: not a record line of qaldren-update").arg(shownText(p.path)).arg(p.line);
    return QStringLiteral("cannot %1 the record %2: %3").arg(QString::fromLatin1(op), shownText(p.path), systemError(p.error));
}

// Lines of a record that could not be read were skipped; the rest counted.
void warnSkipped(const std::vector<RecordProblem>& skipped, qsizetype count)
{
    for (const RecordProblem& p : skipped)
        std::fprintf(stderr, "qaldren-push: warning: %s; skipped\n", recordProblemText(p).toLocal8Bit().constData());
    // The list may hold fewer problems than were counted. With 25 skipped and 20 listed, this
    // reports 5 more. It takes the path from the first listed problem, so the list must not be
    // empty when the count is above zero.
    if (count > qsizetype(skipped.size()))
        std::fprintf(stderr, "qaldren-push: warning: %lld more lines of %s are not record lines; skipped\n",
                     static_cast<long long>(count - qsizetype(skipped.size())), skipped.front().path.toLocal8Bit().constData());
}

// status: what the record says each register holds. A record not made yet
// (the one in effect, before any upload) says that none was updated here.
int showStatus(const CommandLine& c, const std::vector<int>& registers)
{
    const QString path = c.logPath.isEmpty() ? RecordLog::defaultPath() : c.logPath;
    RecordProblem problem;
    // The changes go out as they are read; the summary line comes last, and
    // only once the whole record was read.
    bool written = true;
    StatusReadingOptions options;
    options.changesSinceMs = c.changesSinceMs;
    options.change = [&written](const RecordedChange& change) { written = writeStatusChange(change) && written; };
    options.tail = c.tail;
    auto reading = readRecordStatus(path, registers, &problem, options);
    if (!reading && c.logPath.isEmpty() && problem.error == ENOENT)
        reading = readRecordStatus(QStringLiteral("/dev/null"), registers, &problem);
    if (!reading) {
        std::fprintf(stderr, "qaldren-push: %s\n", recordProblemText(problem).toLocal8Bit().constData());
        return kExitFailed;
    }
    warnSkipped(reading->skipped, reading->skippedCount);
    if (!writeStatus(*reading, path, c.json) || !written) {
        std::fprintf(stderr, "qaldren-push: could not write to standard output: %s\n", std::strerror(errno));
        return kExitFailed;
    }
    return kExitOk;
}

QString fileProblemText(const FileCheck& check, const QString& given, const QByteArray& sha256,
                        const QByteArray& expected)
{
    // A file's name is anyone's to choose: it reaches the terminal made safe.
    const QString path = shownText(given);
    const QString name = path.section('/', -1);
    switch (check.problem) {
    case FileProblem::None: return {};
    case FileProblem::CannotOpen: return QStringLiteral("cannot open %1: %2").arg(path, systemError(check.error));
    case FileProblem::NotRegularFile: return QStringLiteral("%1 is not a regular file").arg(path);
    case FileProblem::TooLarge: return QStringLiteral("%1 has 4 GiB or more: a register takes files of less than 4 GiB").arg(path);
    case FileProblem::EmptyApplication: return QStringLiteral("%1 is empty: a register would be left without a program").arg(path);
    case FileProblem::ApplicationName:
        return QStringLiteral("an application file must be named exactly qaldren or QALDREN, not \"%1\"").arg(name);
    case FileProblem::PictureCodePage:
        return QStringLiteral("the picture's name \"%1\" cannot be written in the register's code page (949)").arg(name);
    case FileProblem::PictureNameLength:
        return QStringLiteral("the picture's name \"%1\" has %2 bytes in the register's code page (949); at most 19 fit")
            .arg(name).arg(check.nameBytes);
    case FileProblem::CannotRead: return QStringLiteral("cannot read %1: %2").arg(path, systemError(check.error));
    case FileProblem::KeptChanging: return QStringLiteral("%1 kept changing while it was read; nothing was sent").arg(path);
    case FileProblem::NoMemory:
        return QStringLiteral("no room to keep a copy of %1 while it is sent: %2").arg(path, systemError(check.error));
    case FileProblem::Cancelled: return QStringLiteral("reading %1 was stopped; nothing was sent").arg(path);
    case FileProblem::OtherSha256:
        return QStringLiteral("%1 is not the file expected: its SHA-256 is %2, not %3; nothing was sent")
            .arg(path, QString::fromLatin1(sha256), QString::fromLatin1(expected));
    }
    return {};
}

// SIGINT, SIGTERM and SIGHUP stop the run through the event loop; SIGWINCH redraws.
int watchSignals()
{
    // A register that resets the connection must end one upload, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A record past the file-size limit is a write that fails, never the
    // end of the run with registers mid-stream.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int showHelpOrVersion(const ParsedCommandLine& parsed)
{
    if (parsed.help)
        std::fputs(helpText().toUtf8().constData(), stdout);
    else
        std::printf("qaldren-push %s\n", QALDREN_VERSION);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
}

// The registers given, else the shop's.
bool chooseRegisters(const CommandLine& c, std::vector<int>* registers)
{
    if (c.registersGiven) {
        *registers = c.registers;
        return true;
    }
    ShopProblem problem;
    const auto shop = Shop::load(&problem);
    if (!shop) {
        cannot(shopProblemText(problem));
        return false;
    }
    *registers = shop->numbers();
    return true;
}

// --only-failed: of `registers`, those whose last entry in the record did
// not end OK, leaving out those that may be flashing.
bool keepOnlyFailed(const CommandLine& c, std::vector<int>* registers)
{
    RecordProblem problem;
    const auto reading = RecordLog::lastEntries(c.onlyFailedPath, c.command, &problem);
    if (!reading) {
        cannot(recordProblemText(problem));
        return false;
    }
    if (reading->lines == 0 && reading->skippedCount > 0) {
        cannot(QStringLiteral("%1 is not a record of qaldren-update (%2)")
                   .arg(c.onlyFailedPath, recordProblemText(reading->skipped.front())));
        return false;
    }
    warnSkipped(reading->skipped, reading->skippedCount);
    std::vector<int> retry;
    for (const auto& [reg, entry] : reading->last) {
        // No result: started, and the run was cut off before its line.
        const auto result = resultFromName(entry.result);
        if (result && !retryAfter(*result, entry.reason, c.includeUnknown)) {
            if (isSuccess(*result))
                continue;
            std::fprintf(stderr,
                         "qaldren-push: register %d skipped: its last result was %s (%s): it had the whole file "
                         "but gave no verdict, and it may be writing its flash (--include-unknown sends it again)\n",
                         reg, entry.result.toLocal8Bit().constData(), reasonCode(entry.reason).toLocal8Bit().constData());
            continue;
        }
        if (!c.registersGiven || std::count(registers->begin(), registers->end(), reg))
            retry.push_back(reg);
    }
    *registers = retry;
    if (registers->empty())
        std::fprintf(stderr, "qaldren-push: no register to retry in %s; nothing to do\n",
                     c.onlyFailedPath.toLocal8Bit().constData());
    return true;
}

BatchSettings batchSettings(const CommandLine& c, const std::vector<int>& registers)
{
    const bool upload = c.command != UploadKind::Scan;
    BatchSettings settings;
    settings.kind = c.command;
    settings.file = c.file;
    settings.registers = registers;
    settings.jobs = c.jobs;
    settings.retries = c.retries;
    settings.connectTimeoutMs = c.connectTimeoutMs;
    settings.stallTimeoutMs = c.stallTimeoutMs;
    settings.verdictTimeoutMs = c.verdictTimeoutMs;
    settings.recordPath = upload ? (c.logPath.isEmpty() ? RecordLog::defaultPath() : c.logPath) : QString();
    // Force sends current registers; it reads the record all the same, so
    // that a register that may be flashing is still left out.
    settings.skipCurrent = c.skipCurrent || c.force;
    settings.force = c.force;
    settings.includeUnknown = c.includeUnknown;
    settings.oneFirst = c.oneFirst;
    settings.dryRun = c.dryRun;
    settings.expectedSha256 = c.sha256;
    settings.declaredSize = c.size;
    return settings;
}

// The file read and checked, the record read: what stands in the way, in words.
bool prepare(Batch& batch, const CommandLine& c, const BatchSettings& settings)
{
    FileCheck check;
    RecordProblem recordProblem;
    if (!batch.prepare(&check, &recordProblem)) {
        if (check.problem != FileProblem::None)
            cannot(fileProblemText(check, c.file, batch.sha256Hex(), c.sha256));
        else
            cannot(recordProblemText(recordProblem));
        return false;
    }
    warnSkipped(batch.recordSkipped(), batch.recordSkippedCount());
    if (batch.recordCreated() && c.logPath.isEmpty() && !RecordLog::place().machine)
        std::fprintf(stderr, "qaldren-push: note: started this account's own record %s (the packages are not "
                             "installed here, so there is no record for the whole computer)\n",
                     settings.recordPath.toLocal8Bit().constData());
    return true;
}

// Runs the batch to its end, or until a signal stops it: 0, 1, or 128 and
// the signal's number.
int runBatch(Batch& batch, Output& output, int signalFd)
{
    int exitCode = kExitOk;
    int stoppedBy = 0;
    batch.onJobFinished([&](Job& job) {
        if (!isSuccess(job.result()))
            exitCode = kExitFailed;
        output.finished(job);
    });
    batch.onAllFinished([&] { QCoreApplication::exit(0); });

    QSocketNotifier signalNote(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNote, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            if (info.ssi_signo == SIGWINCH) {
                output.resized();
                continue;
            }
            if (stoppedBy == 0) {
                stoppedBy = int(info.ssi_signo);
                batch.stop(false);
            }
        }
    });

    batch.start();
    if (!batch.finished())
        QCoreApplication::exec();
    if (batch.recordProblem()) {
        std::fprintf(stderr, "qaldren-push: could not write every line of the record %s: %s; a register whose "
                             "start could not be written was not sent anything (NOT STARTED), and a result that could not "
                             "be written is not in the record\n",
                     batch.settings().recordPath.toLocal8Bit().constData(), std::strerror(batch.recordProblem().error));
        exitCode = kExitFailed;
    }
    return stoppedBy != 0 ? 128 + stoppedBy : exitCode;
}

int upload(const CommandLine& c, const std::vector<int>& registers, int signalFd)
{
    const BatchSettings settings = batchSettings(c, registers);
    Batch batch(settings);
    if (!prepare(batch, c, settings))
        return kExitUsage;
    Output output(c.command, batch, OutputMode::choose(c.json, c.quiet));
    QElapsedTimer clock;
    clock.start();
    output.begin();
    int exitCode = runBatch(batch, output, signalFd);
    if (!output.end(double(clock.elapsed()) / 1000.0, exitCode)) {
        std::fprintf(stderr, "qaldren-push: could not write the results to standard output: %s\n", std::strerror(errno));
        if (exitCode == kExitOk)
            exitCode = kExitFailed;
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked before Qt starts any thread, so that every thread inherits it.
    const int signalFd = watchSignals();
    QCoreApplication app(argc, argv);
    // Run once by the packages as root; not one of the commands for people.
    if (app.arguments().value(1) == QLatin1String("import-history"))
        return importHistoryMain("qaldren-push", app.arguments().mid(2));

    const ParsedCommandLine parsed = parseCommandLine(app.arguments().mid(1));
    if (parsed.help || parsed.version)
        return showHelpOrVersion(parsed);
    if (!parsed.line)
        return usage(parsed.error);
    const CommandLine& c = *parsed.line;
    std::vector<int> registers;
    if (!chooseRegisters(c, &registers))
        return kExitUsage;
    if (c.status)
        return showStatus(c, registers);
    if (c.command != UploadKind::Scan && !c.onlyFailedPath.isEmpty() && !keepOnlyFailed(c, &registers))
        return kExitUsage;
    return upload(c, registers, signalFd);
}
