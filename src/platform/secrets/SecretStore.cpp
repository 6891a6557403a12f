/*
 * Builds the keyring's answers and puts them into words. The factories start from a default
 * SecretAnswer, whose status is `unavailable`, and set just the fields their outcome uses. The
 * free description() names the error alone; the member one covers the status and adds the detail.
 */
#include "platform/secrets/SecretStore.h"

namespace quenrow {

QString description(SecretStoreError error)
{
    switch (error) {
    case SecretStoreError::noService:
        return QStringLiteral("no keyring service is running");
    case SecretStoreError::locked:
        return QStringLiteral("the keyring is locked");
    case SecretStoreError::refused:
        return QStringLiteral("access to the keyring was refused");
    case SecretStoreError::timedOut:
        return QStringLiteral("the keyring did not answer in time");
    case SecretStoreError::other:
        return QStringLiteral("the keyring failed");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is left out.
    return QStringLiteral("the keyring failed");
}

QString SecretAnswer::description() const
{
    switch (status) {
    case Status::ok:
        return QStringLiteral("ok");
    case Status::notFound:
        return QStringLiteral("no such item");
    case Status::unavailable:
        break;
    }
    // The qualified name is needed because the member description() hides the free one. An empty
    // detail leaves out the brackets.
    QString text = QStringLiteral("keyring unavailable: ") + quenrow::description(error);
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + detail + u')';
    return text;
}

SecretAnswer SecretAnswer::found(QByteArray data)
{
    SecretAnswer answer;
    answer.status = Status::ok;
    answer.data = std::move(data);
    return answer;
}

SecretAnswer SecretAnswer::done()
{
    SecretAnswer answer;
    answer.status = Status::ok;
    return answer;
}

SecretAnswer SecretAnswer::missing()
{
    SecretAnswer answer;
    answer.status = Status::notFound;
    return answer;
}

SecretAnswer SecretAnswer::failed(SecretStoreError error, QString detail, int code)
{
    SecretAnswer answer;
    answer.status = Status::unavailable;
    answer.error = error;
    answer.detail = std::move(detail);
    answer.code = code;
    return answer;
}

} // namespace quenrow
