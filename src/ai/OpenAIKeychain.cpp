/*
 * Binds the ResponseAssistantKeychain base to the OpenAI service name and turns its errors into
 * thrown OpenAIKeychainError values.
 */
#include "ai/OpenAIKeychain.h"

#include "meetings/SandboxContainer.h"

namespace quenrow {

OpenAIKeychain::OpenAIKeychain(SecretStore &store, QObject *parent)
    : ResponseAssistantKeychain(SandboxContainer::openAIKeychainService, store, parent)
{ }

void OpenAIKeychain::raise(const ResponseAssistantKeychainError &error) const
{
    throw OpenAIKeychainError(error);
}

} // namespace quenrow
