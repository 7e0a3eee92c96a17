#include "net/TcpOptions.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace tcp {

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

long openWindow(int fd, long* queuedOut)
{
    // The queue first, the window second: acknowledgements that come between
    // the two looks only make the answer smaller than the truth, never larger.
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
        return kWindowUnknown;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0
        || len < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return kWindowUnknown;
    if (queuedOut)
        *queuedOut = queued;
    return long(info.tcpi_snd_wnd) - long(queued);
}

} // namespace tcp
