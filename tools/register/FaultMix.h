// The fault each upload plays under --fault-mix: drawn from the seed, the
// address and that address's count of connections so far, so that a run
// can be played again fault for fault whatever the threads' timing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class FaultMix {
public:
    explicit FaultMix(std::uint64_t seed) : m_seed(seed) {}
    // The fault for the next connection at `address`. Safe from any thread.
    std::string next(const std::string& address);

private:
    const std::uint64_t m_seed;
    std::mutex m_mutex;
    std::map<std::string, std::uint64_t> m_count;
};
