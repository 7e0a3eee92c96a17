// TCP settings that every end of an upload connection shares. Plain C++ over
// POSIX sockets, so that the tool, the batch engine and the register
// simulator can all use it.
#pragma once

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

// Linux also gives up data that waits behind a closed receive window once
// kDeadLinkMs have passed since its first window probe, and does not restart
// that clock while a slow reader opens the window by less than the next
// queued segment: a live register that reads slowly, or stops reading for a
// while, would be cut as a dead link. A sender that never queues more than
// the open window never has data waiting behind it; with the window closed
// the connection is idle, which keep-alive covers.
//
// How many more bytes the peer's window takes beyond what is already queued:
// 0 or less when none; kWindowUnknown when the system cannot tell. `queued`
// gets what is still unacknowledged.
constexpr long kWindowUnknown = 1L << 40;
long openWindow(int fd, long* queued = nullptr);

// Waiting for the window: the first look comes soon (a fast link reopens it
// within a round trip), and each time it was found open the wait halves
// again. It grows only while the window is closed on an empty queue (a
// register that has stopped reading): while data is still unacknowledged,
// its acknowledgements reopen the window, and a longer wait would hold a
// register with a small window on a fast link to one window per wait.
constexpr int kWindowWaitFirstMs = 1;
constexpr int kWindowWaitMaxMs = 32;

} // namespace tcp
