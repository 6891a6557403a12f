#pragma once

#include <QIcon>

namespace quenrow {

// Quenrow's tray symbol, drawn in code so it stays sharp at every size and
// costs no image decoding at launch.
class TrayIconArtwork
{
public:
    static QIcon icon();
};

} // namespace quenrow
