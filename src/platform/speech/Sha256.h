#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>

#include <memory>

namespace quenrow {

// Incremental SHA-256 through libcrypto, which uses the processor's SHA instructions:
// QCryptographicHash's portable code hashes under 200 MB/s here, slower than a model
// download arrives from a fast mirror, and the digest is computed on every download.
// libcrypto is loaded on the first hash, not with the app.
class Sha256
{
public:
    // Portable is Qt's own code, what the fastest falls back to without libcrypto.
    enum class Implementation { fastest, portable };

    explicit Sha256(Implementation implementation = Implementation::fastest);
    // Whether the fastest is libcrypto's (loading it on the first call).
    static bool fastestIsLibcrypto();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView data);
    void reset();
    // Lower-case hex of everything added since the last reset.
    QByteArray hexResult() const;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::Sha256::Implementation)
