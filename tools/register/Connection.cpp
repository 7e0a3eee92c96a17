/*
 * Wraps a connected socket that it uses but doesn't close, and keeps references to the options,
 * fault name and findings, which must outlive it. Reads poll first and then go through
 * recvStamped, while replies are encoded into one buffer before the fault name decides how they
 * leave.
 */
#include "Connection.h"

#include "UpdateProtocol.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

Connection::Connection(int fd, const Options& o, const std::string& fault, Findings& findings)
    : m_fd(fd), m_o(o), m_fault(fault), m_findings(findings)
{
}

ssize_t Connection::readSome(void* buf, std::size_t n, bool bounded, Arrival* at, int flags)
{
    pollfd pfd{m_fd, POLLIN, 0};
    // An idle bound of zero or less also means waiting forever.
    const int timeout = bounded && m_o.idleTimeoutS > 0 ? m_o.idleTimeoutS * 1000 : -1;
    int ready = 0;
    // A signal restarts the wait with the full timeout.
    while ((ready = ::poll(&pfd, 1, timeout)) < 0 && errno == EINTR) {}
    if (ready == 0) {
        m_findings.add(Finding::IdleTimeout);
        return -1;
    }
    std::optional<double> stamp;
    const ssize_t r = recvStamped(m_fd, buf, n, flags, &stamp);
    if (at)
        *at = Arrival::of(stamp);
    return r;
}

bool Connection::pending()
{
    char b;
    return ::recv(m_fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool Connection::quietUntil(double untilMs)
{
    for (;;) {
        const double left = untilMs - realtimeMs();
        if (left <= 0)
            return true;
        pollfd pfd{m_fd, POLLIN, 0};
        // Rounding up keeps a remainder such as 0.4 ms from becoming a zero timeout that spins. A
        // close also wakes poll, but pending() finds no byte, so the answer is true at once.
        if (::poll(&pfd, 1, int(left) + 1) > 0)
            return !pending();
    }
}

void Connection::reply(std::initializer_list<std::uint8_t> codes, bool verdict)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t c : codes) {
        const auto r = UpdateReply{c, 0}.encode();
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    if (m_fault != "split" && !(verdict && m_fault == "split-verdict")) {
        sendAll(bytes.data(), bytes.size());
        return;
    }
    // Without this, Nagle's algorithm could join the single bytes into one segment again.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        sendAll(&bytes[i], 1);
        if (i + 1 < bytes.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(m_o.delayMs));
    }
}

void Connection::halfClose()
{
    ::shutdown(m_fd, SHUT_WR);
}

void Connection::sendAll(const std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        // MSG_NOSIGNAL turns a vanished client into an error return instead of SIGPIPE; the rest
        // is then dropped silently.
        const ssize_t r = ::send(m_fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        p += r;
        n -= std::size_t(r);
    }
}
