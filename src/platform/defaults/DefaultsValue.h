#pragma once

#include <QJsonValue>
#include <QVariant>

#include <optional>

namespace quenrow {

// The kinds of value the user defaults hold and how each is stored in the
// defaults file. In memory a value is a QVariant of exactly one of: bool, qint64,
// double (finite), QString, QByteArray, QDateTime (UTC), QVariantList or
// QVariantMap, the containers holding such values again. On disk every value is
// a one-key object naming its kind, so 45, 45.0 and "45" stay apart:
//     {"integer":45}  {"real":45.5}  {"string":"45"}  {"bool":true}
//     {"data":"AAE="}  {"date":"2026-03-04T09:05:00.250Z"}  {"array":[{"integer":1}]}
//     {"dict":{"a":{"string":"x"}}}
class DefaultsValue
{
public:
    // The stored form of a value handed in by a caller: any integer type becomes
    // qint64, float double, QStringList and QVariantHash their list and map
    // kinds, a date UTC. None for any other type, a non-finite number, an
    // invalid date or an unsigned number beyond qint64.
    static std::optional<QVariant> canonical(const QVariant &value);

    // `value` must be canonical.
    static QJsonValue toJson(const QVariant &value);
    // None when the JSON is not a value written by toJson().
    static std::optional<QVariant> fromJson(const QJsonValue &json);

    static bool isNumber(const QVariant &value);
};

} // namespace quenrow
