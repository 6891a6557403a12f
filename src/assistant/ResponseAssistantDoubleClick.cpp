/*
 * Decides whether a finished answer earns a secondary one and builds the request for it. The gate
 * weighs action, provider, model and outcome; the builder replays the primary exchange as two more
 * turns and puts the follow-up task in a new user message. Nothing here keeps state or sends
 * anything: the controller asks the gate, then hands the built request to the double-click runner,
 * which drops a reply carrying the marker the task text asks for.
 */
#include "assistant/ResponseAssistantDoubleClick.h"

#include "assistant/VisibleText.h"

namespace quenrow {

bool ResponseAssistantDoubleClick::supports(ResponseAssistantProvider provider,
                                            const QString &model)
{
    // The comparison is exact and case-sensitive, so a model name with a suffix does not count as
    // supported.
    return provider == ResponseAssistantProvider::openAI
        && (model == u"gpt-5.6-sol" || model == u"gpt-6-astra" || model == u"gpt-5.6-luna");
}

bool ResponseAssistantDoubleClick::isEligible(
    const QString &actionID, ResponseAssistantProvider provider, const QString &model,
    const ResponseAssistantAttemptRunner::Outcome &outcome)
{
    // The stop reason is tested for presence before it is read. An answer cut off at the token cap
    // is turned down even when it has visible text, because its kind is not endTurn.
    return actionID == u"answer" && supports(provider, model) && !outcome.wasCancelled
        && !outcome.terminalError && outcome.stopReason
        && outcome.stopReason->kind == AnthropicStopReason::Kind::endTurn
        && hasVisibleContent(outcome.responseContent);
}

ResponseAssistantRequest ResponseAssistantDoubleClick::request(
    const ResponseAssistantRequest &primary, const QString &answer,
    const std::optional<QString> &latestTranscript,
    const ResponseAssistantPromptBuilder::Format &format, ResponseAssistantDoubleClickEffort effort)
{
    // A blank transcript counts as none, and the model is told so in words instead of being shown
    // empty markers.
    const QString snapshot = latestTranscript && hasVisibleContent(*latestTranscript)
        ? QStringLiteral("A newer same-meeting transcript snapshot follows. Treat it as the latest "
                         "evidence of what was actually spoken.\n\n--- LATEST TRANSCRIPT SNAPSHOT "
                         "---\n")
            + *latestTranscript + QStringLiteral("\n--- END LATEST TRANSCRIPT SNAPSHOT ---")
        : QStringLiteral("No newer transcript snapshot is available.");
    const QString task =
        QStringLiteral("--- DOUBLE CLICK: SECONDARY ANSWER TASK ---\nThe primary suggestion "
                       "immediately above is generated guidance, not evidence of what the "
                       "speaker actually said.\n")
        + snapshot
        + QStringLiteral(
            "\n\nFind the most valuable additional contribution for this moment: a deeper "
            "implication, useful connection, landing, or question when warranted. Develop the "
            "primary response without duplicating its substance or merely paraphrasing it. Stay "
            "grounded and relevant; do not manufacture novelty or force a closing question. "
            "Follow the user's context and steering.\n\nReturn only the supplementary speakable "
            "content, up to 3 Markdown bullets, aiming for the configured ")
        + QString::number(format.clampedWordMin()) + QStringLiteral(" to ")
        + QString::number(format.clampedWordMax())
        + QStringLiteral(" words per bullet. If nothing worthwhile remains, return exactly "
                         "[NO_ADDITION].");

    // The history has to end with the primary question and then its answer, because the task text
    // speaks of the suggestion "immediately above".
    QList<ResponseAssistantTurn> turns = primary.priorTurns;
    turns.append({ResponseAssistantTurn::Role::user, primary.currentUserMessage});
    turns.append({ResponseAssistantTurn::Role::assistant, answer});
    // System prompt, model and fast mode stay those of the primary request; the effort is the
    // separately chosen one.
    return ResponseAssistantRequest::realCall(primary.systemPromptCached, primary.systemPromptTail,
                                              turns, task, primary.model, primary.fastMode, 4000,
                                              QStringLiteral("disabled"), rawValue(effort));
}

} // namespace quenrow
