#pragma once

#include <QString>

#include <optional>

namespace quenrow {

// A token-usage report. Each field is none when the provider did not report it
// in that event; consumers merge reports field by field, later ones winning.
struct AnthropicUsage
{
    std::optional<qint64> inputTokens; // neither read from nor written to the cache
    std::optional<qint64> cacheCreationInputTokens;
    std::optional<qint64> cacheReadInputTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> reasoningTokens; // OpenAI only
    std::optional<QString> serviceTier; // OpenAI only

    bool operator==(const AnthropicUsage &) const = default;

    // The sum when both counts are known, else none.
    static std::optional<qint64> sumReported(std::optional<qint64> a, std::optional<qint64> b);
};

// Why the model stopped; `other` keeps any provider text not in the list.
struct AnthropicStopReason
{
    enum class Kind {
        endTurn,
        maxTokens,
        refusal,
        toolUse,
        stopSequence,
        pauseTurn,
        other,
    };

    Kind kind = Kind::endTurn;
    QString otherText; // only for `other`

    bool operator==(const AnthropicStopReason &) const = default;

    static AnthropicStopReason other(const QString &text) { return {Kind::other, text}; }
    // Exact match of the provider's "stop_reason" text.
    static AnthropicStopReason fromRaw(const QString &text);
};

// One event of a streamed answer, whichever provider produced it.
class AnthropicStreamEvent
{
public:
    enum class Kind {
        textDelta,
        usage,
        stop,
    };

    static AnthropicStreamEvent textDelta(const QString &text);
    static AnthropicStreamEvent usage(const AnthropicUsage &usage);
    static AnthropicStreamEvent stop(const AnthropicStopReason &reason);

    Kind kind() const { return m_kind; }
    // Each accessor is meaningful only for its own kind.
    const QString &text() const { return m_text; }
    const AnthropicUsage &usageReport() const { return m_usage; }
    const AnthropicStopReason &stopReason() const { return m_stop; }

    bool operator==(const AnthropicStreamEvent &) const = default;

private:
    Kind m_kind = Kind::textDelta;
    QString m_text;
    AnthropicUsage m_usage;
    AnthropicStopReason m_stop;
};

} // namespace quenrow
