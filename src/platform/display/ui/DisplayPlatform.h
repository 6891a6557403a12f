#pragma once

#include <QString>

#include <memory>

namespace quenrow {

// Chooses the windowing platform before Qt starts and checks that it can start.
class DisplayPlatform
{
public:
    // Full-screen overlays, floating panels and key grabs need X11, so Wayland
    // sessions run Quenrow through XWayland unless the user chose a platform.
    static void preferX11OnWayland();

    // The outcome of probing the display. Keep it until the application object
    // exists: an X server with no other client resets when the probe's connection
    // closes, and Qt would then wait for that reset.
    class Probe
    {
    public:
        Probe();
        Probe(Probe &&) noexcept;
        Probe &operator=(Probe &&) noexcept;
        ~Probe();
        // Empty when the display can be used, else a one-line reason; Qt itself
        // would abort without a usable display.
        QString unavailableReason;

    private:
        friend class DisplayPlatform;
        struct Connection;
        std::unique_ptr<Connection> m_connection;
    };

    static Probe probe();
};

} // namespace quenrow
