#include "StreamDigest.h"

#include "Sha256.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

struct StreamDigest::Shared {
    XXH3_state_t* check = XXH3_createState();
    std::uint64_t count = 0;     // bytes taken from the file, under the check
    std::uint64_t sent = 0;      // the first of them that went out
    int fd = -1;                 // our own descriptor of the file
    std::thread thread;
    bool finished = false;
    QByteArray sha256Hex;

    ~Shared()
    {
        join();
        closeFile();
        XXH3_freeState(check);
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // The file's first `count` bytes: whether their check is the stream's,
    // and (when `sha` is given) the SHA-256 of the first `hashed` of them.
    static bool readBack(int fd, std::uint64_t count, std::uint64_t expected, Sha256* sha = nullptr, std::uint64_t hashed = 0)
    {
        XXH3_state_t* again = XXH3_createState();
        if (!again)
            return false;
        XXH3_64bits_reset(again);
        std::vector<char> buf(256 * 1024);
        bool ok = true;
        for (std::uint64_t at = 0; ok && at < count;) {
            const ssize_t n = ::pread(fd, buf.data(), std::size_t(std::min<std::uint64_t>(buf.size(), count - at)), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            XXH3_64bits_update(again, buf.data(), std::size_t(n));
            if (sha && at < hashed)
                sha->add(buf.data(), std::size_t(std::min<std::uint64_t>(std::uint64_t(n), hashed - at)));
            at += std::uint64_t(n);
        }
        ok = ok && XXH3_64bits_digest(again) == expected;
        XXH3_freeState(again);
        return ok;
    }

    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (sent == 0) {
            sha256Hex = Sha256().hex();
            closeFile();
            return;
        }
        try {
            thread = std::thread([this] { hash(); });
        } catch (const std::system_error&) {
            hash();
        }
    }

    void hash()
    {
        try {
            Sha256 sha;
            const bool same = fd >= 0 && readBack(fd, count, XXH3_64bits_digest(check), &sha, sent);
            sha256Hex = same ? sha.hex() : QByteArray();
        } catch (const std::bad_alloc&) {
            sha256Hex.clear();   // on a thread of its own: nothing may escape
        }
        closeFile();
    }
};

StreamDigest::StreamDigest() : m_shared(new Shared)
{
    if (!m_shared->check)
        throw std::bad_alloc();
    begin(-1);
}

StreamDigest::~StreamDigest() = default;

void StreamDigest::begin(int fd)
{
    auto& s = *m_shared;
    s.join();
    s.closeFile();
    XXH3_64bits_reset(s.check);
    s.count = 0;
    s.sent = 0;
    s.finished = false;
    s.sha256Hex.clear();
    if (fd < 0)
        return;
    // A description of our own: a duplicate would share, and so keep, the
    // lock the caller holds on the file until the SHA-256 is taken.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    s.fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (s.fd < 0)
        s.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void StreamDigest::add(const void* data, std::size_t n)
{
    XXH3_64bits_update(m_shared->check, data, n);
    m_shared->count += n;
}

void StreamDigest::setSent(std::uint64_t n)
{
    m_shared->sent = std::min(n, m_shared->count);
}

std::uint64_t StreamDigest::bytes() const
{
    return m_shared->count;
}

std::uint64_t StreamDigest::sent() const
{
    return m_shared->sent;
}

bool StreamDigest::fileHolds(int fd) const
{
    return Shared::readBack(fd, m_shared->count, XXH3_64bits_digest(m_shared->check));
}

void StreamDigest::finish()
{
    m_shared->finish();
}

QByteArray StreamDigest::sha256Hex() const
{
    m_shared->finish();
    m_shared->join();
    return m_shared->sha256Hex;
}
