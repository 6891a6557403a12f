#pragma once

#include <QString>

namespace quenrow {

// The check for the whole-profile prompt of earlier versions. That prompt is
// never sent; while a customised one is stored the assistant pauses, because it
// cannot be safely reread as shared instructions.
class ResponseAssistantPromptMigration
{
public:
    ResponseAssistantPromptMigration() = delete;

    struct Status
    {
        enum class Kind {
            notNeeded,
            customLegacyPrompt,
        };
        Kind kind = Kind::notNeeded;
        QString legacyPrompt; // exactly as stored; set for customLegacyPrompt only

        bool operator==(const Status &) const = default;
        static Status notNeeded() { return {}; }
        static Status customLegacyPrompt(const QString &text)
        {
            return {Kind::customLegacyPrompt, text};
        }
    };

    // Blank, or exactly the built-in legacy text: nothing to do. Anything else,
    // even the built-in text with one more line break, is the user's own.
    static Status status(const QString &legacyPrompt);
    // The override as it stands when it is not blank, else the built-in text.
    static QString effectiveSharedInstructions(const QString &override, const QString &builtIn);
};

} // namespace quenrow
