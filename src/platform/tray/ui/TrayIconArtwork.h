#pragma once

#include <QIcon>
#include <QImage>

namespace quenrow {

// Quenrow's tray symbol, drawn in code so it stays sharp at every size and
// costs no image decoding at launch. Its outline is drawn in `ink`, the panel's
// text colour, so it reads on light and dark panels alike.
class TrayIconArtwork
{
public:
    static QIcon icon(const QColor &ink);
    // The symbol at one size, in pixels.
    static QImage image(int size, const QColor &ink);
    // The text colour of the application palette, which follows the desktop's theme.
    static QColor paletteInk();
};

} // namespace quenrow
