// A blocking TCP client socket whose connection events reach the program only
// through the UI thread's event loop, one at a time and in order.
//
// Rules the program relies on:
//  - OnReceive/OnClose run only when some event loop (the main one or a nested
//    modal one) dispatches, never while a blocking call waits.
//  - Connect, Send and Receive block; while they wait only painting goes on
//    (and what keeps the window manager from taking the window for dead).
//    The awaited event, and a close of the same socket, are consumed by the
//    wait; other events are queued and delivered after it, in order.
//  - Data arrival is reported only while bytes are waiting (or an error is
//    set), and again after a Receive that leaves bytes waiting.
//  - Once Close has returned, no event of that connection is ever delivered.
#pragma once

#include "net/TcpOptions.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace platform {

// Connection events, as reported to a socket: only these two are ever raised.
enum SocketEvent : int {
    FD_READ = 0x01,
    FD_CLOSE = 0x20,
};

// A failed call leaves its reason in errno. Two values have a meaning of their own:
constexpr int kErrBlockingCallUnderWay = EALREADY;   // another call of this socket is waiting
constexpr int kErrCancelled = EINTR;                 // the wait was cancelled by Close

// Starts the socket layer for this process. False when no IPv4 stream socket
// can be made; once it has succeeded it keeps succeeding.
bool socketStartup();

// A Connect, Send or Receive of this thread is waiting: the event loop runs
// for painting only, and nothing may act as the operator would.
bool blockingCallUnderWay();
// Runs `f` from the event loop once no blocking call waits any more, in
// order with the socket events held meanwhile: what the operator asked for
// during a wait (the close box, Alt+F4) is carried out after the call.
void afterBlockingCall(std::function<void()> f);

class Socket {
public:
    static constexpr int kTimeOutMs = 2000;   // wakes a blocking wait; never ends one

    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A non-blocking IPv4 stream socket bound to any address and a port the
    // system picks. False on failure; the object then stays closed.
    bool Create();
    // A dotted IPv4 address; other text fails with EINVAL, nothing tried.
    // Returns once the connection is made or has failed.
    bool Connect(const std::string& address, std::uint16_t port);
    // Hands all n bytes to the system; n, or -1 on error (0 for n <= 0).
    int Send(const void* buffer, int n);
    // One read of up to n bytes: 1..n, 0 at an orderly close, -1 on error.
    int Receive(void* buffer, int n);
    // Closing a closed socket does nothing.
    void Close();
    // Closes with a reset instead of an orderly end, so that the peer never
    // takes a stream cut short for a complete one.
    void abort();

    bool IsOpen() const { return m_fd >= 0; }
    // Bytes have arrived that no Receive has taken yet.
    bool dataWaiting() const;
    // The peer's close has been seen, whether reported or consumed by a wait.
    bool peerClosed() const { return m_fd >= 0 && m_closeReported; }

protected:
    virtual void OnReceive(int /*errorCode*/) {}
    virtual void OnClose(int /*errorCode*/) {}

private:
    friend class SocketHub;
    enum class Await { Connect, Write, Room, Read };   // Room: the peer's window to open
    enum class WaitEnd { Awaited, Timer, peerClosed, Cancelled };

    WaitEnd Wait(Await what);
    void OnReadable();
    void Deliver(int event, int errorCode);
    void ArmReadEvents();
    void DisarmReadEvents();
    int BytesWaiting(int* errorCode) const;

    int m_fd = -1;
    bool m_blocking = false;          // a Connect, Send or Receive is waiting
    bool m_cancelled = false;         // Close came while it was waiting
    bool m_connected = false;
    bool m_readReported = false;      // FD_READ reported; the next Receive re-arms it
    bool m_closeReported = false;     // the peer's close has been seen (reported or consumed)
    QSocketNotifier* m_notifier = nullptr;
    tcp::WindowGate m_window;
};

} // namespace platform
