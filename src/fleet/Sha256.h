// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them. Qt 6.4's QCryptographicHash feeds its
// SHA-256 one byte at a time to a portable block function: about four times
// the CPU, enough to slow an upload on a gigabit link.
#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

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
