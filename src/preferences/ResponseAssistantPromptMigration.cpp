/*
 * Tells a user's own legacy prompt from a blank or built-in one, and chooses between an override
 * and the built-in shared instructions.
 */
#include "preferences/ResponseAssistantPromptMigration.h"

#include "preferences/BuiltInInterviewPrompt.h"

namespace quenrow {

ResponseAssistantPromptMigration::Status
ResponseAssistantPromptMigration::status(const QString &legacyPrompt)
{
    // Trimming serves only the blank test; the comparison and the returned status use the text
    // untrimmed.
    if (legacyPrompt.trimmed().isEmpty() || legacyPrompt == BuiltInInterviewPrompt::legacyText())
        return Status::notNeeded();
    return Status::customLegacyPrompt(legacyPrompt);
}

QString ResponseAssistantPromptMigration::effectiveSharedInstructions(const QString &override,
                                                                      const QString &builtIn)
{
    return override.trimmed().isEmpty() ? builtIn : override;
}

} // namespace quenrow
