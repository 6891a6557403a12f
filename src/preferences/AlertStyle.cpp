/*
 * Turns an alert style into its stored id and its display texts, and a stored id back into a
 * style. The way back searches the results of the way out, so an id is spelled in one place and
 * the two directions can't drift apart.
 */
#include "preferences/AlertStyle.h"

namespace quenrow {

QString rawValue(AlertStyle style)
{
    switch (style) {
    case AlertStyle::midnight:
        return QStringLiteral("midnight");
    case AlertStyle::daylight:
        return QStringLiteral("daylight");
    case AlertStyle::glass:
        return QStringLiteral("glass");
    case AlertStyle::spotlight:
        return QStringLiteral("spotlight");
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast. A new
    // enumerator needs a case in each switch, or it ends up here too.
    return QString();
}

std::optional<AlertStyle> alertStyleFromRawValue(QStringView text)
{
    // None of the four ids is empty, so empty text matches nothing.
    for (const AlertStyle style : allAlertStyles) {
        if (rawValue(style) == text)
            return style;
    }
    return std::nullopt;
}

QString displayName(AlertStyle style)
{
    switch (style) {
    case AlertStyle::midnight:
        return QStringLiteral("Midnight");
    case AlertStyle::daylight:
        return QStringLiteral("Daylight");
    case AlertStyle::glass:
        return QStringLiteral("Glass");
    case AlertStyle::spotlight:
        return QStringLiteral("Spotlight");
    }
    return QString();
}

QString description(AlertStyle style)
{
    switch (style) {
    case AlertStyle::midnight:
        return QStringLiteral("Full-screen black. Maximum contrast. Default.");
    case AlertStyle::daylight:
        return QStringLiteral("Full-screen cream. Same energy in light tones.");
    case AlertStyle::glass:
        return QStringLiteral("Frosted vibrancy. Your desktop blurred behind.");
    case AlertStyle::spotlight:
        return QStringLiteral("Floating card with a dimmed backdrop. Lighter touch.");
    }
    return QString();
}

bool isCard(AlertStyle style)
{
    return style == AlertStyle::spotlight;
}

} // namespace quenrow
