#pragma once

#include "platform/secrets/SecretStore.h"

#include <QString>

#include <stdexcept>

namespace quenrow {

// What saving or removing an API key throws; what() is the text the key sheet
// shows. Each provider's store throws its own subclass.
class ResponseAssistantKeychainError : public std::runtime_error
{
public:
    enum class Kind {
        keychainStatus, // the keyring refused or did not answer
        encodingFailed, // the text has no UTF-8 form
    };

    static ResponseAssistantKeychainError keychainStatus(const SecretAnswer &failure);
    static ResponseAssistantKeychainError encodingFailed();

    Kind kind() const { return m_kind; }
    // The keyring's answer, for keychainStatus.
    const SecretAnswer &failure() const { return m_failure; }
    QString description() const { return QString::fromUtf8(what()); }

protected:
    ResponseAssistantKeychainError(Kind kind, const SecretAnswer &failure,
                                   const QString &description);

private:
    Kind m_kind;
    SecretAnswer m_failure;
};

} // namespace quenrow
