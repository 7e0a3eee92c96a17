// TCP settings that every end of an upload connection shares. Plain C++ over
// POSIX sockets, so that the tool, the batch engine and the register
// simulator can all use it.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace tcp {

// A pulled cable must end an upload within a minute: unacknowledged data is
// given up after kDeadLinkMs, and an idle connection is probed, which a live
// peer's stack answers however long it stays silent.
constexpr int kDeadLinkMs = 30000;
constexpr int kKeepAliveIdleS = 15;
constexpr int kKeepAliveIntervalS = 5;
constexpr int kKeepAliveProbes = 6;

// Applies the bounds above to a connected socket.
void boundDeadLink(int fd);

// sendfile(2) with SIGPIPE held back: unlike send(2) it takes no
// MSG_NOSIGNAL, and a peer that has gone would otherwise end the whole
// process (a window, or a test) with SIGPIPE's default action. Returns what
// sendfile returns, errno included (EPIPE for that peer).
long sendFileQuietly(int sock, int file, off_t* offset, std::size_t count);

// Linux also gives up data that waits behind a closed receive window once
// kDeadLinkMs have passed since its first window probe, and does not restart
// that clock while a slow reader opens the window by less than the next
// queued segment: a live register that reads slowly, or stops reading for a
// while, would be cut as a dead link. A sender that never queues more than
// the open window never has data waiting behind it; with the window closed
// the connection is idle, which keep-alive covers.
//
// WindowGate keeps a sender to that rule: it says how much may be handed to
// the system now, and how long to wait while the window is closed. Nothing
// wakes a sender when a window opens (poll reports room in the send buffer,
// not in the peer's window), so the wait is timed: about the time the peer
// takes to acknowledge half of the widest window it has offered, at the
// pace it has been acknowledging. A peer on a fast link is looked
// at again within a millisecond; one that acknowledges slowly, or has
// stopped reading, far less often, the wait growing as the pace falls, up
// to kWindowWaitMaxMs. That bound is how late a peer that
// reads again after a stop is noticed, once; at 32 ms the looks of 32
// uploads at 100 Mbit/s still cost a third of the sender's CPU.
constexpr int kWindowWaitFirstMs = 1;
constexpr int kWindowWaitMaxMs = 100;

class WindowGate {
public:
    // How many of `want` bytes may go now: `want` while the window was last
    // seen to take them, else what it takes now; 0 or less when it is
    // closed: look again after waitMs().
    long allow(int fd, long want);
    // `n` bytes were handed to the system.
    void handed(long n) { m_room -= n; }
    int waitMs() const { return m_waitMs; }

private:
    long m_room = 0;                  // what the window still takes, as last looked
    long m_widest = 0;                // the widest window the peer has offered
    unsigned long long m_acked = 0;   // acknowledged bytes at the last look
    long long m_lookedNs = -1;        // when that was; -1: not yet
    double m_bytesPerNs = 0;          // the pace of acknowledgements
    int m_waitMs = kWindowWaitFirstMs;
};

} // namespace tcp
