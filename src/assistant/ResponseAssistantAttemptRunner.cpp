/*
 * Runs one request to its end and repeats it once if the model finished without showing anything.
 * run() calls consume(), which awaits the stream's items and lets handle() fold each event into an
 * Attempt; deservesRetry() then judges that Attempt. Text, stop reason and error come from the
 * last attempt, while usage is kept both summed and for the last attempt alone. Cancellation
 * arrives in two ways: the token ends a pending wait, and the test is asked after each item.
 */
#include "assistant/ResponseAssistantAttemptRunner.h"

#include "assistant/VisibleText.h"

#include <QCoreApplication>
#include <QThread>

namespace quenrow {

namespace {

// What one pass over a stream gathered. Text received before an error or a cancellation stays in
// it.
struct Attempt
{
    QString responseContent;
    std::optional<AnthropicStopReason> stopReason;
    AnthropicUsage usage;
    std::optional<ResponseAssistantStreamError> terminalError;
    bool wasCancelled = false;
};

void handle(const AnthropicStreamEvent &event, Attempt &attempt,
            const ResponseAssistantAttemptRunner::VisibleContentHandler &onVisibleContent)
{
    switch (event.kind()) {
    case AnthropicStreamEvent::Kind::textDelta:
        attempt.responseContent += event.text();
        // The handler gets the whole text so far, not the delta, and is not called while that text
        // has nothing visible.
        if (onVisibleContent && hasVisibleContent(attempt.responseContent))
            onVisibleContent(attempt.responseContent);
        return;
    case AnthropicStreamEvent::Kind::usage:
        ResponseAssistantAttemptRunner::apply(event.usageReport(), attempt.usage);
        return;
    case AnthropicStreamEvent::Kind::stop:
        attempt.stopReason = event.stopReason();
        return;
    }
}

// Reads one stream until it ends, fails or is cancelled. The reference parameters must outlive the
// suspended coroutine; run() ensures this by holding them in its own frame while it awaits.
QCoro::Task<Attempt> consume(const ResponseAssistantRequest &request,
                             const ResponseAssistantAttemptRunner::StreamFactory &stream,
                             const ResponseAssistantAttemptRunner::CancellationTest &isCancelled,
                             const ResponseAssistantAttemptRunner::VisibleContentHandler &onVisible,
                             const CancellationToken &cancellation)
{
    Attempt attempt;
    std::unique_ptr<ResponseAssistantStream> source = stream(request);
    for (;;) {
        // Deleting the stream aborts its request and ends a pending next()
        // with a cancellation error, which is ours and no failure.
        bool abandoned = false;
        CancellationRegistration whileWaiting = cancellation.onCancelled([&source, &abandoned] {
            Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
            abandoned = true;
            source.reset();
        });
        std::optional<ResponseAssistantStream::Item> item;
        // If the callback already ran during registration, the source is gone and next() must not
        // be called.
        if (!abandoned)
            item = co_await source->next();
        // The callback refers to locals of this pass, so it is withdrawn before they go out of
        // scope. Until the next wait, cancellation is noticed through isCancelled().
        whileWaiting.reset();
        if (abandoned) {
            attempt.wasCancelled = true;
            co_return attempt;
        }

        if (const auto *event = std::get_if<AnthropicStreamEvent>(&*item)) {
            // Tested before the event is handled, so no text reaches the visible-content handler
            // once the test reports a cancellation.
            if (isCancelled()) {
                source.reset();
                attempt.wasCancelled = true;
                co_return attempt;
            }
            handle(*event, attempt, onVisible);
            continue;
        }
        // An item that is neither an event nor an error ends the attempt with no terminal error.
        if (const auto *error = std::get_if<ResponseAssistantStreamError>(&*item))
            attempt.terminalError = *error;
        source.reset();
        attempt.wasCancelled = isCancelled();
        co_return attempt;
    }
}

// True for a normal end that used output tokens but shows nothing, such as 5 tokens of white
// space. An output count of 0 or none gives no retry, nor does a refusal or a hit token limit.
bool deservesRetry(const Attempt &attempt)
{
    return !attempt.wasCancelled && !attempt.terminalError
        && !hasVisibleContent(attempt.responseContent) && attempt.stopReason
        && attempt.stopReason->kind == AnthropicStopReason::Kind::endTurn
        && attempt.usage.outputTokens.value_or(0) > 0;
}

} // namespace

// A stop at the token limit, or no stop reason at all, does not bar a visible answer from being
// appended; a refusal does, even with text.
bool ResponseAssistantAttemptRunner::Outcome::appendEligible() const
{
    const bool refused = stopReason && stopReason->kind == AnthropicStopReason::Kind::refusal;
    return !wasCancelled && !terminalError && !refused && hasVisibleContent(responseContent);
}

// Parameters are taken by value because a coroutine outlives the caller's temporaries; the copies
// live in its frame across each wait.
QCoro::Task<ResponseAssistantAttemptRunner::Outcome> ResponseAssistantAttemptRunner::run(
    ResponseAssistantRequest request, StreamFactory stream, CancellationTest isCancelled,
    VisibleContentHandler onVisibleContent, CancellationToken cancellation)
{
    Attempt last = co_await consume(request, stream, isCancelled, onVisibleContent, cancellation);
    Outcome outcome;
    outcome.accumulatedUsage = last.usage;
    if (deservesRetry(last)) {
        // Saved first, because the second attempt overwrites last. That attempt's result stands
        // even if it is blank again, so there are at most two requests.
        const AnthropicUsage firstUsage = last.usage;
        last = co_await consume(request, stream, isCancelled, onVisibleContent, cancellation);
        outcome.accumulatedUsage = sum(firstUsage, last.usage);
        outcome.retryOccurred = true;
    }
    outcome.responseContent = std::move(last.responseContent);
    outcome.stopReason = last.stopReason;
    // Kept apart from the sum, which counts the same prompt twice after a retry and would
    // overstate the size of the context.
    outcome.lastAttemptUsageForContext = last.usage;
    outcome.terminalError = std::move(last.terminalError);
    outcome.wasCancelled = last.wasCancelled;
    co_return outcome;
}

// Reports replace counts and do not add to them. A field the report lacks keeps its value: after
// input 300, a report with only output 40 leaves 300 and 40.
void ResponseAssistantAttemptRunner::apply(const AnthropicUsage &report, AnthropicUsage &usage)
{
    const auto merge = [](auto &into, const auto &from) {
        if (from)
            into = from;
    };
    merge(usage.inputTokens, report.inputTokens);
    merge(usage.cacheCreationInputTokens, report.cacheCreationInputTokens);
    merge(usage.cacheReadInputTokens, report.cacheReadInputTokens);
    merge(usage.outputTokens, report.outputTokens);
    merge(usage.reasoningTokens, report.reasoningTokens);
    merge(usage.serviceTier, report.serviceTier);
}

// Adds the usage of two separate requests, unlike apply(), which updates the usage of one.
AnthropicUsage ResponseAssistantAttemptRunner::sum(const AnthropicUsage &first,
                                                   const AnthropicUsage &second)
{
    // An unreported count is taken as 0, so none and 12 give 12, and two unreported counts give 0
    // rather than none.
    const auto add = [](const std::optional<qint64> &a, const std::optional<qint64> &b) {
        return std::optional<qint64>(a.value_or(0) + b.value_or(0));
    };
    AnthropicUsage total;
    total.inputTokens = add(first.inputTokens, second.inputTokens);
    total.cacheCreationInputTokens =
        add(first.cacheCreationInputTokens, second.cacheCreationInputTokens);
    total.cacheReadInputTokens = add(first.cacheReadInputTokens, second.cacheReadInputTokens);
    total.outputTokens = add(first.outputTokens, second.outputTokens);
    total.reasoningTokens =
        AnthropicUsage::sumReported(first.reasoningTokens, second.reasoningTokens);
    // A tier is no quantity: the second request's tier wins, and the first one's fills in when the
    // second reported none.
    total.serviceTier = second.serviceTier ? second.serviceTier : first.serviceTier;
    return total;
}

} // namespace quenrow
