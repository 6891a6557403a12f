#pragma once

#include <QMetaType>
#include <QString>

namespace quenrow {

class UserPreferences;

// The settings the skip rules read. The defaults skip only all-day events and
// events the user declined.
struct SkipRuleSettings
{
    bool skipDeclined = true;
    int minDurationMinutes = 0; // 0 or less: no minimum
    bool skipNoAttendees = false;
    bool skipNoJoinURL = false;
    QString titleBlocklist; // comma-separated; empty: no blocklist

    // The current values, read afresh: a changed setting counts at the next refresh.
    static SkipRuleSettings fromPreferences(const UserPreferences &preferences);

    bool operator==(const SkipRuleSettings &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SkipRuleSettings)
