#include "Socket.h"

#include "net/TcpOptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// A failed call leaves its reason in errno, as the system's own calls do.
int fail(int code)
{
    errno = code;
    return code;
}

} // namespace

bool socketStartup()
{
    static bool started = false;
    if (!started) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            fail(errno);
            return false;
        }
        ::close(fd);
        started = true;
    }
    return true;
}

// The thread's bookkeeping: its open sockets and the queue of events taken
// from the event loop but not yet handed to their socket.
class SocketHub : public QObject {
public:
    static SocketHub& instance()
    {
        static SocketHub hub;
        return hub;
    }

    void add(Socket* s) { m_open.push_back(s); }

    void remove(Socket* s)
    {
        std::erase(m_open, s);
        std::erase_if(m_pending, [&](const Entry& e) { return e.socket == s || (e.socket && m_open.empty()); });
    }

    void enqueue(Socket* s, int event, int errorCode) { m_pending.push_back({s, event, errorCode, {}}); }

    void defer(std::function<void()> f)
    {
        m_pending.push_back({nullptr, 0, 0, std::move(f)});
        if (!waiting())
            wakeUp();
    }

    // Appends the event and delivers the whole queue, including what handlers
    // add meanwhile. Handlers may open nested loops that drain the same queue.
    // While a blocking call waits, the event loop runs for painting only:
    // events are then kept for the wake-up that follows the wait.
    void post(Socket* s, int event, int errorCode)
    {
        enqueue(s, event, errorCode);
        drain();
    }

    void beginWait() { ++m_waits; }
    void endWait() { --m_waits; }
    bool waiting() const { return m_waits > 0; }

    // After a blocking wait: deliver what it queued as soon as a loop runs.
    // One wake-up at a time is enough, however many waits a stream makes.
    void wakeUp()
    {
        if (m_pending.empty() || m_wakeUpPosted)
            return;
        m_wakeUpPosted = true;
        QMetaObject::invokeMethod(this, [this] {
            m_wakeUpPosted = false;
            drain();   // a wait under way posts the next wake-up when it ends
        }, Qt::QueuedConnection);
    }

    void drain()
    {
        while (!m_pending.empty() && !waiting()) {
            const Entry e = m_pending.front();
            m_pending.pop_front();
            if (e.socket)
                e.socket->Deliver(e.event, e.errorCode);
            else
                e.deferred();
        }
    }

private:
    struct Entry {
        Socket* socket;   // null: `deferred` instead of a socket event
        int event;
        int errorCode;
        std::function<void()> deferred;
    };
    std::vector<Socket*> m_open;
    std::deque<Entry> m_pending;
    bool m_wakeUpPosted = false;
    int m_waits = 0;
};

bool blockingCallUnderWay()
{
    return SocketHub::instance().waiting();
}

void afterBlockingCall(std::function<void()> f)
{
    SocketHub::instance().defer(std::move(f));
}

Socket::Socket() = default;

Socket::~Socket()
{
    Close();
}

bool Socket::Create()
{
    if (m_fd >= 0) {
        fail(EISCONN);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        const int code = errno;
        ::close(fd);
        fail(code);
        return false;
    }
    // Linux keeps retransmitting to a vanished peer for about 15 minutes;
    // an operator expects a pulled cable to end an upload within a minute.
    tcp::boundDeadLink(fd);
    m_fd = fd;
    m_connected = m_readReported = m_closeReported = m_cancelled = false;
    m_window = {};
    // Read events are watched only once connected: an unconnected socket
    // polls as hung up, which a level-triggered notifier would report forever.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &SocketHub::instance());
    m_notifier->setEnabled(false);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { OnReadable(); });
    SocketHub::instance().add(this);
    return true;
}

bool Socket::Connect(const std::string& address, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (::inet_aton(address.c_str(), &to.sin_addr) == 0) {
        fail(EINVAL);
        return false;
    }
    to.sin_port = htons(port);

    if (m_blocking) {
        fail(kErrBlockingCallUnderWay);
        return false;
    }
    if (m_fd < 0) {
        fail(EBADF);
        return false;
    }
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            fail(errno);
            return false;
        }
        for (;;) {
            const WaitEnd end = Wait(Await::Connect);
            if (end == WaitEnd::Cancelled) {
                fail(kErrCancelled);
                return false;
            }
            if (end != WaitEnd::Awaited)
                continue;   // the timer only wakes the wait; the system decides
            int outcome = 0;
            socklen_t len = sizeof outcome;
            if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &outcome, &len) != 0)
                outcome = errno;
            if (outcome != 0) {
                fail(outcome);
                return false;
            }
            break;
        }
    }
    m_connected = true;
    ArmReadEvents();
    return true;
}

