// qaldren-push: uploads an application or a picture to many QALDREN
// registers at once, or scans which of them accept a connection. See --help.
#include "Batch.h"
#include "CommandLine.h"
#include "Output.h"
#include "Shop.h"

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
constexpr int kExitUsage = 2;

int usage(const QString& why)
{
    std::fprintf(stderr, "qaldren-push: %s\n(see qaldren-push --help)\n", why.toLocal8Bit().constData());
    return kExitUsage;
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

QString fileProblemText(const FileCheck& check, const QString& path)
{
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
    }
    return {};
}

// SIGINT, SIGTERM and SIGHUP stop the run through the event loop; SIGWINCH redraws.
int watchSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH})
        sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int main(int argc, char** argv)
{
    // A register that resets the connection must end one upload, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before Qt starts any thread, so that every thread inherits it.
    const int signalFd = watchSignals();
    QCoreApplication app(argc, argv);

    const ParsedCommandLine parsed = parseCommandLine(app.arguments().mid(1));
    if (parsed.help || parsed.version) {
        if (parsed.help)
            std::fputs(helpText().toUtf8().constData(), stdout);
        else
            std::printf("qaldren-push %s\n", QALDREN_VERSION);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitFailed;
    }
    if (!parsed.line)
        return usage(parsed.error);
    const CommandLine& c = *parsed.line;
    const bool upload = c.command != UploadKind::Scan;
    const QString kind = uploadKindName(c.command);

    std::vector<int> registers = c.registers;
    if (!c.registersGiven) {
        QString error;
        const auto shop = Shop::load(&error);
        if (!shop)
            return cannot(error);
        registers = shop->numbers();
    }
    if (upload && !c.onlyFailedPath.isEmpty()) {
        QString error, warning;
        const auto last = RecordLog::lastEntries(c.onlyFailedPath, kind, &error, &warning);
        if (!last)
            return cannot(error);
        if (!warning.isEmpty())
            std::fprintf(stderr, "qaldren-push: warning: %s\n", warning.toLocal8Bit().constData());
        std::vector<int> retry;
        for (const auto& [reg, entry] : *last) {
            // No result: started, and the run was cut off before its line.
            const auto result = resultFromName(entry.result);
            if (result && !retryAfter(*result, c.includeUnknown)) {
                if (isSuccess(*result))
                    continue;
                std::fprintf(stderr,
                             "qaldren-push: register %d skipped: its last result was VERDICT UNKNOWN and it may be "
                             "writing its flash (--include-unknown sends it again)\n", reg);
                continue;
            }
            if (!c.registersGiven || std::count(registers.begin(), registers.end(), reg))
                retry.push_back(reg);
        }
        registers = retry;
        if (registers.empty())
            std::fprintf(stderr, "qaldren-push: no register to retry in %s; nothing to do\n",
                         c.onlyFailedPath.toLocal8Bit().constData());
    }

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
    settings.skipCurrent = c.skipCurrent && !c.force;
    settings.oneFirst = c.oneFirst;
    settings.dryRun = c.dryRun;

    Batch batch(settings);
    FileCheck check;
    int recordError = 0;
    if (!batch.prepare(&check, &recordError)) {
        if (check.problem != FileProblem::None)
            return cannot(fileProblemText(check, c.file));
        if (recordError == EBADMSG)
            return cannot(batch.recordReadError());
        return cannot(QStringLiteral("cannot write the record %1: %2").arg(settings.recordPath, systemError(recordError)));
    }
    if (!batch.recordWarning().isEmpty())
        std::fprintf(stderr, "qaldren-push: warning: %s\n", batch.recordWarning().toLocal8Bit().constData());

    Output output(c.command, batch, OutputMode::choose(c.json, c.quiet));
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

    QElapsedTimer clock;
    clock.start();
    output.begin();
    batch.start();
    if (!batch.finished())
        app.exec();
    if (!batch.recordOk()) {
        std::fprintf(stderr, "qaldren-push: could not write every line of the record %s: %s\n",
                     settings.recordPath.toLocal8Bit().constData(), std::strerror(batch.recordError()));
        exitCode = kExitFailed;
    }
    if (stoppedBy != 0)
        exitCode = 128 + stoppedBy;
    if (!output.end(double(clock.elapsed()) / 1000.0, exitCode)) {
        std::fprintf(stderr, "qaldren-push: could not write the results to standard output: %s\n", std::strerror(errno));
        if (exitCode == kExitOk)
            exitCode = kExitFailed;
    }
    return exitCode;
}
