#pragma once

#include "assistant/ResponseDiagnostics.h"
#include "base/RgbaColor.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenrow {

// The rows of the diagnostic pane for one generation's figures: the four timings
// always ("…" when not measured), the rest only when their figures exist.
struct DiagnosticPaneModel
{
    struct Row
    {
        QString label;
        QString value;
        bool emphasized = false;

        bool operator==(const Row &) const = default;
    };

    struct CacheRow
    {
        QString percent; // "90%"
        QString health; // "warm", "churning", "cold"
        RgbaColor colour;
        static constexpr double FillOpacity = 0.18;
    };

    QList<Row> rows;
    std::optional<CacheRow> cache;

    // `secondary` colours a cold cache.
    static DiagnosticPaneModel from(const ResponseDiagnostics &diagnostics,
                                    const RgbaColor &secondary);
    // "<n> ms", or "…" when absent.
    static QString milliseconds(const std::optional<qint64> &value);
};

} // namespace quenrow
