/*
 * Copies the stored skip-rule preferences into one plain value.
 */
#include "calendar/SkipRuleSettings.h"

#include "preferences/UserPreferences.h"

#include <algorithm>
#include <limits>

namespace quenrow {

SkipRuleSettings SkipRuleSettings::fromPreferences(const UserPreferences &preferences)
{
    // Clamping comes before the narrowing: 3000000000 becomes 2147483647, where a bare cast would
    // wrap to a negative number and so switch the minimum off.
    constexpr qint64 intMax = std::numeric_limits<int>::max();
    constexpr qint64 intMin = std::numeric_limits<int>::min();
    return {
        preferences.skipDeclined(),
        int(std::clamp(preferences.minDurationMinutes(), intMin, intMax)),
        preferences.skipNoAttendees(),
        preferences.skipNoJoinURL(),
        preferences.titleBlocklist(),
    };
}

} // namespace quenrow
