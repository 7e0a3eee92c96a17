// One register's side of the protocol on one connection: it reads the
// request, asks for the file, takes the data, asks the judge for the verdict
// and the store to keep the file, misbehaves as its fault mode says, and
// logs the upload in one line.
#pragma once

#include "Arrival.h"
#include "Connection.h"
#include "Judge.h"
#include "Options.h"
#include "Store.h"

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class Exchange {
public:
    // `fault`: the mode this connection plays (Options::faultFor, or a draw).
    Exchange(int fd, std::string address, std::string fault, const Options& o);
    void serve();

private:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Complete, Gone, Stopped };

    void takeName(const std::string& bytes);
    void ask(std::initializer_list<std::uint8_t> codes);
    void sendVerdict(std::uint8_t verdict);
    void announce(const char* event, std::uint64_t received);
    Outcome receiveFile(const UpdateRequest& req, std::uint8_t failVerdict);
    void checkSurplus();
    bool keepFile();
    void awaitClose(bool bounded);
    void finish();

    const std::string m_address;
    const Options& m_o;
    const std::string m_fault;
    std::optional<long> m_readRate;
    Findings m_findings;
    Connection m_link;
    std::vector<std::uint8_t> m_buf;
    QJsonObject m_line;
    IncomingFile m_file;
    Clock::time_point m_requestAt{};
    double m_askedAt = 0;
    bool m_app = true;
    bool m_midwaySeen = false;
    std::optional<std::string> m_fileName;   // a picture's, when its name is safe
};
