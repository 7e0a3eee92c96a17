// A real TCP peer on loopback for the socket tests: plain blocking POSIX
// calls, usable from the test thread or from a helper thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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
    // Returns once the client's data has stopped piling up: its Send is then
    // waiting for room, not about to call the system again.
    bool waitUntilStalled(int timeoutMs = 10000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int last = -1, stable = 0;
        while (stable < 5) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int now = bytesWaiting();
            stable = (now > 0 && now == last) ? stable + 1 : 0;
            last = now;
        }
        return true;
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
