#pragma once

#include "assistant/ResponseAssistantTurn.h"

#include <QList>
#include <QString>

namespace quenrow {

// One language-model request, in the shape both providers' clients accept.
// A plain value: safe to copy across threads.
struct ResponseAssistantRequest
{
    QString systemPromptCached; // the stable, cacheable part of the system prompt
    QString systemPromptTail; // sent after it, only when not blank
    QList<ResponseAssistantTurn> priorTurns; // oldest first
    QString currentUserMessage;
    QString model; // the identifier sent to the provider
    bool fastMode = false;
    qint64 maxTokens = 0;
    QString thinking; // "disabled" or "adaptive"; Anthropic only
    QString effort;

    bool operator==(const ResponseAssistantRequest &) const = default;

    // An answer or a secondary answer: exactly the given values.
    static ResponseAssistantRequest realCall(const QString &systemPromptCached,
                                             const QString &systemPromptTail,
                                             const QList<ResponseAssistantTurn> &priorTurns,
                                             const QString &currentUserMessage,
                                             const QString &model, bool fastMode, qint64 maxTokens,
                                             const QString &thinking, const QString &effort);
    // A warm-up that primes the provider's prompt cache with the cached part:
    // no tail, no turns, and "ping" as the user message.
    static ResponseAssistantRequest preWarm(const QString &systemPromptCached, const QString &model,
                                            bool fastMode, qint64 maxTokens,
                                            const QString &thinking, const QString &effort);
};

} // namespace quenrow
