#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "assistant/ResponseAssistantProfile.h"
#include "preferences/ResponseAssistantAction.h"

#include <QMetaType>
#include <QString>

#include <algorithm>

namespace quenrow {

// Builds the two texts of a trigger's request. The system prompt depends only on
// the profile, its shared instructions and the context, so it stays byte for
// byte the same across a meeting's triggers and the provider can reuse its
// prompt cache; everything that changes per trigger goes into the user message.
class ResponseAssistantPromptBuilder
{
public:
    ResponseAssistantPromptBuilder() = delete;

    // The answer shape from the settings, copied unchanged; bounded when rendered.
    struct Format
    {
        qint64 bulletCount = 5;
        qint64 wordMin = 15;
        qint64 wordMax = 20;

        bool operator==(const Format &) const = default;
        // The word range as prompts state it: the minimum within 3...60, the
        // maximum at most 60 and never below the minimum.
        qint64 clampedWordMin() const { return std::clamp<qint64>(wordMin, 3, 60); }
        qint64 clampedWordMax() const
        {
            return std::max<qint64>(std::min<qint64>(wordMax, 60), clampedWordMin());
        }
    };

    static QString stablePrefix(const ResponseAssistantProfile &profile,
                                const QString &sharedInstructions, const QString &context);
    // The reference is the caller's to keep: it does not enter the text.
    static QString currentUserMessage(const ResponseAssistantAction &action,
                                      const ResponseAssistantActionReference &actionReference,
                                      const Format &format, const QString &staticStoryIndex,
                                      const QString &transcriptRequest);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ResponseAssistantPromptBuilder::Format)
