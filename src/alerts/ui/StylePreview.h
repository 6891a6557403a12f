#pragma once

#include "preferences/AlertStyle.h"

#include <QImage>
#include <QSize>

namespace quenrow {

struct StylePreviewLayout;

// Paints the miniature of an alert style on its sample desktop
// (StylePreviewLayout). The frosted parts are a real blur of the desktop drawn
// beneath them, done with the glass alert's own blur. Main thread only.
class StylePreview
{
public:
    // The miniature at `size` device-independent pixels, kept for each style,
    // size and device pixel ratio once painted.
    static QImage image(AlertStyle style, const QSize &size, qreal devicePixelRatio);
    // Paints afresh, bypassing the cache.
    static QImage render(const StylePreviewLayout &layout, qreal devicePixelRatio);
    // The sample desktop alone, as every style draws it under its layer.
    static QImage renderDesktop(const StylePreviewLayout &layout, qreal devicePixelRatio);
    static void clearCache();

    StylePreview() = delete;
};

} // namespace quenrow
