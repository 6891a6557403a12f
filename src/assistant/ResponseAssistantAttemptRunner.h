#pragma once

#include "assistant/AnthropicStreamEvent.h"
#include "assistant/ResponseAssistantRequest.h"
#include "assistant/ResponseAssistantStream.h"
#include "assistant/ResponseAssistantStreamError.h"
#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

// Turns one prepared request into one outcome: streams it, gathers the text,
// usage and stop reason, reports the text while it grows, and sends the same
// request once more when the first attempt ended its turn normally, was billed
// output tokens and showed nothing. Keeps nothing between calls.
//
// Main thread only, including cancelling the token.
class ResponseAssistantAttemptRunner
{
public:
    struct Outcome
    {
        QString responseContent; // of the last attempt, untrimmed
        std::optional<AnthropicStopReason> stopReason; // of the last attempt
        AnthropicUsage accumulatedUsage; // both attempts summed after a retry
        AnthropicUsage lastAttemptUsageForContext; // the last attempt alone
        bool retryOccurred = false;
        std::optional<ResponseAssistantStreamError> terminalError; // of the last attempt
        bool wasCancelled = false;

        // Visible text that ended without error, refusal or cancellation: the
        // thread and the history may keep it.
        bool appendEligible() const;
        bool shouldJournal() const { return !wasCancelled; }
    };

    using StreamFactory =
        std::function<std::unique_ptr<ResponseAssistantStream>(const ResponseAssistantRequest &)>;
    using CancellationTest = std::function<bool()>;
    using VisibleContentHandler = std::function<void(const QString &)>;

    // `stream` starts a new provider request on every call, one per attempt.
    // `isCancelled` is polled before each event and at the end of each
    // attempt; it should answer true once `cancellation` is cancelled. While
    // the runner waits for an event, cancelling the token drops the stream at
    // once, so a stalled provider never holds up a cancelled generation.
    // `onVisibleContent` gets the attempt's whole text each time it grows, from
    // its first visible character on. Never fails.
    static QCoro::Task<Outcome> run(ResponseAssistantRequest request, StreamFactory stream,
                                    CancellationTest isCancelled,
                                    VisibleContentHandler onVisibleContent,
                                    CancellationToken cancellation);

    // Merges one usage report into the running usage: a reported field
    // replaces the running value, an absent one leaves it.
    static void apply(const AnthropicUsage &report, AnthropicUsage &usage);
    // Two attempts' usages: the four token counts add up with absent as 0 (so
    // they are always present), reasoning only when both reported it, and the
    // second tier wins when it has one.
    static AnthropicUsage sum(const AnthropicUsage &first, const AnthropicUsage &second);
};

} // namespace quenrow
