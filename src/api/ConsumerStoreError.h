#pragma once

#include <QString>

#include <stdexcept>

namespace quenrow {

// What a change of the paired-application registry throws.
class ConsumerStoreError : public std::runtime_error
{
public:
    enum class Kind {
        persistFailed,
        notFound,
        // The system's random source could not give a token or secret.
        randomSourceFailed,
    };

    static ConsumerStoreError persistFailed(const QString &reason);
    static ConsumerStoreError notFound();
    static ConsumerStoreError randomSourceFailed(const QString &reason);

    Kind kind() const { return m_kind; }
    const QString &reason() const { return m_reason; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    ConsumerStoreError(Kind kind, const QString &reason, const QString &description);

    Kind m_kind;
    QString m_reason;
};

} // namespace quenrow
