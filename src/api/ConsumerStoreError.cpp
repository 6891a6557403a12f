/*
 * Builds the registry's exceptions, each with a kind to branch on, the bare reason and a full
 * sentence for people.
 */
#include "api/ConsumerStoreError.h"

namespace quenrow {

// Stored as UTF-8 in the base class, which description() decodes again.
ConsumerStoreError::ConsumerStoreError(Kind kind, const QString &reason, const QString &description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_reason(reason)
{ }

ConsumerStoreError ConsumerStoreError::persistFailed(const QString &reason)
{
    return {Kind::persistFailed, reason, QStringLiteral("Persist failed: ") + reason};
}

ConsumerStoreError ConsumerStoreError::notFound()
{
    // Carries no reason, so reason() is empty here.
    return {Kind::notFound, {}, QStringLiteral("Consumer not found.")};
}

ConsumerStoreError ConsumerStoreError::randomSourceFailed(const QString &reason)
{
    return {Kind::randomSourceFailed, reason,
            QStringLiteral("Could not generate a secret: the system random source failed (")
                + reason + u')'};
}

} // namespace quenrow
