// One client's socket as the register uses it: reads that wait no longer
// than the idle bound and tell when their bytes arrived, and replies sent
// whole or, in the split fault modes, a byte at a time.
#pragma once

#include "Arrival.h"
#include "Judge.h"
#include "Options.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

class Connection {
public:
    // An idle client is named in `findings`.
    Connection(int fd, const Options& o, const std::string& fault, Findings& findings);

    // Waits for the client within the idle bound (none when `bounded` is
    // false), then reads like recv and tells when the bytes arrived.
    // >0 bytes, 0 the client closed, -1 gone (error or idle).
    ssize_t readSome(void* buf, std::size_t n, bool bounded, Arrival* at = nullptr, int flags = 0);
    // Whether anything from the client waits unread, without waiting for it.
    bool pending();
    // Whether no byte comes before the wall clock reads `untilMs`; the
    // client's close is no byte.
    bool quietUntil(double untilMs);
    void reply(std::initializer_list<std::uint8_t> codes, bool verdict = false);
    void halfClose();

private:
    void sendAll(const std::uint8_t* p, std::size_t n);

    const int m_fd;
    const Options& m_o;
    const std::string& m_fault;
    Findings& m_findings;
};