int Socket::Send(const void* buffer, int n)
{
    if (m_blocking) {
        fail(kErrBlockingCallUnderWay);
        return 0;
    }
    if (n <= 0)
        return 0;
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    // The caller's bytes go to the system in place; nothing is copied.
    const char* p = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < n) {
        // Never more than the peer's open window (see tcp::WindowGate).
        const long chunk = m_window.allow(m_fd, n - sent);
        if (chunk <= 0) {
            const WaitEnd end = Wait(Await::Room);
            if (end == WaitEnd::Cancelled) {
                fail(kErrCancelled);
                return -1;
            }
            // A peer that only closed its side may read on; a dead link
            // or a reset ends the send as the system says, which an empty
            // send asks without queueing anything.
            if (end == WaitEnd::peerClosed && ::send(m_fd, p, 0, MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fail(errno);
                return -1;
            }
            continue;
        }
        const ssize_t r = ::send(m_fd, p + sent, std::size_t(chunk), MSG_NOSIGNAL);
        if (r > 0) {
            sent += int(r);
            m_window.handed(long(r));
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Wait(Await::Write) == WaitEnd::Cancelled) {
                fail(kErrCancelled);
                return -1;
            }
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        fail(r < 0 ? errno : EPIPE);
        return -1;
    }
    return n;
}

int Socket::Receive(void* buffer, int n)
{
    if (m_blocking) {
        fail(kErrBlockingCallUnderWay);
        return 0;
    }
    if (m_fd < 0) {
        fail(EBADF);
        return -1;
    }
    for (;;) {
        const ssize_t r = ::recv(m_fd, buffer, std::size_t(std::max(n, 0)), 0);
        if (r >= 0) {
            ArmReadEvents();   // a read re-arms data-arrival reports
            return int(r);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int code = errno;
            ArmReadEvents();
            fail(code);
            return -1;
        }
        if (Wait(Await::Read) == WaitEnd::Cancelled) {
            fail(kErrCancelled);
            return -1;
        }
    }
}

void Socket::Close()
{
    if (m_fd < 0)
        return;
    if (m_blocking)
        m_cancelled = true;
    // Close may run inside the notifier's own activation (a handler closing
    // the connection), so the notifier is only switched off and deleted later.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_connected = false;
    SocketHub::instance().remove(this);
}

void Socket::abort()
{
    if (m_fd >= 0) {
        const linger reset{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    Close();
}

bool Socket::dataWaiting() const
{
    int error = 0;
    return m_fd >= 0 && BytesWaiting(&error) > 0;
}

int Socket::BytesWaiting(int* errorCode) const
{
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0) {
        *errorCode = errno;
        return 0;
    }
    return n;
}

void Socket::ArmReadEvents()
{
    // Armed even after the peer's close was seen: bytes that came before the
    // close are still reported, and the end of the stream then switches the
    // notifier off again without a report.
    m_readReported = false;
    if (m_notifier && m_connected)
        m_notifier->setEnabled(true);
}

void Socket::DisarmReadEvents()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
}

