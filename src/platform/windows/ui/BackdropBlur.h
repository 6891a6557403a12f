#pragma once

#include <QImage>
#include <QRect>

class QScreen;

namespace quenrow {

// The frosted desktop behind a glass alert: the screen as it was just before the
// alert appeared, blurred. Blurring a small copy keeps a 4K screen well inside a
// frame's time; the blur hides the loss of detail.
class BackdropBlur
{
public:
    // How many times smaller each way the blurred copy is than the capture.
    static constexpr int downscale = 8;

    // `capture` averaged down by `downscale`, then `passes` box blurs of `radius`
    // pixels (of the small copy) each way; edge pixels are extended, so the
    // borders do not darken. Null for a null capture.
    static QImage blur(const QImage &capture, int radius = 3, int passes = 3);

    // What `screen` shows now, or a null image where the display does not let an
    // application read it (Wayland sessions, where XWayland sees only its own
    // windows, and every platform but X11).
    static QImage capture(QScreen *screen);
};

} // namespace quenrow
