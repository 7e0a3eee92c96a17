// When bytes arrived, as the kernel stamped them, and the pause between two
// arrivals. A simulator that reads late must not see a client's pause as
// shorter than the client kept it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

// When a read's bytes arrived. The kernel's receive stamps run on
// CLOCK_REALTIME; `stepMs` (REALTIME minus MONOTONIC, taken at the read) lets
// two arrivals be compared across a step of the wall clock.
struct Arrival {
    double ms = 0;
    double stepMs = 0;
    bool stamped = false;   // false: the read time stands in

    // The arrival of what was just read: the kernel's stamp, or now.
    static Arrival of(std::optional<double> stampMs);
};

// The pause from `a` to `b` in ms, with a step of the wall clock taken out.
double msBetween(const Arrival& a, const Arrival& b);

double realtimeMs();

// Asks the kernel to stamp what arrives on `fd` (and on the connections a
// listening `fd` accepts).
bool askForStamps(int fd);

// recvmsg with the kernel's arrival stamp of what it read (SCM_TIMESTAMPNS,
// in ms on CLOCK_REALTIME), when the kernel gave one.
ssize_t recvStamped(int fd, void* buf, std::size_t n, int flags, std::optional<double>* stampMs);

// Waits until the kernel really stamps what arrives at `listenFd`'s address;
// false when it never did.
bool awaitKernelStamps(int listenFd);
