#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quenrow {

// The settings window's sidebar rows, in the order the sidebar lists them.
enum class SettingsCategory {
    calendars,
    reminders,
    timing,
    sound,
    style,
    rules,
    shortcuts,
    behavior,
    connectedApps,
    aiAssistant,
    about,
};

inline constexpr std::array<SettingsCategory, 11> allSettingsCategories {
    SettingsCategory::calendars,   SettingsCategory::reminders, SettingsCategory::timing,
    SettingsCategory::sound,       SettingsCategory::style,     SettingsCategory::rules,
    SettingsCategory::shortcuts,   SettingsCategory::behavior,  SettingsCategory::connectedApps,
    SettingsCategory::aiAssistant, SettingsCategory::about};

// The raw value, also the category's id.
QString rawValue(SettingsCategory category);
// Exactly one of the eleven raw values, case-sensitive; none for any other text.
std::optional<SettingsCategory> settingsCategoryFromRawValue(QStringView text);
QString title(SettingsCategory category);
// The name of the row's symbol (resources/icons/symbols).
QString symbolName(SettingsCategory category);

} // namespace quenrow
