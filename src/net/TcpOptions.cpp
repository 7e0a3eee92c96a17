#include "net/TcpOptions.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace tcp {

namespace {
constexpr long kWindowUnknown = 1L << 40;
}

void boundDeadLink(int fd)
{
    const int on = 1, idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS, count = kKeepAliveProbes;
    const unsigned userTimeoutMs = kDeadLinkMs;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

long sendFileQuietly(int sock, int file, off_t* offset, std::size_t count)
{
    // Blocked for this thread only, so that the SIGPIPE this call raises stays
    // pending and can be taken back; one that was pending before is left.
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::sendfile(sock, file, offset, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !pendingBefore) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return long(n);
}

long WindowGate::allow(int fd, long want)
{
    if (m_room >= want)
        return want;
    // The queue first, the window second: acknowledgements that come between
    // the two looks only make the answer smaller than the truth, never larger.
    int queued = 0;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
        || len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        m_room = kWindowUnknown;   // the system cannot tell: nothing to keep to
        return want;
    }
    m_room = long(info.tcpi_snd_wnd) - long(queued);
    m_widest = std::max(m_widest, long(info.tcpi_snd_wnd));
    const long long now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const unsigned long long acked = info.tcpi_bytes_acked;
    if (m_lookedNs >= 0 && now > m_lookedNs) {
        // Acknowledgements come in bursts (a window update lets a whole
        // burst through at once), so the pace is averaged over about
        // kPaceMemoryNs: a burst seen over a millisecond weighs little. It
        // starts at nothing, as the first window always goes at the link's
        // speed, however slowly the peer reads.
        constexpr double kPaceMemoryNs = 50e6;
        const double span = double(now - m_lookedNs);
        const double sample = double(acked - m_acked) / span;
        m_bytesPerNs += (sample - m_bytesPerNs) * std::min(1.0, span / kPaceMemoryNs);
    }
    m_acked = acked;
    m_lookedNs = now;
    if (m_room > 0) {
        m_waitMs = kWindowWaitFirstMs;
    } else if (m_bytesPerNs > 0) {
        const double ms = double(m_widest) / 2 / m_bytesPerNs / 1e6;
        m_waitMs = int(std::clamp(ms, double(kWindowWaitFirstMs), double(kWindowWaitMaxMs)));
    } else {
        m_waitMs = std::min(m_waitMs * 2, kWindowWaitMaxMs);
    }
    return std::min(want, m_room);
}

} // namespace tcp
