// The command line of qaldren-push: what to do, to which registers, and how.
#pragma once

#include "Job.h"
#include "Result.h"
#include "UpdateProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct CommandLine {
    static constexpr int kMaxJobs = LAST_REGISTER;   // one upload per register of a full shop

    UploadKind command = UploadKind::Scan;
    bool status = false;          // `status`: what the record says; contacts no register
    QString file;
    std::vector<int> registers;   // ascending, no repeats; empty when not given
    int jobs = RunDefaults::kJobs;
    int retries = RunDefaults::kRetries;
    int connectTimeoutMs = RunDefaults::kConnectMs;
    int stallTimeoutMs = RunDefaults::kStallMs;
    int verdictTimeoutMs = RunDefaults::kVerdictMs;
    bool json = false;
    bool quiet = false;
    bool skipCurrent = false;
    bool force = false;
    bool oneFirst = false;
    bool dryRun = false;
    bool includeUnknown = false;
    bool registersGiven = false;  // else the shop's registers
    QString logPath;              // empty: the default record
    QString onlyFailedPath;
    QByteArray sha256;            // lower-case hex; empty when not given
    std::optional<qint64> size;   // --size: with --dry-run, FILE is only a name
    std::optional<qint64> changesSinceMs;   // status --changes-since, UTC ms since the epoch
    int tail = 0;                 // status --tail: the record's last lines
    static constexpr int kMaxTail = 1000;
};

struct ParsedCommandLine {
    std::optional<CommandLine> line;   // empty: help was asked for, or `error` says what is wrong
    bool help = false;
    bool version = false;
    QString error;
};

// `args` without the program's own name.
ParsedCommandLine parseCommandLine(const QStringList& args);

// "1-32", "3,5,9-12": registers 1 to 32, ascending and without repeats.
std::optional<std::vector<int>> parseRegisterList(const QString& text, QString* error);

// One of qaldren-push's options. One table of them drives the parser,
// --help and the manual page's OPTIONS. In both texts {jobs}, {retries},
// {connect}, {scanConnect}, {stall} and {verdict} stand for the defaults.
struct CommandLineOption {
    const char* names;    // comma-separated, the long name last: "q,quiet"
    const char* value;    // the value's name; empty for a switch
    const char* help;     // its lines in --help
    const char* manual;   // its paragraph in the manual page, in roff
};

QString helpText();
// The manual page's OPTIONS section, from its .TP on.
QString manualOptions();
