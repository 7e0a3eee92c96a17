// A scripted client of the register simulator: plain blocking POSIX calls on
// loopback, so that a test can break the protocol in any way it likes.
// Every wait is bounded by a generous time-out that only bounds a failure.
#pragma once

#include "UpdateProtocol.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class RegisterClient {
public:
    static constexpr int kWaitMs = 30000;

    explicit RegisterClient(quint16 port, const char* address = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RegisterClient() { close(); }
    RegisterClient(const RegisterClient&) = delete;
    RegisterClient& operator=(const RegisterClient&) = delete;

    bool connected() const { return m_connected; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool send(const QByteArray& b)
    {
        const char* p = b.constData();
        qsizetype n = b.size();
        while (n > 0) {
            const ssize_t r = ::send(m_fd, p, std::size_t(n), MSG_NOSIGNAL);
            if (r <= 0)
                return false;
            p += r;
            n -= r;
        }
        return true;
    }
    void sendRequest(const UpdateRequest& r) { send(wire(r)); }

    // The code of the next 2-byte reply; -1 when the connection ended first.
    int reply()
    {
        unsigned char r[2];
        std::size_t got = 0;
        while (got < 2) {
            const ssize_t n = readSome(r + got, 2 - got);
            if (n <= 0)
                return -1;
            got += std::size_t(n);
        }
        return r[0];
    }
    // Exactly `n` bytes, or fewer when the connection ended first.
    QByteArray read(int n)
    {
        QByteArray b(n, Qt::Uninitialized);
        int got = 0;
        while (got < n) {
            const ssize_t r = readSome(b.data() + got, std::size_t(n - got));
            if (r <= 0)
                break;
            got += int(r);
        }
        b.truncate(got);
        return b;
    }
    // True when the register closed its side with nothing more to read.
    bool atEnd()
    {
        char b;
        return readSome(&b, 1) == 0;
    }
    // Whether anything (bytes or a close) has come, without waiting.
    bool anythingArrived()
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // The protocol's own pause between the 0x22 and the data.
    static void protocolPause(int ms = START_PAUSE_MS)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    static QByteArray wire(const UpdateRequest& r)
    {
        const auto a = r.encode();
        return QByteArray(reinterpret_cast<const char*>(a.data()), qsizetype(a.size()));
    }

    int fd() const { return m_fd; }

private:
    ssize_t readSome(void* buf, std::size_t n)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0)
            return -1;
        return ::recv(m_fd, buf, n, 0);
    }

    int m_fd = -1;
    bool m_connected = false;
};
