#pragma once

#include "base/RgbaColor.h"
#include "preferences/AlertStyle.h"

namespace quenrow {

// The seven colours of one alert style. The alert view and the style previews
// take every alert colour from here, so a preview always matches the alert.
struct AlertPalette
{
    RgbaColor surface; // fill
    RgbaColor foreground; // text, three levels
    RgbaColor foregroundSoft;
    RgbaColor foregroundFaint;
    RgbaColor secondary; // fill of secondary elements
    RgbaColor accent;
    RgbaColor danger;

    static AlertPalette forStyle(AlertStyle style);

    bool operator==(const AlertPalette &) const = default;
};

} // namespace quenrow
