#include "platform/speech/Sha256.h"

#include <openssl/evp.h>

namespace quenrow {

struct Sha256::Context
{
    ~Context() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX *context = EVP_MD_CTX_new();
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    Q_CHECK_PTR(m_context->context);
    reset();
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView data)
{
    if (!data.isEmpty())
        EVP_DigestUpdate(m_context->context, data.data(), size_t(data.size()));
}

void Sha256::reset()
{
    EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr);
}

QByteArray Sha256::hexResult() const
{
    // Finalising a copy leaves this one open for more data, as QCryptographicHash does.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    Q_CHECK_PTR(copy);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX_copy_ex(copy, m_context->context);
    EVP_DigestFinal_ex(copy, digest, &length);
    EVP_MD_CTX_free(copy);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

} // namespace quenrow
