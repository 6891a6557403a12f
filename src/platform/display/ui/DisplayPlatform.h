#pragma once

#include <QString>

namespace quenrow {

// Chooses the windowing platform before Qt starts and checks that it can start.
class DisplayPlatform
{
public:
    // Full-screen overlays, floating panels and key grabs need X11, so Wayland
    // sessions run Quenrow through XWayland unless the user chose a platform.
    static void preferX11OnWayland();

    // An empty string when a display can be used, else a one-line reason. Qt
    // itself would abort without a usable display.
    static QString unavailableReason();
};

} // namespace quenrow