// The notifier is level-triggered: it fires for as long as the socket is
// readable. It is switched off once an event is reported and on again by the
// next Receive, which gives one data report per read, as the program expects.
void Socket::OnReadable()
{
    int error = 0;
    if (BytesWaiting(&error) > 0) {
        DisarmReadEvents();
        m_readReported = true;
        SocketHub::instance().post(this, FD_READ, 0);
        return;
    }
    char probe;
    const ssize_t r = ::recv(m_fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return;   // nothing to say yet
    DisarmReadEvents();
    if (m_closeReported)
        return;
    m_closeReported = true;
    SocketHub::instance().post(this, FD_CLOSE, r == 0 ? 0 : errno);
}

void Socket::Deliver(int event, int errorCode)
{
    switch (event) {
    case FD_READ: {
        int queryError = 0;
        const int waiting = BytesWaiting(&queryError);
        if (waiting > 0 || errorCode != 0 || queryError != 0)
            OnReceive(errorCode != 0 ? errorCode : queryError);
        break;
    }
    case FD_CLOSE: OnClose(errorCode); break;
    default: break;
    }
}

// A blocking wait. It sleeps in the event loop until the socket is ready,
// the peer closes, or the timer wakes it. Meanwhile the loop runs without
// user input, so windows repaint and the window manager's ping is answered,
// while no handler of the program runs: socket events are held by the hub,
// and clicks and keys stay queued until the call has returned.
Socket::WaitEnd Socket::Wait(Await what)
{
    m_blocking = true;
    m_cancelled = false;
    auto& hub = SocketHub::instance();
    hub.beginWait();
    // The data-arrival notifier is level-triggered: the wait looks at the
    // socket itself and gives it back as it found it, unless it took a report.
    const bool readArmed = m_notifier && m_notifier->isEnabled();
    if (m_notifier)
        m_notifier->setEnabled(false);

    // A notifier's activation, like the timer's, only returns the loop to
    // this function, which then looks at the socket.
    bool timedOut = false;
    QTimer tick;
    tick.setSingleShot(true);
    QObject::connect(&tick, &QTimer::timeout, [&timedOut] { timedOut = true; });
    if (what == Await::Room) {
        // Nothing tells when a window opens: only the timer ends this wait.
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(m_window.waitMs());
    } else {
        tick.start(kTimeOutMs);
    }
    const bool sending = what == Await::Write || what == Await::Room;
    std::optional<QSocketNotifier> writable, readable;
    if (what == Await::Connect || what == Await::Write)
        writable.emplace(m_fd, QSocketNotifier::Write);
    WaitEnd end = WaitEnd::Timer;

    for (;;) {
        if (m_cancelled || m_fd < 0) {
            end = WaitEnd::Cancelled;
            break;
        }
        const bool watchData = what != Await::Connect && !m_readReported && !m_closeReported;
        pollfd p{m_fd, 0, 0};
        if (what == Await::Connect || what == Await::Write)
            p.events |= POLLOUT;
        if (what == Await::Read || watchData)
            p.events |= POLLIN;
        if (what != Await::Connect && !m_closeReported)
            p.events |= POLLRDHUP;
        const int r = ::poll(&p, 1, 0);   // only looks: the sleep is the event loop's
        if (r < 0 && errno != EINTR) {
            end = WaitEnd::Timer;
            break;
        }
        const short rev = r > 0 ? p.revents : 0;
        if (what == Await::Connect && rev) {
            end = WaitEnd::Awaited;
            break;
        }
        int error = 0;
        const int waiting = (rev & POLLIN) ? BytesWaiting(&error) : 0;
        if (what == Await::Read && waiting > 0) {
            end = WaitEnd::Awaited;
            break;
        }
        if (sending && watchData && waiting > 0) {
            // Data that arrives meanwhile is reported after the call returns.
            m_readReported = true;
            hub.enqueue(this, FD_READ, 0);
        }
        const bool peerGone = (rev & (POLLRDHUP | POLLHUP | POLLERR)) || ((rev & POLLIN) && waiting == 0);
        if (peerGone && what != Await::Connect) {
            // The peer's close ends the wait and is never reported later.
            m_closeReported = true;
            end = WaitEnd::peerClosed;
            break;
        }
        if (what == Await::Write && (rev & POLLOUT)) {
            end = WaitEnd::Awaited;
            break;
        }
        if (timedOut)
            break;   // the caller tries again
        // Wake for what is still watched: data only until it has been taken
        // into the queue, else the level-triggered notifier would keep firing.
        const bool wantRead = what == Await::Read || (sending && !m_readReported && !m_closeReported);
        if (wantRead && !readable)
            readable.emplace(m_fd, QSocketNotifier::Read);
        else if (!wantRead && readable)
            readable.reset();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }

    writable.reset();
    readable.reset();
    m_blocking = false;
    hub.endWait();
    if (m_notifier && readArmed && !m_readReported)
        m_notifier->setEnabled(true);
    if (end == WaitEnd::Cancelled)
        return end;
    hub.wakeUp();
    return end;
}

} // namespace platform
