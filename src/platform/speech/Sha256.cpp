/*
 * Computes SHA-256 piece by piece with one of two back ends, chosen when a hasher is built:
 * libcrypto, through functions looked up at run time, or QCryptographicHash. A Context holds
 * either a libcrypto context or the fallback, and addData, reset and hexResult test the fallback
 * to decide which to use. The constructor ends with reset, because a new libcrypto context must be
 * initialised before it takes data.
 */
#include "platform/speech/Sha256.h"

#include <QCryptographicHash>

#include <dlfcn.h>
#include <openssl/evp.h>
#include <optional>

namespace quenrow {

namespace {

// Loaded on the first hash: linked, libcrypto would slow every launch by several
// milliseconds. Without it hashes fall back to Qt's own code.
struct Crypto
{
    decltype(&::EVP_MD_CTX_new) newContext = nullptr;
    decltype(&::EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&::EVP_MD_CTX_copy_ex) copyContext = nullptr;
    decltype(&::EVP_DigestInit_ex) init = nullptr;
    decltype(&::EVP_DigestUpdate) update = nullptr;
    decltype(&::EVP_DigestFinal_ex) finish = nullptr;
    decltype(&::EVP_sha256) sha256 = nullptr;

    bool available() const
    {
        // One missing function rules out the whole library, so a partly filled table is not used
        // for hashing.
        return newContext && freeContext && copyContext && init && update && finish && sha256;
    }
};

template<typename Function>
void resolve(void *library, const char *name, Function &function)
{
    // A name the library lacks leaves a null pointer, which available() then finds.
    function = reinterpret_cast<Function>(::dlsym(library, name));
}

const Crypto &crypto()
{
    // The static runs the load once, even when several threads hash for the first time together.
    // The library is not closed after a successful load, because the stored pointers lead into it.
    static const Crypto loaded = [] {
        Crypto result;
        void *library = ::dlopen(QUENROW_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return result;
        resolve(library, "EVP_MD_CTX_new", result.newContext);
        resolve(library, "EVP_MD_CTX_free", result.freeContext);
        resolve(library, "EVP_MD_CTX_copy_ex", result.copyContext);
        resolve(library, "EVP_DigestInit_ex", result.init);
        resolve(library, "EVP_DigestUpdate", result.update);
        resolve(library, "EVP_DigestFinal_ex", result.finish);
        resolve(library, "EVP_sha256", result.sha256);
        return result;
    }();
    return loaded;
}

} // namespace

struct Sha256::Context
{
    explicit Context(Implementation implementation)
    {
        // Asking for the portable code skips the call to crypto(), so that choice does not load
        // the library.
        if (implementation == Implementation::fastest && crypto().available())
            context = crypto().newContext();
        // Also covers a libcrypto that loaded but could not allocate a context.
        if (!context)
            fallback.emplace(QCryptographicHash::Sha256);
    }
    ~Context()
    {
        if (context)
            crypto().freeContext(context);
    }
    EVP_MD_CTX *context = nullptr;
    std::optional<QCryptographicHash> fallback;
};

Sha256::Sha256(Implementation implementation)
    : m_context(std::make_unique<Context>(implementation))
{
    reset();
}

Sha256::~Sha256() = default;

bool Sha256::fastestIsLibcrypto()
{
    return crypto().available();
}

void Sha256::addData(QByteArrayView data)
{
    if (data.isEmpty())
        return;
    if (m_context->fallback)
        m_context->fallback->addData(data);
    else
        crypto().update(m_context->context, data.data(), size_t(data.size()));
}

void Sha256::reset()
{
    if (m_context->fallback)
        m_context->fallback->reset();
    else
        crypto().init(m_context->context, crypto().sha256(), nullptr);
}

QByteArray Sha256::hexResult() const
{
    if (m_context->fallback)
        return m_context->fallback->result().toHex();
    // Finalising a copy leaves this one open for more data, as QCryptographicHash does.
    EVP_MD_CTX *copy = crypto().newContext();
    Q_CHECK_PTR(copy);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto().copyContext(copy, m_context->context);
    crypto().finish(copy, digest, &length);
    crypto().freeContext(copy);
    // A SHA-256 digest sets length to 32, which gives 64 hex characters.
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

} // namespace quenrow
