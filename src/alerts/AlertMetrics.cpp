/*
 * Supplies the layout numbers of an alert: full-screen sizes come from the struct's member
 * initialisers, and a card style overrides just the ones set here.
 */
#include "alerts/AlertMetrics.h"

#include <algorithm>

namespace quenrow {

AlertMetrics AlertMetrics::forStyle(AlertStyle style)
{
    AlertMetrics metrics;
    if (!quenrow::isCard(style))
        return metrics;
    metrics.isCard = true;
    metrics.stackSpacing = 28;
    metrics.countdownSize = 84;
    metrics.detailsSpacing = 12;
    metrics.titleSize = 38;
    metrics.metaTimeSize = 19;
    metrics.locationSize = 16;
    metrics.attendeesSize = 14;
    metrics.siblingsSize = 15;
    metrics.actionsTopPadding = 16;
    metrics.actionsBottomPadding = 0;
    metrics.buttonSpacing = 10;
    metrics.buttonFontSize = 15;
    metrics.buttonMinWidth = 120;
    metrics.buttonMaxWidth = 160;
    metrics.buttonMinHeight = 48;
    return metrics;
}

double AlertMetrics::cardWidth(double windowWidth) const
{
    // A 700-pixel window gives 620, one of 800 or more gives 720, and one under 80 gives 0 instead
    // of a negative width.
    return std::clamp(windowWidth - 2 * cardMargin, 0.0, cardMaxWidth);
}

} // namespace quenrow
