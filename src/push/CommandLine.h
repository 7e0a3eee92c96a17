// The command line of qaldren-push: what to do, to which registers, and how.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

enum class Command { App, Picture, Scan };

struct CommandLine {
    static constexpr int kMaxJobs = 32;   // a shop has at most 32 registers
    static constexpr int kDefaultJobs = kMaxJobs;
    static constexpr int kDefaultRetries = 2;
    static constexpr int kDefaultConnectMs = 10'000;
    static constexpr int kDefaultScanConnectMs = 1'000;
    static constexpr int kDefaultStallMs = 60'000;
    static constexpr int kDefaultVerdictMs = 300'000;

    Command command = Command::Scan;
    QString file;
    std::vector<int> registers;   // ascending, no repeats; empty when not given
    int jobs = kDefaultJobs;
    int retries = kDefaultRetries;
    int connectTimeoutMs = kDefaultConnectMs;
    int stallTimeoutMs = kDefaultStallMs;
    int verdictTimeoutMs = kDefaultVerdictMs;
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

extern const char* const kHelpText;
