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

} // namespace tcp
