#include "Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

// libcrypto fails here only when it is out of memory.
void check(int ok)
{
    if (ok != 1)
        throw std::bad_alloc();
}

} // namespace

Sha256::Sha256() : m_ctx(new Context)
{
    if (!m_ctx->ctx) {
        delete m_ctx;
        throw std::bad_alloc();
    }
    reset();
}

Sha256::~Sha256()
{
    delete m_ctx;
}

void Sha256::reset()
{
    check(EVP_DigestInit_ex(m_ctx->ctx, EVP_sha256(), nullptr));
}

void Sha256::add(const void* data, std::size_t n)
{
    check(EVP_DigestUpdate(m_ctx->ctx, data, n));
}

Sha256::Digest Sha256::digest() const
{
    Context copy;
    if (!copy.ctx)
        throw std::bad_alloc();
    check(EVP_MD_CTX_copy_ex(copy.ctx, m_ctx->ctx));
    Digest d{};
    unsigned int len = 0;
    check(EVP_DigestFinal_ex(copy.ctx, d.data(), &len));
    return d;
}

QByteArray Sha256::hex() const
{
    return toHex(digest());
}

QByteArray Sha256::toHex(const Digest& d)
{
    return QByteArray(reinterpret_cast<const char*>(d.data()), int(d.size())).toHex();
}

// The ring: chunks are filled by the adding thread alone, then handed over
// under the mutex; the hashing thread hands each back once it is hashed.
struct TrailingSha256::Shared {
    static constexpr int kChunks = 16;
    static constexpr std::size_t kChunkSize = 64 * 1024;
    // The hashing thread is woken for several chunks at once, not for each.
    static constexpr int kWakeAt = 4;

    std::mutex mutex;
    std::condition_variable handedOver;   // to the hashing thread: a chunk, or stop
    std::condition_variable handedBack;   // to the adding thread: a chunk is free
    std::unique_ptr<char[]> memory{new char[kChunks * kChunkSize]};
    std::size_t length[kChunks] = {};
    int head = 0;          // the oldest chunk handed over
    int full = 0;          // chunks handed over and not yet hashed
    int fill = 0;          // the chunk being filled
    std::size_t fillPos = 0;
    bool stop = false;
    bool threadless = false;
    Sha256 sha;            // touched by the hashing thread while it holds chunks
    std::thread thread;

    char* chunk(int i) { return memory.get() + std::size_t(i) * kChunkSize; }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            handedOver.wait(lock, [this] { return stop || full > 0; });
            if (stop)
                return;   // what is still handed over is not wanted
            const int i = head;
            lock.unlock();
            sha.add(chunk(i), length[i]);
            lock.lock();
            head = (head + 1) % kChunks;
            --full;
            handedBack.notify_all();
        }
    }

    // Hands the chunk being filled over; waits while every chunk is held.
    void handOver(bool wake = false)
    {
        if (fillPos == 0) {
            if (wake && !threadless) {
                std::lock_guard lock(mutex);
                handedOver.notify_one();
            }
            return;
        }
        if (threadless) {
            sha.add(chunk(fill), fillPos);
            fillPos = 0;
            return;
        }
        if (!thread.joinable()) {
            try {
                thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                threadless = true;
                return handOver(wake);
            }
        }
        std::unique_lock lock(mutex);
        length[fill] = fillPos;
        ++full;
        fill = (fill + 1) % kChunks;
        fillPos = 0;
        if (wake || full >= kWakeAt)
            handedOver.notify_one();
        handedBack.wait(lock, [this] { return full < kChunks; });
    }

    void drain()
    {
        handOver(true);
        std::unique_lock lock(mutex);
        handedBack.wait(lock, [this] { return full == 0; });
    }
};

TrailingSha256::TrailingSha256() : m_shared(new Shared) {}

TrailingSha256::~TrailingSha256()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->handedOver.notify_all();
    if (m_shared->thread.joinable())
        m_shared->thread.join();
}

void TrailingSha256::reset()
{
    m_shared->fillPos = 0;
    m_shared->drain();
    m_shared->sha.reset();
}

void TrailingSha256::add(const void* data, std::size_t n)
{
    auto& s = *m_shared;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const std::size_t take = std::min(n, Shared::kChunkSize - s.fillPos);
        std::memcpy(s.chunk(s.fill) + s.fillPos, p, take);
        s.fillPos += take;
        p += take;
        n -= take;
        if (s.fillPos == Shared::kChunkSize)
            s.handOver();
    }
}

Sha256::Digest TrailingSha256::digest() const
{
    m_shared->drain();
    std::lock_guard lock(m_shared->mutex);
    return m_shared->sha.digest();
}

QByteArray TrailingSha256::hex() const
{
    return Sha256::toHex(digest());
}
