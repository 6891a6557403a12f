#pragma once

#include "preferences/AlertStyle.h"

namespace quenrow {

// The fixed sizes of the alert view, in device-independent pixels. Nothing
// scales with the screen: the full-screen layout spreads its free height between
// two spacers and the card is at most cardMaxWidth wide.
struct AlertMetrics
{
    bool isCard = false;

    // The stack of badge, countdown, details and actions.
    double stackSpacing = 36;
    double countdownSize = 110;
    double detailsSpacing = 16;
    double titleSize = 60;
    double metaTimeSize = 28;
    double locationSize = 22;
    double attendeesSize = 18;
    double siblingsSize = 22;
    double actionsTopPadding = 0;
    double actionsBottomPadding = 96;

    // The card of the spotlight style.
    double cardMaxWidth = 720;
    double cardHorizontalPadding = 56;
    double cardVerticalPadding = 48;
    double cardMargin = 40;
    double cardCornerRadius = 32;

    // The button row of the actions area.
    double buttonSpacing = 14;
    double buttonFontSize = 22;
    double buttonMinWidth = 160;
    double buttonMaxWidth = 240;
    double buttonMinHeight = 68;
    double buttonCornerRadius = 16;
    double buttonContentSpacing = 8;

    static AlertMetrics forStyle(AlertStyle style);

    // The card's width in a window of that width: cardMaxWidth when the window
    // has room for it and its margins, else the window less both margins.
    double cardWidth(double windowWidth) const;
};

} // namespace quenrow
