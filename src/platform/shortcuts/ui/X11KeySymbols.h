#pragma once

#include <QtGlobal>
#include <qnamespace.h>

#include <optional>

namespace quenrow {

// Qt key codes to X keysyms, for grabbing a combination by the keys that produce it.
class X11KeySymbols
{
public:
    // None for keys that no keysym stands for (modifiers, unknown keys).
    static std::optional<quint32> keysym(Qt::Key key);
};

} // namespace quenrow
