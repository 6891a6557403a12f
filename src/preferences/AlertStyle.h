#pragma once

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The four looks of the full-screen alert, in the order the style pickers list
// them. Stored in the preferences by raw value.
enum class AlertStyle {
    midnight,
    daylight,
    glass,
    spotlight,
};

inline constexpr std::array<AlertStyle, 4> allAlertStyles {
    AlertStyle::midnight, AlertStyle::daylight, AlertStyle::glass, AlertStyle::spotlight};

// The raw value, also the style's id.
QString rawValue(AlertStyle style);
// Exactly one of the four raw values, case-sensitive; none for any other text.
std::optional<AlertStyle> alertStyleFromRawValue(QStringView text);

QString displayName(AlertStyle style);
QString description(AlertStyle style);
// Only spotlight draws the alert as a card over a dimmed backdrop.
bool isCard(AlertStyle style);

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::AlertStyle)
