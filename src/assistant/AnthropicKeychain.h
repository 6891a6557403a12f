/*
 * Specialises the shared assistant keychain for one provider: the base class does the work, and
 * the subclass supplies a service name and an error type.
 */
#pragma once

#include "assistant/ResponseAssistantKeychain.h"

namespace quenrow {

// What AnthropicKeychain throws.
class AnthropicKeychainError : public ResponseAssistantKeychainError
{
public:
    explicit AnthropicKeychainError(const ResponseAssistantKeychainError &error)
        : ResponseAssistantKeychainError(error)
    { }
};

// The Anthropic API key, under the service DataFolders::anthropicKeychainService.
class AnthropicKeychain : public ResponseAssistantKeychain
{
    Q_OBJECT

public:
    explicit AnthropicKeychain(SecretStore &store = SecretStore::system(),
                               QObject *parent = nullptr);

protected:
    // An override has to throw: returning from a noreturn function is undefined behaviour.
    [[noreturn]] void raise(const ResponseAssistantKeychainError &error) const override;
};

} // namespace quenrow
