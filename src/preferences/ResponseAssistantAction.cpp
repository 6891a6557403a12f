/*
 * Writes an action to a JSON object and reads it back with checks. Both directions use the same
 * keys and the same raw values of the format kind, and keys that are not known are ignored.
 * Reading fills a local action and returns it only after each field has passed, so a failure
 * carries a message and no half-filled action.
 */
#include "preferences/ResponseAssistantAction.h"

#include <QJsonValue>

namespace quenrow {

QString rawValue(ResponseAssistantAction::FormatKind kind)
{
    switch (kind) {
    case ResponseAssistantAction::FormatKind::answer:
        return QStringLiteral("answer");
    case ResponseAssistantAction::FormatKind::fixed:
        return QStringLiteral("fixed");
    case ResponseAssistantAction::FormatKind::questions:
        return QStringLiteral("questions");
    }
    return QString();
}

std::optional<ResponseAssistantAction::FormatKind> formatKindFromRawValue(QStringView text)
{
    using Kind = ResponseAssistantAction::FormatKind;
    // The kinds are listed by hand here. A kind added to the enumeration and to rawValue() but not
    // to this list would be written and then refused on reading.
    for (const Kind kind : {Kind::answer, Kind::fixed, Kind::questions}) {
        if (text == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

QJsonObject ResponseAssistantAction::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("settingsDescription"), settingsDescription},
        {QStringLiteral("instructions"), instructions},
        {QStringLiteral("formatKind"), rawValue(formatKind)},
    };
}

Result<ResponseAssistantAction, QString>
ResponseAssistantAction::fromJson(const QJsonObject &object)
{
    ResponseAssistantAction action;
    // Pairs each key with the field it fills. The order decides which fault is reported: with
    // "name" and "instructions" both missing, the error names "name".
    const std::pair<QString, QString *> texts[] = {
        {QStringLiteral("id"), &action.id},
        {QStringLiteral("name"), &action.name},
        {QStringLiteral("settingsDescription"), &action.settingsDescription},
        {QStringLiteral("instructions"), &action.instructions},
    };
    for (const auto &[key, field] : texts) {
        const QJsonValue value = object.value(key);
        // Only the type is checked, so an empty string is accepted.
        if (!value.isString())
            return Failure {QStringLiteral("action: \"%1\" is missing or not a string").arg(key)};
        *field = value.toString();
    }
    const QJsonValue kind = object.value(QStringLiteral("formatKind"));
    const auto parsed = kind.isString() ? formatKindFromRawValue(kind.toString()) : std::nullopt;
    if (!parsed)
        return Failure {QStringLiteral("action: \"formatKind\" is not answer, fixed or questions")};
    action.formatKind = *parsed;
    return action;
}

} // namespace quenrow
