// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them. Qt 6.4's QCryptographicHash feeds its
// SHA-256 one byte at a time to a portable block function: about four times
// the CPU, enough to slow an upload on a gigabit link.
#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class Sha256 {
public:
    static constexpr std::size_t kSize = 32;
    using Digest = std::array<std::uint8_t, kSize>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts again from no bytes.
    void reset();
    void add(const void* data, std::size_t n);
    // The digest of the bytes added so far; more may be added afterwards.
    Digest digest() const;
    QByteArray hex() const;

    static QByteArray toHex(const Digest& d);

private:
    struct Context;
    Context* m_ctx;
};

// A SHA-256 computed on a thread of its own, trailing behind the bytes added:
// a sender hands each block over (a copy into a ring of fixed size) and goes
// on sending while a second core hashes. When the thread lags a whole ring
// behind, add() waits for it. Where no thread can be started, the bytes are
// hashed as they are added.
class TrailingSha256 {
public:
    TrailingSha256();
    ~TrailingSha256();
    TrailingSha256(const TrailingSha256&) = delete;
    TrailingSha256& operator=(const TrailingSha256&) = delete;

    void reset();
    void add(const void* data, std::size_t n);
    // Waits until every byte added is hashed.
    Sha256::Digest digest() const;
    QByteArray hex() const;

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};
