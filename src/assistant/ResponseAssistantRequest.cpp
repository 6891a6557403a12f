/*
 * Fills request values from the arguments without checking or altering them; a warm-up is a real
 * call with some fields fixed.
 */
#include "assistant/ResponseAssistantRequest.h"

namespace quenrow {

ResponseAssistantRequest ResponseAssistantRequest::realCall(
    const QString &systemPromptCached, const QString &systemPromptTail,
    const QList<ResponseAssistantTurn> &priorTurns, const QString &currentUserMessage,
    const QString &model, bool fastMode, qint64 maxTokens, const QString &thinking,
    const QString &effort)
{
    // The values are matched to the fields by position, so this order must follow the struct.
    // Swapping two strings would still compile.
    return ResponseAssistantRequest {
        systemPromptCached, systemPromptTail, priorTurns, currentUserMessage, model, fastMode,
        maxTokens,          thinking,         effort};
}

ResponseAssistantRequest ResponseAssistantRequest::preWarm(const QString &systemPromptCached,
                                                           const QString &model, bool fastMode,
                                                           qint64 maxTokens,
                                                           const QString &thinking,
                                                           const QString &effort)
{
    // Model and settings pass through, so matching a later real call is up to the caller.
    return realCall(systemPromptCached, QString(), {}, QStringLiteral("ping"), model, fastMode,
                    maxTokens, thinking, effort);
}

} // namespace quenrow
