// qaldren-push: uploads an application or a picture to many QALDREN
// registers at once, or scans which of them accept a connection. See --help.
#include "CommandLine.h"
#include "Job.h"
#include "Output.h"
#include "RecordLog.h"
#include "Scheduler.h"
#include "SourceFile.h"
#include "UpdateProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int usage(const QString& why)
{
    std::fprintf(stderr, "qaldren-push: %s\n(see qaldren-push --help)\n", why.toLocal8Bit().constData());
    return kExitUsage;
}

// The register takes the application only under its own name.
bool isApplicationName(const QString& name)
{
    return name == QLatin1String("qaldren") || name == QLatin1String("QALDREN");
}

} // namespace

int main(int argc, char** argv)
{
    // A register that resets the connection must end one upload, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);

    const ParsedCommandLine parsed = parseCommandLine(app.arguments().mid(1));
    if (parsed.help) {
        std::fputs(kHelpText, stdout);
        return kExitOk;
    }
    if (!parsed.line)
        return usage(parsed.error);
    const CommandLine& c = *parsed.line;
    const bool upload = c.command != Command::Scan;

    JobPlan plan;
    plan.kind = c.command == Command::App ? UploadKind::App : c.command == Command::Picture ? UploadKind::Picture : UploadKind::Scan;
    plan.retries = upload ? c.retries : 0;
    plan.connectTimeoutMs = c.connectTimeoutMs;
    plan.stallTimeoutMs = c.stallTimeoutMs;
    plan.verdictTimeoutMs = c.verdictTimeoutMs;

    std::optional<SourceFile> file;
    std::vector<int> registers = c.registers;
    RecordLog record;
    QByteArray sha256;
    QString error;
    const QString kind = c.command == Command::App ? "app" : "picture";
    if (upload) {
        auto opened = SourceFile::open(c.file, &error);
        if (!opened)
            return usage(error);
        file.emplace(std::move(*opened));
        const QString name = file->fileName();
        if (c.command == Command::App) {
            if (!isApplicationName(name))
                return usage(QStringLiteral("an application file must be named exactly qaldren or QALDREN, not \"%1\"").arg(name));
            plan.request = UpdateRequest::forApp(file->size()).encode();
        } else {
            const auto onWire = toRegisterCodePage(name.toStdString());
            if (!onWire)
                return usage(QStringLiteral("the picture's name \"%1\" cannot be written in the register's code page (949)").arg(name));
            if (onWire->size() > UpdateRequest::kMaxName)
                return usage(QStringLiteral("the picture's name \"%1\" has %2 bytes in the register's code page (949); "
                                            "at most %3 fit")
                                 .arg(name).arg(onWire->size()).arg(UpdateRequest::kMaxName));
            plan.request = UpdateRequest::forPicture(file->size(), *onWire).encode();
        }
        plan.fileFd = file->fd();
        plan.length = file->size();

        if (!c.onlyFailedPath.isEmpty()) {
            const auto failed = RecordLog::notOk(c.onlyFailedPath, kind, &error);
            if (!failed)
                return usage(error);
            if (registers.empty())
                registers.assign(failed->begin(), failed->end());
            else
                std::erase_if(registers, [&](int r) { return !failed->count(r); });
        }
        if (!c.logPath.isEmpty()) {
            if (!record.open(c.logPath, &error))
                return usage(error);
            sha256 = file->sha256Hex();
            if (sha256.isEmpty())
                return usage(QStringLiteral("cannot read %1").arg(c.file));
        }
    }

    std::vector<std::unique_ptr<Job>> jobs;
    for (int r : registers)
        jobs.push_back(std::make_unique<Job>(r, plan));
    if (jobs.empty())
        std::fprintf(stderr, "qaldren-push: no register to retry in %s; nothing to do\n",
                     c.onlyFailedPath.toLocal8Bit().constData());

    Output output(c.command, plan, c.json, ::isatty(STDERR_FILENO) == 1);
    Scheduler scheduler(jobs, c.jobs);
    bool recordOk = true;
    int exitCode = kExitOk;
    scheduler.onJobFinished([&](Job& job) {
        const bool good = job.result() == Result::Ok || job.result() == Result::Accepts;
        if (!good)
            exitCode = kExitFailed;
        output.finished(job);
        if (record.isOpen()) {
            QJsonObject entry = output.registerLine(job);
            entry.remove("type");
            entry["time"] = entry.take("started");
            entry["file"] = file->absolutePath();
            entry["sha256"] = QString::fromLatin1(sha256);
            entry["duration_s"] = job.seconds();
            entry.remove("seconds");
            recordOk = record.append(entry) && recordOk;
        }
    });
    scheduler.onAllFinished([&] { QCoreApplication::exit(0); });

    QElapsedTimer clock;
    clock.start();
    output.begin(jobs);
    scheduler.start();
    if (!jobs.empty())
        app.exec();
    if (!recordOk) {
        std::fprintf(stderr, "qaldren-push: could not write every line of the record %s\n",
                     c.logPath.toLocal8Bit().constData());
        exitCode = kExitFailed;
    }
    output.end(jobs, double(clock.elapsed()) / 1000.0, exitCode);
    return exitCode;
}
