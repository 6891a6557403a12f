/*
 * Derives cache and speed figures from the measurements of one generation and converts those
 * measurements to and from JSON. The derived values build on one another: cacheHealth() judges
 * cacheHitRatio(), which divides by totalInputTokens(), and a missing total passes up the chain as
 * none. Two tables pair JSON keys with member pointers, and both toJson() and fromJson() loop over
 * them, so writing and reading agree on the names.
 */
#include "assistant/ResponseDiagnostics.h"

#include "assistant/EventStreamFields.h"

#include <QJsonValue>

namespace quenrow {

namespace {

using Count = std::optional<qint64> ResponseDiagnostics::*;
using Tier = std::optional<QString> ResponseDiagnostics::*;

struct CountField
{
    const char *key;
    Count member;
};

struct TierField
{
    const char *key;
    Tier member;
};

// A field without a row here or in tierFields would be left out by toJson() and ignored by
// fromJson() without an error, so a new measurement needs its row.
constexpr CountField countFields[] = {
    {"transcriptMs", &ResponseDiagnostics::transcriptMs},
    {"networkPrefillMs", &ResponseDiagnostics::networkPrefillMs},
    {"timeToFirstTokenMs", &ResponseDiagnostics::timeToFirstTokenMs},
    {"totalMs", &ResponseDiagnostics::totalMs},
    {"outputTokens", &ResponseDiagnostics::outputTokens},
    {"reasoningTokens", &ResponseDiagnostics::reasoningTokens},
    {"inputTokens", &ResponseDiagnostics::inputTokens},
    {"cacheReadTokens", &ResponseDiagnostics::cacheReadTokens},
    {"cacheCreateTokens", &ResponseDiagnostics::cacheCreateTokens},
};

constexpr TierField tierFields[] = {
    {"requestedServiceTier", &ResponseDiagnostics::requestedServiceTier},
    {"actualServiceTier", &ResponseDiagnostics::actualServiceTier},
};

bool isFastTierPair(const QString &a, const QString &b)
{
    return a == QLatin1StringView("priority") && b == QLatin1StringView("fast");
}

} // namespace

std::optional<qint64> ResponseDiagnostics::totalInputTokens() const
{
    // One reported part is enough, and the missing ones count as 0: 200 cache reads alone give a
    // total of 200.
    if (!inputTokens && !cacheReadTokens && !cacheCreateTokens)
        return std::nullopt;
    return inputTokens.value_or(0) + cacheReadTokens.value_or(0) + cacheCreateTokens.value_or(0);
}

std::optional<double> ResponseDiagnostics::cacheHitRatio() const
{
    const auto total = totalInputTokens();
    // Without this check, 0 reads out of 0 tokens would give NaN instead of none.
    if (!total || *total <= 0)
        return std::nullopt;
    return double(cacheReadTokens.value_or(0)) / double(*total);
}

std::optional<ResponseDiagnostics::CacheHealth> ResponseDiagnostics::cacheHealth() const
{
    const auto ratio = cacheHitRatio();
    if (!ratio)
        return std::nullopt;
    // The tests run from best to worst. With 900 of 1000 tokens read the ratio is 0.9, which is
    // warm even if some were written. With 300 read, 500 written and 200 fresh it is 0.3, which is
    // churning. A ratio of 0.6 is cold whether or not anything was written, and so is 0.
    if (*ratio >= 0.9)
        return CacheHealth::warm;
    if (*ratio > 0 && cacheCreateTokens.value_or(0) > 0 && *ratio < 0.5)
        return CacheHealth::churning;
    return CacheHealth::cold;
}

bool ResponseDiagnostics::serviceTierConfirmed() const
{
    if (!requestedServiceTier || !actualServiceTier)
        return false;
    const QString &requested = *requestedServiceTier;
    const QString &actual = *actualServiceTier;
    // isFastTierPair() knows only one order of its two names, so it is asked both ways round.
    return requested == actual || isFastTierPair(requested, actual)
        || isFastTierPair(actual, requested);
}

std::optional<double> ResponseDiagnostics::tokensPerSec() const
{
    // The first text must come strictly before the end, which keeps the divisor positive. For
    // example, 120 tokens with the first text at 500 ms and the end at 2500 ms give 120 * 1000 /
    // 2000 = 60 per second.
    if (!outputTokens || *outputTokens < 1 || !timeToFirstTokenMs || !totalMs
        || *timeToFirstTokenMs >= *totalMs)
        return std::nullopt;
    return double(*outputTokens) * 1000.0 / double(*totalMs - *timeToFirstTokenMs);
}

QJsonObject ResponseDiagnostics::toJson() const
{
    QJsonObject object;
    for (const auto &field : countFields) {
        if (const auto &value = this->*field.member)
            object.insert(QLatin1StringView(field.key), *value);
    }
    for (const auto &field : tierFields) {
        if (const auto &value = this->*field.member)
            object.insert(QLatin1StringView(field.key), *value);
    }
    return object;
}

Result<ResponseDiagnostics, QString> ResponseDiagnostics::fromJson(const QJsonObject &object)
{
    ResponseDiagnostics result;
    for (const auto &field : countFields) {
        const QJsonValue value = object.value(QLatin1StringView(field.key));
        if (value.isUndefined() || value.isNull())
            continue;
        // Testing the type first means that only numbers reach jsonInteger(); a string such as
        // "12" fails here. The first bad field ends the reading, and the fields already stored in
        // the local result are dropped with it.
        const auto count = value.isDouble() ? jsonInteger(value) : std::nullopt;
        if (!count) {
            return Failure {QStringLiteral("diagnostics: \"%1\" must be an integer")
                                .arg(QLatin1StringView(field.key))};
        }
        result.*field.member = count;
    }
    for (const auto &field : tierFields) {
        const QJsonValue value = object.value(QLatin1StringView(field.key));
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString()) {
            return Failure {QStringLiteral("diagnostics: \"%1\" must be a string")
                                .arg(QLatin1StringView(field.key))};
        }
        result.*field.member = value.toString();
    }
    return result;
}

QString label(ResponseDiagnostics::CacheHealth health)
{
    switch (health) {
    case ResponseDiagnostics::CacheHealth::warm:
        return QStringLiteral("warm");
    case ResponseDiagnostics::CacheHealth::cold:
        return QStringLiteral("cold");
    case ResponseDiagnostics::CacheHealth::churning:
        return QStringLiteral("churning");
    }
    Q_UNREACHABLE();
}

} // namespace quenrow
