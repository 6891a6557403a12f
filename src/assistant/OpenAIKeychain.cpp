/*
 * Binds the shared keychain code to the OpenAI service and rethrows its errors as
 * OpenAIKeychainError, so callers can catch them by type.
 */
#include "assistant/OpenAIKeychain.h"

#include "platform/paths/DataFolders.h"

namespace quenrow {

OpenAIKeychain::OpenAIKeychain(SecretStore &store, QObject *parent)
    : ResponseAssistantKeychain(DataFolders::openAIKeychainService, store, parent)
{ }

void OpenAIKeychain::raise(const ResponseAssistantKeychainError &error) const
{
    throw OpenAIKeychainError(error);
}

} // namespace quenrow
