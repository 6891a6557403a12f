#pragma once

#include "base/Result.h"

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quenrow {

// How long one generation took in each phase, the tokens it used and the
// service tier it asked for and got. Every field is none when it was not
// measured or not reported. Durations are whole milliseconds.
struct ResponseDiagnostics
{
    enum class CacheHealth {
        warm,
        cold,
        churning, // part of the prompt read from the cache while part was written again
    };

    std::optional<qint64> transcriptMs;
    std::optional<qint64> networkPrefillMs;
    std::optional<qint64> timeToFirstTokenMs;
    std::optional<qint64> totalMs;
    std::optional<qint64> outputTokens;
    std::optional<qint64> reasoningTokens;
    std::optional<qint64> inputTokens;
    std::optional<qint64> cacheReadTokens;
    std::optional<qint64> cacheCreateTokens;
    std::optional<QString> requestedServiceTier;
    std::optional<QString> actualServiceTier;

    bool operator==(const ResponseDiagnostics &) const = default;

    // All eleven fields absent: where a generation starts.
    static ResponseDiagnostics empty() { return {}; }

    // Fresh input, cache reads and cache writes together; none when none was reported.
    std::optional<qint64> totalInputTokens() const;
    // The share of the input read from the cache; none without a positive total.
    std::optional<double> cacheHitRatio() const;
    // None means no verdict.
    std::optional<CacheHealth> cacheHealth() const;
    // The provider served the tier that was asked for ("priority" and "fast" agree).
    bool serviceTierConfirmed() const;
    // Output tokens per second of streaming after the first visible text.
    std::optional<double> tokensPerSec() const;

    // The present fields under their own names; `empty()` is {}.
    QJsonObject toJson() const;
    // A missing key or a null is an absent field; other keys are ignored. A
    // value of the wrong type fails with a text that names its key.
    static Result<ResponseDiagnostics, QString> fromJson(const QJsonObject &object);
};

// The diagnostic pane's word: "warm", "cold", "churning".
QString label(ResponseDiagnostics::CacheHealth health);

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ResponseDiagnostics)
