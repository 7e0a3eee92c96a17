/*
 * Picks a fault by hashing the seed, the address and a per-address counter into an index of a
 * fixed table, so the counters are the only state that changes.
 */
#include "FaultMix.h"

#include <array>

namespace {

// None a third of the time: enough uploads succeed for a retry to mean
// something.
constexpr std::array<const char*, 12> kMix = {
    "none", "none", "none", "none", "pause-read", "slow-read", "close-mid-data", "close-after-data",
    "no-verdict", "fail", "verdict-mid-stream", "refused"};

std::uint64_t splitmix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t fnv1a(const std::string& s)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s)
        h = (h ^ c) * 0x100000001B3ull;
    return h;
}

} // namespace

std::string FaultMix::next(const std::string& address)
{
    std::uint64_t n = 0;
    {
        std::lock_guard lock(m_mutex);
        // A new address starts at 0. The draw itself works on the local n, outside the lock.
        n = m_count[address]++;
    }
    return kMix[splitmix(splitmix(m_seed ^ fnv1a(address)) + n) % kMix.size()];
}
