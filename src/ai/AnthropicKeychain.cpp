/*
 * Gives the ResponseAssistantKeychain base the Anthropic service name and throws the errors passed
 * to raise as AnthropicKeychainError.
 */
#include "ai/AnthropicKeychain.h"

#include "meetings/SandboxContainer.h"

namespace quenrow {

AnthropicKeychain::AnthropicKeychain(SecretStore &store, QObject *parent)
    : ResponseAssistantKeychain(SandboxContainer::anthropicKeychainService, store, parent)
{ }

void AnthropicKeychain::raise(const ResponseAssistantKeychainError &error) const
{
    throw AnthropicKeychainError(error);
}

} // namespace quenrow
