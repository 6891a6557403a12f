/*
 * Builds the exceptions thrown when a key cannot be saved or removed. Two factories call the
 * protected constructor, which hands the finished text to std::runtime_error, so what() and
 * description() later give back the same words.
 */
#include "assistant/ResponseAssistantKeychainError.h"

namespace quenrow {

namespace {

QString keychainMessage(const SecretAnswer &failure)
{
    // The keyring's own wording goes before its number: detail "locked" with code 5 gives
    // "locked", an empty detail with code 5 gives "status 5".
    if (!failure.detail.isEmpty())
        return failure.detail;
    if (failure.code != 0)
        return QStringLiteral("status ") + QString::number(failure.code);
    // A failure of our own making (no answer in time) has neither.
    return description(failure.error);
}

} // namespace

ResponseAssistantKeychainError::ResponseAssistantKeychainError(Kind kind,
                                                               const SecretAnswer &failure,
                                                               const QString &description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
    , m_failure(failure)
{ }

ResponseAssistantKeychainError
ResponseAssistantKeychainError::keychainStatus(const SecretAnswer &failure)
{
    return {Kind::keychainStatus, failure,
            QStringLiteral("Keychain error: ") + keychainMessage(failure)};
}

ResponseAssistantKeychainError ResponseAssistantKeychainError::encodingFailed()
{
    return {Kind::encodingFailed, {}, QStringLiteral("Could not encode the API key for storage.")};
}

} // namespace quenrow
