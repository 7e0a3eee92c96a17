/*
 * One libcrypto context per object takes the bytes, and a failed libcrypto call surfaces as
 * std::bad_alloc.
 */
#include "Sha256.h"

#include <openssl/evp.h>

#include <new>

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Freeing a null context does nothing, so a failed allocation needs no case of its own.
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
    // Finalising ends a context, so the last step runs on a copy and m_ctx can still take more
    // bytes.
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
