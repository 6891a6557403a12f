/*
 * Formats an action reference for display and carries it to and from JSON. fromJson() checks the
 * type of each key and returns a message on failure, so what toJson() wrote reads back as an equal
 * value while the slot stays within 53 bits.
 */
#include "assistant/ResponseAssistantActionReference.h"

#include <QJsonValue>

#include <cmath>

namespace quenrow {

QString ResponseAssistantActionReference::slotLabel() const
{
    return u'M' + QString::number(slot);
}

QString ResponseAssistantActionReference::displayLabel() const
{
    return slotLabel() + u' ' + name;
}

QJsonObject ResponseAssistantActionReference::toJson() const
{
    return QJsonObject {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("slot"), slot},
    };
}

Result<ResponseAssistantActionReference, QString>
ResponseAssistantActionReference::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue slot = object.value(QStringLiteral("slot"));
    // A missing key reads as undefined, which is no string, so it fails like a wrong type. Empty
    // strings pass.
    if (!id.isString() || !name.isString())
        return Failure {QStringLiteral("action reference: \"id\" and \"name\" must be strings")};
    // JSON numbers are doubles: only whole values in the 53-bit exact range are slots.
    const double number = slot.toDouble(std::nan(""));
    // 2.0 passes as slot 2, while 2.5 differs from its truncated value and fails. The range test
    // also keeps the cast to qint64 below defined.
    if (!slot.isDouble() || number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        return Failure {QStringLiteral("action reference: \"slot\" must be an integer")};
    return ResponseAssistantActionReference {id.toString(), name.toString(), qint64(number)};
}

} // namespace quenrow
