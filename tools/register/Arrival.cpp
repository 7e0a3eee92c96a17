/*
 * Pairs each kernel receive stamp with the offset between the wall and monotonic clocks, so that
 * pauses can be measured even if the wall clock is set in between. A socket must first pass
 * through askForStamps; recvStamped then digs the stamp out of the control data, Arrival::of adds
 * the offset, and msBetween compares two results. awaitKernelStamps runs the receiving half
 * against a listener by connecting to it from this process.
 */
#include "Arrival.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

double clockMs(clockid_t id)
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

double realtimeMs() { return clockMs(CLOCK_REALTIME); }

Arrival Arrival::of(std::optional<double> stampMs)
{
    const double real = realtimeMs();
    return Arrival{stampMs.value_or(real), real - clockMs(CLOCK_MONOTONIC), stampMs.has_value()};
}

double msBetween(const Arrival& a, const Arrival& b)
{
    // If the wall clock jumps 5000 ms ahead between arrivals at 1000 and 6200, the offsets differ
    // by 5000 too, leaving a pause of 200.
    return (b.ms - a.ms) - (b.stepMs - a.stepMs);
}

bool askForStamps(int fd)
{
    const int one = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0;
}

ssize_t recvStamped(int fd, void* buf, std::size_t n, int flags, std::optional<double>* stampMs)
{
    iovec iov{buf, n};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(fd, &msg, flags);
    // Cleared first, so a stamp from an earlier read can't pass for this one; it stays empty on
    // close or error.
    stampMs->reset();
    for (cmsghdr* c = r > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            // Copied, since the control data need not be aligned for a timespec.
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            *stampMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        }
    }
    return r;
}

// The kernel stamps arrivals only while some socket asks for it, and turns
// that on a little later than asked. The listeners ask for as long as they
// live; this waits until the stamps really come, so that the first client's
// 0x22 is not timed by when it was read.
bool awaitKernelStamps(int listenFd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool stamped = false;
        if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            pollfd pfd{listenFd, POLLIN, 0};
            // Takes the head of the accept queue, so run this before real clients connect.
            const int s = ::poll(&pfd, 1, 1000) > 0 ? ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            const char b = 0;
            if (s >= 0 && ::send(c, &b, 1, MSG_NOSIGNAL) == 1) {
                char in;
                std::optional<double> stamp;
                pollfd in_{s, POLLIN, 0};
                stamped = ::poll(&in_, 1, 1000) > 0 && recvStamped(s, &in, 1, 0, &stamp) == 1 && stamp;
            }
            if (s >= 0)
                ::close(s);
        }
        if (c >= 0)
            ::close(c);
        if (stamped)
            return true;
        // A failed try drops both sockets and starts afresh; the sleeps alone add up to 2 s over
        // 200 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
