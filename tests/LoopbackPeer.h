// A real TCP peer on loopback for the socket tests: plain blocking POSIX
// calls, usable from the test thread or from a helper thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class LoopbackPeer {
public:
    LoopbackPeer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0)
            throw std::runtime_error("loopback peer cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~LoopbackPeer()
    {
        closeConnection();
        ::close(m_listen);
    }

    std::uint16_t port() const { return m_port; }
    // The client's connect completes from the backlog, so accepting afterwards is fine.
    void accept() { m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC); }
    // The port the accepted connection comes from; 0 when none.
    std::uint16_t clientPort() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (m_conn < 0 || ::getpeername(m_conn, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
    void send(const std::vector<std::uint8_t>& bytes) { ::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void closeConnection()
    {
        if (m_conn >= 0)
            ::close(m_conn);
        m_conn = -1;
    }
    void shutdownSending() { ::shutdown(m_conn, SHUT_WR); }
    int bytesWaiting() const
    {
        int n = 0;
        ::ioctl(m_conn, FIONREAD, &n);
        return n;
    }
    // Returns once the client's data has begun to arrive: its Send is then
    // under way, and cannot finish before this peer reads, because it offers
    // far more than the connection holds.
    bool waitUntilSending(int timeoutMs = 30000) const
    {
        pollfd p{m_conn, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 && bytesWaiting() > 0;
    }
    // Returns once the client's thread `tid` sleeps in its blocking call's
    // wait: its data has begun to arrive (so the call is a Send under way)
    // and the thread is inside poll(), which nothing else in a Send calls.
    bool waitUntilClientWaits(pid_t tid, int timeoutMs = 30000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!(bytesWaiting() > 0 && threadIsInPoll(tid))) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static bool threadIsInPoll(pid_t tid)
    {
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
        FILE* f = std::fopen(path.c_str(), "r");
        long nr = -1;
        if (f) {
            if (std::fscanf(f, "%ld", &nr) != 1)
                nr = -1;
            std::fclose(f);
        }
#ifdef SYS_poll
        if (nr == SYS_poll)
            return true;
#endif
        return nr == SYS_ppoll;
    }
    std::size_t drain()
    {
        std::size_t total = 0;
        char buf[65536];
        for (ssize_t r; (r = ::recv(m_conn, buf, sizeof buf, 0)) > 0;)
            total += std::size_t(r);
        return total;
    }

private:
    int m_listen = -1;
    int m_conn = -1;
    std::uint16_t m_port = 0;
};
