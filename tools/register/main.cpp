// qaldren-register: plays a QALDREN register's update service, for tests,
// training and trying the tool without a register. See --help.
//
// This file is the listener: it binds every address, accepts with a back-off
// when descriptors run short, serves each connection on a thread of its own
// (Exchange) and watches for the signals that stop it.
#include "Arrival.h"
#include "Exchange.h"
#include "FaultMix.h"
#include "Judge.h"
#include "Log.h"
#include "Options.h"
#include "Store.h"
#include "net/TcpOptions.h"

#include <QJsonArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <memory>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& why)
{
    removeTemps();
    std::fprintf(stderr, "qaldren-register: %s\n", why.c_str());
    ::_exit(1);   // every line is out already: printLine flushes each
}

// Connections under way, so that --connections can let the last ones end.
std::mutex g_activeMutex;
std::condition_variable g_activeCv;
int g_active = 0;

std::unique_ptr<FaultMix> g_mix;   // made before the first connection, never changed after

void serveConnection(int fd, std::string address, std::string fault, const Options& o)
{
    Exchange(fd, address, std::move(fault), o).serve();
    ::close(fd);
    std::lock_guard lock(g_activeMutex);
    --g_active;
    g_activeCv.notify_all();
}

void startConnection(int fd, const std::string& address, const Options& o)
{
    std::string fault = g_mix ? g_mix->next(address) : o.faultFor(address);
    if (fault == "refused") {
        // What a client sees of a register that will not take it: a reset.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        printLine({{"event", "upload"}, {"address", QString::fromStdString(address)}, {"fault", "refused"},
                   {"received", 0}});
        return;
    }
    askForStamps(fd);
    // A dead link is noticed as the tool notices it: within about 45 s.
    tcp::boundDeadLink(fd);
    {
        std::lock_guard lock(g_activeMutex);
        ++g_active;
    }
    try {
        std::thread(serveConnection, fd, address, std::move(fault), std::cref(o)).detach();
    } catch (const std::system_error&) {
        printLine({{"event", "upload"}, {"address", QString::fromStdString(address)}, {"received", 0},
                   {"faults", QJsonArray{nameOf(Finding::Busy)}}});
        ::close(fd);
        std::lock_guard lock(g_activeMutex);
        --g_active;
    }
}

// accept(2) errors that concern one connection only, or a shortage that
// passes: service goes on.
bool passingAcceptError(int e)
{
    switch (e) {
    case EAGAIN: case EINTR: case ECONNABORTED: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case EPERM:
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        return true;
    default:
        return false;
    }
}

bool shortage(int e)
{
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}


// SIGTERM, SIGINT, SIGHUP and SIGQUIT are taken by this thread alone: it
// removes the temporary files, then ends the process by the same signal.
void signalWatcher(sigset_t set)
{
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {}
    removeTemps();   // the log needs no flush: printLine flushes each line
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

} // namespace

int main(int argc, char** argv)
{
    const Options o = parseOptions(argc, argv);

    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stops, s);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);   // every later thread inherits it
    // Blocked in every thread, the watcher's too: only a held exchange
    // takes it, by sigwait.
    sigset_t release;
    sigemptyset(&release);
    sigaddset(&release, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &release, nullptr);
    std::thread(signalWatcher, stops).detach();
    if (o.faultMix)
        g_mix = std::make_unique<FaultMix>(*o.faultMix);

    // Bind every address before serving any: all or nothing.
    std::vector<std::pair<int, std::string>> listeners;
    for (const std::string& a : o.addresses) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(o.port);
        int fd = -1;
        const int one = 1;
        const bool ok = ::inet_pton(AF_INET, a.c_str(), &sa.sin_addr) == 1
            && (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) >= 0
            && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0
            && askForStamps(fd)
            && (o.receiveBuffer == 0
                || ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.receiveBuffer, sizeof o.receiveBuffer) == 0)
            && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 64) == 0;
        if (!ok) {
            const std::string why = errno ? std::strerror(errno) : "not an IPv4 address";
            std::fprintf(stderr, "qaldren-register: cannot listen on %s port %u: %s\n", a.c_str(), o.port, why.c_str());
            if (fd >= 0)
                ::close(fd);
            for (auto& l : listeners)
                ::close(l.first);
            return 2;
        }
        listeners.emplace_back(fd, a);
    }
    if (!awaitKernelStamps(listeners.front().first))
        std::fprintf(stderr, "qaldren-register: the kernel gives no arrival times; pauses are timed by reading\n");
    for (auto& [fd, address] : listeners) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        printLine({{"event", "listening"}, {"address", QString::fromStdString(address)}, {"port", ntohs(sa.sin_port)}});
    }

    std::vector<pollfd> polls;
    for (auto& l : listeners)
        polls.push_back({l.first, POLLIN, 0});
    long accepted = 0;
    int backoffMs = 0;
    while (o.connections < 0 || accepted < o.connections) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            die(std::string("cannot wait for connections: ") + std::strerror(errno));
        }
        for (std::size_t i = 0; i < polls.size() && (o.connections < 0 || accepted < o.connections); ++i) {
            if (!polls[i].revents)
                continue;
            const std::string& address = listeners[i].second;
            const int fd = ::accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (backoffMs > 0)
                    std::fprintf(stderr, "qaldren-register: accepting again\n");
                backoffMs = 0;
                ++accepted;
                startConnection(fd, address, o);
                continue;
            }
            const int e = errno;
            if (!passingAcceptError(e))
                die("cannot accept connections on " + address + ": " + std::strerror(e));
            if (shortage(e)) {
                // The connection waits in the backlog until a descriptor is free.
                if (backoffMs == 0)
                    std::fprintf(stderr, "qaldren-register: cannot accept on %s: %s; trying again\n", address.c_str(),
                                 std::strerror(e));
                backoffMs = std::clamp(backoffMs * 2, 10, 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
            }
        }
    }
    for (auto& l : listeners)
        ::close(l.first);
    std::unique_lock lock(g_activeMutex);
    g_activeCv.wait(lock, [] { return g_active == 0; });
    std::fflush(stdout);
    ::_exit(0);
}
