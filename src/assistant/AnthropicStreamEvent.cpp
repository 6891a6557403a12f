/*
 * Provides the constructors of the provider-neutral stream events and the mapping from raw stop
 * texts. Each event factory fills its own payload and leaves the others at their defaults, so the
 * defaulted equality in effect compares kind and payload.
 */
#include "assistant/AnthropicStreamEvent.h"

#include <array>
#include <utility>

namespace quenrow {

std::optional<qint64> AnthropicUsage::sumReported(std::optional<qint64> a, std::optional<qint64> b)
{
    // A missing count makes the sum unknown rather than partial: 5 and none give none, not 5.
    if (!a || !b)
        return std::nullopt;
    return *a + *b;
}

AnthropicStopReason AnthropicStopReason::fromRaw(const QString &text)
{
    static const std::array<std::pair<QLatin1StringView, Kind>, 6> known {{
        {QLatin1StringView("end_turn"), Kind::endTurn},
        {QLatin1StringView("max_tokens"), Kind::maxTokens},
        {QLatin1StringView("refusal"), Kind::refusal},
        {QLatin1StringView("tool_use"), Kind::toolUse},
        {QLatin1StringView("stop_sequence"), Kind::stopSequence},
        {QLatin1StringView("pause_turn"), Kind::pauseTurn},
    }};
    for (const auto &[raw, kind] : known) {
        if (text == raw)
            return {kind, QString()};
    }
    // Matching is case-sensitive, so "End_Turn" lands here with its text kept.
    return other(text);
}

AnthropicStreamEvent AnthropicStreamEvent::textDelta(const QString &text)
{
    AnthropicStreamEvent event;
    event.m_kind = Kind::textDelta;
    event.m_text = text;
    return event;
}

AnthropicStreamEvent AnthropicStreamEvent::usage(const AnthropicUsage &usage)
{
    AnthropicStreamEvent event;
    event.m_kind = Kind::usage;
    event.m_usage = usage;
    return event;
}

AnthropicStreamEvent AnthropicStreamEvent::stop(const AnthropicStopReason &reason)
{
    AnthropicStreamEvent event;
    event.m_kind = Kind::stop;
    event.m_stop = reason;
    return event;
}

} // namespace quenrow
