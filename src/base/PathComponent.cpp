/*
 * Accepts a name only if it stays one entry inside its folder.
 */
#include "base/PathComponent.h"

namespace quenrow {

bool PathComponent::isSingle(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    return !name.contains(u'/') && !name.contains(QChar(u'\0'));
}

} // namespace quenrow
