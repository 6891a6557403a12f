/*
 * Turns the figures of one generation into labelled text rows for display. It reads the optional
 * figures and the derived ones from ResponseDiagnostics, formats those present and keeps a fixed
 * row order. The cache figure goes into a separate field because it also carries a colour.
 */
#include "assistant/DiagnosticPaneModel.h"

#include "assistant/ResponseAssistantViewModel.h"

namespace quenrow {

QString DiagnosticPaneModel::milliseconds(const std::optional<qint64> &value)
{
    return value ? QString::asprintf("%lld ms", static_cast<long long>(*value))
                 : QStringLiteral("…");
}

DiagnosticPaneModel DiagnosticPaneModel::from(const ResponseDiagnostics &diagnostics,
                                              const RgbaColor &secondary)
{
    DiagnosticPaneModel model;
    // Only the time to first token sets the third member, emphasized; the other rows keep its
    // default of false.
    model.rows = {
        {QStringLiteral("Transcript prep"), milliseconds(diagnostics.transcriptMs)},
        {QStringLiteral("Network prefill"), milliseconds(diagnostics.networkPrefillMs)},
        {QStringLiteral("Time to first token"), milliseconds(diagnostics.timeToFirstTokenMs), true},
        {QStringLiteral("Total"), milliseconds(diagnostics.totalMs)},
    };
    // The format rounds to whole tokens: a rate of 41.7 shows as "42 tokens/sec".
    if (const auto rate = diagnostics.tokensPerSec()) {
        model.rows.append(
            {QStringLiteral("Streaming rate"), QString::asprintf("%.0f tokens/sec", *rate)});
    }
    const auto input = diagnostics.totalInputTokens();
    // Both sides must be known, so a lone output count adds no row.
    if (diagnostics.outputTokens && input) {
        model.rows.append(
            {QStringLiteral("Tokens"),
             QStringLiteral("%1 in / %2 out").arg(*input).arg(*diagnostics.outputTokens)});
    }
    if (diagnostics.reasoningTokens) {
        model.rows.append({QStringLiteral("Hidden reasoning"),
                           QStringLiteral("%1 tokens").arg(*diagnostics.reasoningTokens)});
    }
    if (diagnostics.requestedServiceTier) {
        // Until the provider names a tier, a request for "priority" reads "priority requested →
        // awaiting confirmation ⚠︎".
        const QString actual =
            diagnostics.actualServiceTier.value_or(QStringLiteral("awaiting confirmation"));
        // The conditional covers the whole concatenation: a confirmed tier shows just its name and
        // a tick, any other the requested and actual tiers.
        const QString value = diagnostics.serviceTierConfirmed() ? actual + QStringLiteral(" ✓")
                                                                 : *diagnostics.requestedServiceTier
                + QStringLiteral(" requested → ") + actual + QStringLiteral(" ⚠︎");
        model.rows.append({QStringLiteral("OpenAI service"), value});
    }
    const auto ratio = diagnostics.cacheHitRatio();
    const auto health = diagnostics.cacheHealth();
    if (ratio && health) {
        // Starts with the colour for a cold cache; the two tests below replace it for warm and
        // churning.
        RgbaColor colour = secondary;
        if (*health == ResponseDiagnostics::CacheHealth::warm)
            colour = ResponseAssistantViewModel::green;
        else if (*health == ResponseDiagnostics::CacheHealth::churning)
            colour = ResponseAssistantViewModel::orange;
        // The ratio is a fraction, so 0.9 becomes "90%".
        model.cache = CacheRow {QString::asprintf("%.0f%%", *ratio * 100), label(*health), colour};
    }
    return model;
}

} // namespace quenrow
