/*
 * Keeps each category's id, title and symbol in one table and answers the lookups from it. Going
 * from a category to its texts is an index by enumerator value; going from text to a category is a
 * search through the rows.
 */
#include "settings/SettingsCategory.h"

namespace quenrow {

namespace {

struct Row
{
    SettingsCategory category;
    const char16_t *rawValue;
    const char16_t *title;
    const char16_t *symbol;
};

// The rows must stand in the enumerators' order, because row() does not compare the category
// field. A row out of place would give its neighbour's title and symbol.
constexpr Row rows[] = {
    {SettingsCategory::calendars, u"calendars", u"Calendars", u"calendar"},
    {SettingsCategory::reminders, u"reminders", u"Reminders", u"checkmark.circle"},
    {SettingsCategory::timing, u"timing", u"Timing", u"clock"},
    {SettingsCategory::sound, u"sound", u"Sound", u"speaker.wave.3"},
    {SettingsCategory::style, u"style", u"Style", u"paintbrush"},
    {SettingsCategory::rules, u"rules", u"Rules", u"line.3.horizontal.decrease.circle"},
    {SettingsCategory::shortcuts, u"shortcuts", u"Shortcuts", u"command"},
    {SettingsCategory::behavior, u"behavior", u"Behavior", u"switch.2"},
    {SettingsCategory::connectedApps, u"connectedApps", u"Connected Apps", u"link"},
    {SettingsCategory::aiAssistant, u"aiAssistant", u"AI Response Assistant", u"sparkles"},
    {SettingsCategory::about, u"about", u"About", u"info.circle"},
};

const Row &row(SettingsCategory category)
{
    // There is no range check, so the value has to be one of the declared enumerators.
    return rows[static_cast<int>(category)];
}

} // namespace

QString rawValue(SettingsCategory category)
{
    return QString::fromUtf16(row(category).rawValue);
}

std::optional<SettingsCategory> settingsCategoryFromRawValue(QStringView text)
{
    for (const Row &candidate : rows) {
        if (text == QStringView(candidate.rawValue))
            return candidate.category;
    }
    return std::nullopt;
}

QString title(SettingsCategory category)
{
    return QString::fromUtf16(row(category).title);
}

QString symbolName(SettingsCategory category)
{
    return QString::fromUtf16(row(category).symbol);
}

} // namespace quenrow
