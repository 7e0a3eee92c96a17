// The simulator's command line: what it listens on, where it stores, and how
// each register misbehaves.
#pragma once

#include "UpdateProtocol.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Options {
    std::vector<std::string> addresses;
    std::uint16_t port = UPDATE_PORT;
    std::string store;   // empty: nothing is stored
    std::string fault = "none";
    std::map<std::string, std::string> faultAt;
    std::optional<long> readRate;
    std::map<std::string, long> readRateAt;
    int pauseMs = 40000;
    int delayMs = 200;
    int replyDelayMs = 0;
    int idleTimeoutS = 60;
    long connections = -1;
    bool hash = true;
    bool announce = false;
    bool holdMidway = false;
    int receiveBuffer = 0;
    std::optional<std::uint64_t> faultMix;   // the seed   // 0: the system's own, which grows as it likes
    bool lenient = false;

    const std::string& faultFor(const std::string& address) const;
    std::optional<long> readRateFor(const std::string& address) const;
};

// Prints the help and exits 0 for --help; says why and exits 2 for a bad
// command line.
Options parseOptions(int argc, char** argv);
