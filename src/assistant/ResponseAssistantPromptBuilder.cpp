/*
 * Joins the system prompt and the user message of a request from fixed headings, profile data and
 * text supplied by the caller. The two lean on each other: the user message only names an action
 * and points to the ACTION CATALOG, while the action's instructions stand in the system prompt. An
 * action passed to currentUserMessage must therefore be among the actions of the profile given to
 * stablePrefix.
 */
#include "assistant/ResponseAssistantPromptBuilder.h"

#include "preferences/BuiltInInterviewPrompt.h"

#include <algorithm>

namespace quenrow {

namespace {

// Ends the current line and leaves one blank, so it belongs after text without a closing newline.
const QString emptyLine = QStringLiteral("\n\n");

// The separator goes between entries only, so the catalog ends without a newline and the callers
// add their own. With no actions the result is empty and the heading stands alone.
QString actionCatalog(const QList<ResponseAssistantAction> &actions)
{
    QStringList entries;
    entries.reserve(actions.size());
    for (const ResponseAssistantAction &action : actions) {
        entries.append(QStringLiteral("--- ACTION: ") + action.id + QStringLiteral(" (")
                       + action.name + QStringLiteral(") ---\n") + action.instructions);
    }
    return entries.join(emptyLine);
}

QString formatText(ResponseAssistantAction::FormatKind kind,
                   const ResponseAssistantPromptBuilder::Format &format)
{
    // Bounds the count to 1...10: a stored 0 becomes 1 and 25 becomes 10.
    const qint64 bullets = std::max<qint64>(std::min<qint64>(format.bulletCount, 10), 1);
    // A minimum above the maximum still gives a valid range: 80 and 20 are written as "60 to 60".
    const QString range = QString::number(format.clampedWordMin()) + QStringLiteral(" to ")
        + QString::number(format.clampedWordMax());
    switch (kind) {
    case ResponseAssistantAction::FormatKind::answer:
        return QStringLiteral("Default: aim for ") + QString::number(bullets)
            + QStringLiteral(" Markdown bullets, roughly ") + range
            + QStringLiteral(" words each, sized to what this moment needs. Explicit shape or "
                             "length guidance from operator steering or CONTEXT replaces these "
                             "defaults. Output remains speakable Answer content.");
    // The three labels fix the number of bullets, so the bullet setting is ignored here and only
    // the word range applies.
    case ResponseAssistantAction::FormatKind::fixed:
        return QStringLiteral("Default: aim for 3 Markdown bullets using Landing, Gap, and Next "
                              "move, roughly ")
            + range
            + QStringLiteral(" words each, sized to what is supported. Explicit shape or length "
                             "guidance from operator steering or CONTEXT replaces these defaults. "
                             "An explicit private task request can use the useful form it calls "
                             "for, including one line, without the default labels, bullet count, "
                             "or word bounds. Output remains private Coach assistance.");
    case ResponseAssistantAction::FormatKind::questions:
        return QStringLiteral("Default: aim for ") + QString::number(bullets)
            + QStringLiteral(" Markdown bullets, one speakable question per bullet, roughly ")
            + range
            + QStringLiteral(" words each, sized to what this moment needs. Explicit shape or "
                             "length guidance from operator steering or CONTEXT replaces these "
                             "defaults. Output remains speakable questions without explanatory "
                             "rationale.");
    }
    return QString();
}

} // namespace

QString ResponseAssistantPromptBuilder::stablePrefix(const ResponseAssistantProfile &profile,
                                                     const QString &sharedInstructions,
                                                     const QString &context)
{
    const QString sharedHeader = QStringLiteral("--- SHARED PROFILE INSTRUCTIONS ---\n");
    const QString catalog = actionCatalog(profile.actions);
    // Appended into one buffer: the context alone may be half a megabyte.
    QString prompt;
    // The sum is a size hint, not a limit: a longer prompt still grows the buffer.
    prompt.reserve(16'384 + catalog.size() + sharedInstructions.size() + context.size());
    if (profile.usesMinimalPrompt()) {
        prompt += BuiltInInterviewPrompt::minimalIntroduction();
        prompt += emptyLine;
        // Trimming serves the test only; the text goes in untrimmed. Blank instructions drop the
        // heading too.
        if (!sharedInstructions.trimmed().isEmpty()) {
            prompt += sharedHeader;
            prompt += sharedInstructions;
            prompt += emptyLine;
        }
        prompt += QStringLiteral("--- ACTION CATALOG ---\n");
        prompt += catalog;
        prompt += emptyLine;
        prompt += BuiltInInterviewPrompt::contextUseParagraph();
    } else {
        // v1 always carries the shared block, empty or not.
        prompt += BuiltInInterviewPrompt::immutableRules();
        prompt += emptyLine;
        // Nothing is put between header and body, so a line break there has to come from the
        // strings themselves.
        prompt += BuiltInInterviewPrompt::speechStyleHeader();
        prompt += BuiltInInterviewPrompt::speechStyleBody();
        prompt += emptyLine;
        prompt += sharedHeader;
        prompt += sharedInstructions;
        prompt += QStringLiteral("\n\n--- ACTION CATALOG ---\n");
        prompt += catalog;
    }
    // Both branches end without a separator, so this literal brings the blank line itself.
    prompt += QStringLiteral("\n\n--- CONTEXT ---\n");
    prompt += context;
    // The newline keeps the end marker on its own line even when the context does not end with
    // one.
    prompt += QStringLiteral("\n--- END CONTEXT ---");
    return prompt;
}

// The format is worded by the action's own kind, and the transcript request comes last.
QString ResponseAssistantPromptBuilder::currentUserMessage(
    const ResponseAssistantAction &action, const ResponseAssistantActionReference &actionReference,
    const Format &format, const QString &staticStoryIndex, const QString &transcriptRequest)
{
    Q_UNUSED(actionReference)
    return QStringLiteral("--- ACTION ---\nID: ") + action.id + QStringLiteral("\nNAME: ")
        + action.name + QStringLiteral("\nFollow the ") + action.name
        + QStringLiteral(" contract in the ACTION CATALOG.")
        + QStringLiteral("\n\n--- FORMAT ---\n") + formatText(action.formatKind, format) + emptyLine
        + staticStoryIndex + emptyLine + transcriptRequest;
}

} // namespace quenrow
