/*
 * Binds the general assistant keychain to Anthropic's service name and gives its failures a type
 * of their own.
 */
#include "assistant/AnthropicKeychain.h"

#include "platform/paths/DataFolders.h"

namespace quenrow {

AnthropicKeychain::AnthropicKeychain(SecretStore &store, QObject *parent)
    : ResponseAssistantKeychain(DataFolders::anthropicKeychainService, store, parent)
{ }

void AnthropicKeychain::raise(const ResponseAssistantKeychainError &error) const
{
    // Rewraps the base error, so handlers for either type catch it.
    throw AnthropicKeychainError(error);
}

} // namespace quenrow
