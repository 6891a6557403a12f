#pragma once

#include "assistant/ResponseAssistantKeychain.h"

namespace quenrow {

// What OpenAIKeychain throws.
class OpenAIKeychainError : public ResponseAssistantKeychainError
{
public:
    explicit OpenAIKeychainError(const ResponseAssistantKeychainError &error)
        : ResponseAssistantKeychainError(error)
    { }
};

// The OpenAI API key, under the service DataFolders::openAIKeychainService.
class OpenAIKeychain : public ResponseAssistantKeychain
{
    Q_OBJECT

public:
    explicit OpenAIKeychain(SecretStore &store = SecretStore::system(), QObject *parent = nullptr);

protected:
    [[noreturn]] void raise(const ResponseAssistantKeychainError &error) const override;
};

} // namespace quenrow
